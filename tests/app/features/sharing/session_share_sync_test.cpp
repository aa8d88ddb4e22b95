// The one-time upload of a session for sharing, against the development cloud: a new document
// with the fields in their order, an update that keeps the cloud copy's other fields (and its
// minutes when the session has none), the live session refused, and one upload for two requests.
#include "cloud_fixture.h"
#include "features/sharing/session_share_sync_service.h"
#include "support/share_service_twin.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using Json = nlohmann::ordered_json;

namespace {

// Sets up a signed-in client and a service whose surroundings are the members below. A test edits
// those members, runs ensureSessionSynced and then reads the stored document back from the test
// cloud.
class SessionShareSyncTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        uid_ = signIn(*app_, "demo@rozi.dev");
        // The values are picked for the conversions they go through: a duration with a fraction
        // and a to-do list with an entry, 3, that is not a map. There are no meeting minutes,
        // which matters for both the create and the update test.
        session_ = Json{{"id", 7},
                        {"firestore_id", "cloud-7"},
                        {"date", "2026-12-01T10:00:00.000Z"},
                        {"duration", 1800.7},
                        {"transcript", "Speaker 1: Budget review."},
                        {"recap", "Budget review."},
                        {"title", "Weekly sync"},
                        {"user_todos", Json::array({Json{{"text", "Send the budget"}}, 3})}};
        // The topic comes from the local row and not from the full session, so an upload has to
        // consult both.
        local_ = Json{{"id", 7}, {"topic_firestore_id", "topic-cloud"}};
        // The callbacks capture the fixture and read its members when called, so a test may change
        // session_, local_ or recording_ after the service exists.
        SessionShareSyncTwin::Script e;
        e.currentUid = [this] { return app_->auth().currentUid(); };
        e.fullSession = [this](std::optional<qint64>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            // Counts full loads of the session, which is how the last test tells one upload from
            // two.
            ++loads_;
            const Json copy = session_;
            co_return copy;
        };
        e.localSession = [this](qint64) -> QCoro::Task<std::optional<Json>> {
            const Json copy = local_;
            co_return copy;
        };
        // recording_ starts empty and so does not match cloud-7; a test names a session here to
        // make it the one being recorded on this device.
        e.isRecordingHere = [this](QString id) { return id == recording_; };
        e.chatText = [](QString, std::optional<qint64>) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        e.structuredChat = [](QString, std::optional<qint64>) -> QCoro::Task<std::vector<Json>> { co_return std::vector<Json>{}; };
        e.regionalDatabase = [this] { return &app_->firestore(); };
        service_ = std::make_unique<SessionShareSyncService>(e);
    }
    // Needs uid_, so it is meaningful only after SetUp has signed in.
    QString path() const { return "users/" + uid_ + "/sessions/cloud-7"; }

    // Declared before service_ because members are destroyed in reverse order: the service, whose
    // callbacks reach into the app, goes first.
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    Json session_;
    Json local_;
    QString recording_;
    int loads_ = 0;
    std::unique_ptr<SessionShareSyncService> service_;
};

TEST_F(SessionShareSyncTest, ANewDocumentIsMarkedAsUploadedForSharingWithItsTopic) {
    const SessionShareSyncResult result = run(service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7));
    ASSERT_TRUE(result.success) << result.errorKey.toStdString();
    // Checks the field order on the builder itself. With these arguments the list has no topicId,
    // although the stored document read below has one.
    EXPECT_EQ(SessionShareSyncService::documentFields(session_, uid_, "", {}, true).keys(),
              QStringList({"userId", "startTime", "date", "duration", "transcript", "recap", "conversations", "meeting_minutes",
                           "cleanedTranscript", "title", "cloudSyncEnabled", "manuallySyncedForShare", "syncedForShareAt", "syncSource",
                           "user_todos", "updatedAt"}));
    const auto stored = cloud_.document("(default)", path());
    ASSERT_TRUE(stored);
    // 1800.7 is cut to the whole number 1800; rounding would have given 1801.
    EXPECT_EQ(stored->value(u"duration"), Value(1800));
    EXPECT_EQ(stored->value(u"cloudSyncEnabled"), Value(false));
    EXPECT_EQ(stored->value(u"manuallySyncedForShare"), Value(true));
    EXPECT_EQ(stored->value(u"syncSource").toString(), "one_time_share_sync");
    EXPECT_EQ(stored->value(u"topicId").toString(), "topic-cloud");
    EXPECT_EQ(stored->value(u"user_todos").array().size(), 1u) << "entries that are not maps are dropped";
    EXPECT_TRUE(stored->value(u"meeting_minutes").isNull()) << "a created document gets the minutes even when there are none";
}

TEST_F(SessionShareSyncTest, AnUpdateKeepsTheCloudCopysOtherFieldsAndMinutes) {
    // The session has neither minutes nor a cleaned transcript, and webOnly is a field the upload
    // does not know. Replacing the document, or writing empty values for what the session lacks,
    // would lose all three.
    cloud_.putDocument("(default)", path(),
                       Map{{"meeting_minutes", Value("## Minutes")}, {"cleanedTranscript", Value("Clean.")}, {"webOnly", Value(4)}});
    // Gives the local row an organisation beside its topic, so the missing topicId below is not
    // for want of topic data.
    local_["topicOrgId"] = "org-1";
    ASSERT_TRUE(run(service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7)).success);
    const auto stored = cloud_.document("(default)", path());
    EXPECT_EQ(stored->value(u"meeting_minutes").toString(), "## Minutes");
    EXPECT_EQ(stored->value(u"cleanedTranscript").toString(), "Clean.");
    EXPECT_EQ(stored->value(u"webOnly"), Value(4));
    EXPECT_FALSE(stored->contains(u"topicId")) << "an existing document gets no topic";
    EXPECT_EQ(stored->value(u"manuallySyncedForShare"), Value(true));
}

TEST_F(SessionShareSyncTest, TheLiveSessionIsNeverUploaded) {
    recording_ = "cloud-7";
    EXPECT_EQ(run(service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7)).errorKey, "shareSync.syncFailure");
    // Takes away the first reason for refusal, so the second call can fail only because the user's
    // cloud document names cloud-7 as the active session. Both reasons give the same error key.
    recording_.clear();
    cloud_.putDocument("(default)", "users/" + uid_, Map{{"activeSessionId", Value("cloud-7")}});
    EXPECT_EQ(run(service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7)).errorKey, "shareSync.syncFailure");
    EXPECT_FALSE(cloud_.document("(default)", path()));
}

TEST_F(SessionShareSyncTest, TwoRequestsAtOnceRunOneUpload) {
    // A QCoro task starts running when it is called, not when it is awaited. The first upload is
    // therefore already under way when the second request arrives and can join it.
    auto first = service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7);
    auto second = service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7);
    EXPECT_TRUE(run(std::move(first)).success);
    EXPECT_TRUE(run(std::move(second)).success);
    EXPECT_EQ(loads_, 1);
    EXPECT_TRUE(run(service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7)).success);
    EXPECT_EQ(loads_, 2) << "a finished upload is not reused";
    // currentUid asks the app's sign-in state on each call, so signing out reaches the existing
    // service without building a new one.
    app_->auth().signOut();
    EXPECT_EQ(run(service_->ensureSessionSynced(QStringLiteral("cloud-7"), 7)).errorKey, "shareSync.notAuthenticated");
}

}  // namespace
