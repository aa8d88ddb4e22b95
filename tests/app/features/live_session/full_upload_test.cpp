// The full upload of a finished session: the local row owns the transcript and the topic
// assignment, a missing document is created from it, and the write circuit guards it all.
#include "live_session_fixture.h"

using namespace rozi::test;
using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

struct FullUpload : LiveSessionCloud {
    std::unique_ptr<Device> a;
    std::unique_ptr<SQLite::Database> db;
    void SetUp() override {
        LiveSessionCloud::SetUp();
        a = device("a");
        a->mayUploadAnswer = true;
        db = std::make_unique<SQLite::Database>(dir.filePath("sessions.db").toStdString(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions(id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, topic_firestore_id TEXT, "
                 "topic_org_id TEXT, transcript TEXT, transcript_segments TEXT, speaker_map TEXT, date TEXT)");
        a->localDatabase = db.get();
    }
    void putRow(const QString &id, std::optional<QString> topic, std::optional<QString> org, const QString &transcript,
                const QString &segments = {}, const QString &speakers = {}) {
        SQLite::Statement q(*db, "INSERT INTO sessions(user_id, firestore_id, topic_firestore_id, topic_org_id, transcript, "
                                 "transcript_segments, speaker_map, date) VALUES (?, ?, ?, ?, ?, ?, ?, '2026-03-02T10:15:00.000Z')");
        q.bind(1, uid.toStdString());
        q.bind(2, id.toStdString());
        topic ? q.bind(3, topic->toStdString()) : q.bind(3);
        org ? q.bind(4, org->toStdString()) : q.bind(4);
        q.bind(5, transcript.toStdString());
        segments.isEmpty() ? q.bind(6) : q.bind(6, segments.toStdString());
        speakers.isEmpty() ? q.bind(7) : q.bind(7, speakers.toStdString());
        q.exec();
    }
    SessionTracker::FullSessionUpload upload(const QString &id) {
        SessionTracker::FullSessionUpload u;
        u.firestoreId = id;
        u.duration = 42;
        u.title = QStringLiteral("Quarterly review");
        u.recap = QStringLiteral("We agreed.");
        u.transcript = QStringLiteral("given transcript");
        u.meetingMinutes = QStringLiteral("- minutes");
        return u;
    }
};

}  // namespace

TEST_F(FullUpload, AnExistingDocumentWithItsHeaderGetsTheResultAndTheRowsTranscriptOnly) {
    const QString id = "done1";
    cloud.putDocument("(default)", "users/" + uid + "/sessions/" + id,
                      Map{{"startTime", Value(Timestamp::fromMilliseconds(1'600'000'000'000))},
                          {"userId", Value(uid)},
                          {"transcript", Value(firebase::Array{Value("live chunk")})}});
    putRow(id, QString("topic-1"), std::nullopt, "the stored words");
    runTask(a->tracker->syncSpecificSessionToFirestore(upload(id)));
    const Map doc = *sessionDocument(id);
    EXPECT_EQ(doc.value(u"transcript"), Value("the stored words")) << "a string now, from the local row";
    EXPECT_EQ(doc.value(u"title"), Value("Quarterly review"));
    EXPECT_EQ(doc.value(u"meeting_minutes"), Value("- minutes"));
    EXPECT_EQ(doc.value(u"duration"), Value(42));
    EXPECT_EQ(doc.value(u"cloudSyncEnabled"), Value(true));
    for (const char *absent : {"endTime", "deviceId", "isPaused", "topicId", "topicOrgId", "appVersion"})
        EXPECT_FALSE(doc.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_EQ(doc.value(u"startTime").toTimestamp(), Timestamp::fromMilliseconds(1'600'000'000'000));
    EXPECT_TRUE(logs->contains("Successfully synced specific session data to Firestore: " + id));
}

TEST_F(FullUpload, AMissingDocumentIsCreatedFromAValidRowAndRefusedForAnInvalidTopicPair) {
    struct Case {
        const char *name;
        std::optional<QString> topic;
        std::optional<QString> org;
        bool written;
    };
    const Case cases[] = {
        {"no topic", std::nullopt, std::nullopt, true},
        {"topic of a person", QString("t1"), std::nullopt, true},
        {"team topic", QString("t2"), QString("org-9"), true},
        {"organisation without a topic", QString(""), QString("org-9"), false},
        {"blank topic", QString("  "), std::nullopt, false},
        {"organisation and no topic id at all", std::nullopt, QString("org-9"), false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QString("missing%1").arg(++n);
        putRow(id, c.topic, c.org, "row words", R"([{"speaker":"S1","text":"row words"}])", R"({"1":{"name":"Ada","source":"inferred"}})");
        runTask(a->tracker->syncSpecificSessionToFirestore(upload(id)));
        const auto doc = sessionDocument(id);
        ASSERT_EQ(doc.has_value(), c.written) << c.name;
        if (!c.written) {
            EXPECT_TRUE(logs->contains("Error syncing specific session data to Firestore (" + id + ")")) << c.name;
            continue;
        }
        EXPECT_EQ(doc->value(u"userId"), Value(uid)) << c.name;
        EXPECT_EQ(doc->value(u"deviceId"), Value("install-a")) << c.name;
        EXPECT_TRUE(doc->value(u"endTime").toTimestamp().has_value()) << c.name;
        EXPECT_EQ(doc->value(u"startTime").toTimestamp(),
                  Timestamp::fromDateTime(QDateTime::fromString("2026-03-02T10:15:00.000Z", Qt::ISODateWithMs)));
        EXPECT_EQ(doc->value(u"transcript"), Value("row words"));
        EXPECT_EQ(doc->value(u"transcriptSegments").array().size(), 1u) << "a created document gets the row's turns";
        EXPECT_EQ(doc->value(u"speakerMap").map().value(u"1").map().value(u"name"), Value("Ada"));
        EXPECT_EQ(doc->value(u"topicId").toString(), c.topic.value_or(QString())) << c.name;
        EXPECT_EQ(doc->contains(u"topicOrgId"), c.org.has_value()) << c.name;
    }
    // Without any local row a missing document is never created.
    runTask(a->tracker->syncSpecificSessionToFirestore(upload("no-row")));
    EXPECT_FALSE(sessionDocument("no-row").has_value());
    EXPECT_TRUE(logs->contains("Error syncing specific session data to Firestore (no-row)"));
}

TEST_F(FullUpload, UnpairedSegmentsAreDroppedAndAnOversizedRowWritesNothing) {
    const QString id = "pairs";
    cloud.putDocument("(default)", "users/" + uid + "/sessions/" + id,
                      Map{{"startTime", Value(Timestamp::fromMilliseconds(1'600'000'000'000))}});
    putRow(id, std::nullopt, std::nullopt, "row words", R"([{"speaker":"S1","text":"row"}])", R"({"S1":"Ada"})");
    auto u = upload(id);
    u.transcriptSegments = Json::array({Json{{"speaker", "S1"}, {"text", "given"}}});  // no speaker map
    runTask(a->tracker->syncSpecificSessionToFirestore(u));
    EXPECT_TRUE(logs->contains("Skipping unpaired transcript segments in specific Session sync; continuing other fields"));
    EXPECT_FALSE(sessionDocument(id)->contains(u"transcriptSegments")) << "nor the row's, for an existing document";
    EXPECT_EQ(sessionDocument(id)->value(u"title"), Value("Quarterly review"));

    // The row's transcript and turns together pass the field limit but not the combined one.
    const QString big = "big";
    cloud.putDocument("(default)", "users/" + uid + "/sessions/" + big,
                      Map{{"startTime", Value(Timestamp::fromMilliseconds(1'600'000'000'000))}});
    const std::string turnText(500'000, 'w');
    putRow(big, std::nullopt, std::nullopt, QString(500'000, QLatin1Char('t')),
           QString::fromStdString(Json::array({Json{{"text", turnText}}}).dump()), R"({})");
    auto large = upload(big);
    large.transcript.reset();
    large.transcriptSegments = Json::array();
    large.speakerMap = Map{};
    runTask(a->tracker->syncSpecificSessionToFirestore(large));
    EXPECT_FALSE(sessionDocument(big)->contains(u"title")) << "a refusal writes none of the other fields";
    ASSERT_EQ(health->count("event"), 1);
    EXPECT_EQ(health->sent.back().data["shape"], "specificFullSyncCombined");
    EXPECT_TRUE(a->tracker->hasTranscriptSyncError(big, uid));
}

TEST_F(FullUpload, ARefusedContentGateOrNoUserSkipsTheUpload) {
    a->mayUploadAnswer = false;
    cloud.recordRequests();
    runTask(a->tracker->syncSpecificSessionToFirestore(upload("kept-local")));
    EXPECT_TRUE(logs->contains("Skipping specific Session content sync user_id=" + uid + " firestore_id=kept-local"));
    runTask(a->tracker->syncSpecificSessionToFirestore(upload("")));
    EXPECT_TRUE(logs->contains("Attempted to sync specific session data with empty firestoreId"));
    EXPECT_TRUE(cloud.requestsTo(":commit").empty());
}
