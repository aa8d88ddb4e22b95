// The series catch-up over the session store's database: only earlier, unfiled occurrences of the
// same recurring event are offered, only for the user's own topics, and "Move" re-reads each one;
// the proposed name of a topic made from a session.
#include "../history/session_history_fixture.h"
#include "support/series_catch_up_twin.h"

#include "features/topics/series_catch_up.h"
#include "support/log_capture.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Real rows in the fixture's database, with the account, the filing and the topic list played by
// the members. The callbacks from `catchUp` read these members through `this` at the time of the
// call, so a test can change them after an offer was made, and this object must outlive the
// `SeriesCatchUp`.
struct Series : StoreFixture {
    QString uid = QStringLiteral("ada");
    std::vector<QString> assigned;
    std::vector<std::optional<QString>> assignedUnder;  // the topic's cloud id at each filing
    bool failAssign = false;
    std::optional<std::vector<Topic>> listed;  // the topic list, when the walk consults it
    Series() {
        account->uid = uid;
        open();
    }
    SQLite::Database &db() { return store->database(); }
    qint64 session(const char *date, Json context, std::optional<qint64> topicId = std::nullopt, const char *cloudId = nullptr) {
        SQLite::Statement insert(db(), "INSERT INTO sessions(user_id, date, duration, title, transcript, topic_id, firestore_id, "
                                       "calendar_context_json) VALUES (?, ?, 20, 'Standup notes', 'words', ?, ?, ?)");
        insert.bind(1, uid.toStdString());
        insert.bind(2, date);
        if (topicId) insert.bind(3, static_cast<int64_t>(*topicId));
        else insert.bind(3);
        if (cloudId) insert.bind(4, cloudId);
        else insert.bind(4);
        // A string is stored as it stands and other values as their JSON text. This lets a test
        // store text that cannot be parsed as a calendar context.
        insert.bind(5, context.is_string() ? context.get<std::string>() : context.dump());
        insert.exec();
        return db().getLastInsertRowid();
    }
    SeriesCatchUp catchUp() {
        SeriesCatchUpTwin::Script e;
        e.currentUid = [this] { return uid; };
        e.database = [this] { return &db(); };
        e.assignSession = [this](QString id, Topic topic) -> QCoro::Task<void> {
            // Throws before anything is recorded or written, so a failed filing leaves `assigned`
            // empty and the session unfiled.
            if (failAssign) throw std::runtime_error("offline");
            assigned.push_back(id);
            assignedUnder.push_back(topic.firestoreId);
            // The id arrives as text and may be a local or a cloud id, so both columns are tried.
            // "cloud-3" converts to 0, which matches no row id because those start at 1, and is
            // then found by `firestore_id`.
            SQLite::Statement update(db(), "UPDATE sessions SET topic_id = ? WHERE id = ? OR firestore_id = ?");
            update.bind(1, static_cast<int64_t>(*topic.id));
            update.bind(2, static_cast<int64_t>(id.toLongLong()));
            update.bind(3, id.toStdString());
            update.exec();
            co_return;
        };
        // The callback is set only when `listed` has a value at this moment, so a test must fill
        // `listed` before it calls `catchUp`. An empty list is a value too and means that the
        // topic was deleted.
        if (listed)
            e.currentTopic = [this](const Topic &topic) -> std::optional<Topic> {
                for (const Topic &t : *listed)
                    if (t.id == topic.id) return t;
                return std::nullopt;
            };
        return SeriesCatchUp(std::move(e));
    }
};

Json occurrence(const char *series, const char *title = "Standup") { return Json{{"title", title}, {"recurringEventId", series}}; }

Topic own(const char *user = "ada") {
    Topic t;
    t.id = 5;
    t.userId = QString::fromLatin1(user);
    t.name = QStringLiteral("Standups");
    return t;
}

// Seven sessions leave two candidates. The one of 5 January has "s1" as its title and no series
// id, so a plain text search of the stored context would wrongly offer it.
TEST(SeriesCatchUp, OffersOnlyEarlierUnfiledOccurrencesOfTheSeriesNewestFirst) {
    Series s;
    const qint64 oldest = s.session("2026-01-01T09:00:00", occurrence("s1"));
    s.session("2026-01-02T09:00:00", occurrence("s1"), 3);           // filed already
    s.session("2026-01-03T09:00:00", occurrence("s2"));              // another series
    const qint64 earlier = s.session("2026-01-04T09:00:00", occurrence("s1"), std::nullopt, "cloud-earlier");
    s.session("2026-01-05T09:00:00", Json{{"title", "s1"}});         // names the text, not as its series
    const qint64 now = s.session("2026-01-06T09:00:00", occurrence("s1"));
    s.session("2026-01-07T09:00:00", occurrence("s1"));              // later: never moved
    SeriesCatchUp catchUp = s.catchUp();
    const std::vector<CalendarSessionRow> rows = catchUp.candidates(QString::number(now), own());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].localId, earlier);
    // A candidate's `id` is the cloud id where the session has one, while `localId` stays the
    // row's number.
    EXPECT_EQ(rows[0].id, QStringLiteral("cloud-earlier"));
    EXPECT_EQ(rows[1].localId, oldest);

    // Who never gets the offer.
    Topic team = own();
    team.orgId = QStringLiteral("org");
    Topic shared = own();
    shared.isShared = true;
    // One reason for refusal each: a team topic, a shared topic, a topic of another user, and no
    // topic. The session is the same one that gave two candidates above, so the topic alone
    // decides.
    for (const std::optional<Topic> &topic : {std::optional<Topic>(team), std::optional<Topic>(shared), std::optional<Topic>(own("eve")),
                                              std::optional<Topic>()})
        EXPECT_TRUE(catchUp.candidates(QString::number(now), topic).empty()) << (topic ? topic->userId.toStdString() : "no topic");
    const qint64 single = s.session("2026-01-08T09:00:00", Json{{"title", "One-off"}});
    EXPECT_TRUE(catchUp.candidates(QString::number(single), own()).empty()) << "no recurring event id";
    ScopedLogCapture logs;
    // The text is stored unparsed, so reading the series id fails inside the lookup. The result is
    // an empty offer and a log line, not an exception that reaches the caller.
    const qint64 broken = s.session("2026-01-09T09:00:00", Json("{not json"));
    EXPECT_TRUE(catchUp.candidates(QString::number(broken), own()).empty());
    EXPECT_TRUE(logs->contains(QStringLiteral("Could not look up earlier meeting Sessions")));
}

TEST(SeriesCatchUp, MoveFilesWhatIsStillUnfiledAndCountsOnlyThose) {
    Series s;
    s.session("2026-01-01T09:00:00", occurrence("s1"));
    const qint64 filedMeanwhile = s.session("2026-01-02T09:00:00", occurrence("s1"));
    s.session("2026-01-03T09:00:00", occurrence("s1"), std::nullopt, "cloud-3");
    const qint64 now = s.session("2026-01-04T09:00:00", occurrence("s1"));
    SeriesCatchUp catchUp = s.catchUp();
    std::vector<CalendarSessionRow> rows = catchUp.candidates(QString::number(now), own());
    ASSERT_EQ(rows.size(), 3u);
    // Changes the row behind the offer's back: `rows` still holds this session as unfiled. Were
    // the move to trust the offer, it would pull the session out of topic 9.
    s.db().exec("UPDATE sessions SET topic_id = 9 WHERE id = " + std::to_string(filedMeanwhile));
    int failures = 0;
    EXPECT_EQ(runTask(catchUp.moveAll(rows, own(), [&] { ++failures; })), 2);
    // Three were offered and two filed, in the offer's order, newest first: "cloud-3", then the
    // oldest by its local id "1". Skipping the one filed meanwhile is no failure, so the callback
    // stays silent.
    EXPECT_EQ(s.assigned, (std::vector<QString>{"cloud-3", "1"})) << "by cloud id when there is one";
    EXPECT_EQ(failures, 0);

    // A failed filing is reported and not counted; the walk goes on.
    Series f;
    f.session("2026-01-01T09:00:00", occurrence("s1"));
    f.session("2026-01-02T09:00:00", occurrence("s1"));
    const qint64 last = f.session("2026-01-03T09:00:00", occurrence("s1"));
    SeriesCatchUp failing = f.catchUp();
    rows = failing.candidates(QString::number(last), own());
    f.failAssign = true;
    ScopedLogCapture logs;
    EXPECT_EQ(runTask(failing.moveAll(rows, own(), [&] { ++failures; })), 0);
    // One report for each of the two sessions shows that the first exception did not end the walk.
    EXPECT_EQ(failures, 2);
    // Another account meanwhile: nothing is moved.
    f.failAssign = false;
    f.uid = QStringLiteral("eve");
    // Filing would work again at this point, so the 0 comes from the changed account alone.
    EXPECT_EQ(runTask(failing.moveAll(rows, own(), {})), 0);
}

TEST(SeriesCatchUp, MoveFilesUnderTheTopicAsListedNowAndNothingUnderADeletedOne) {
    Series s;
    s.session("2026-01-01T09:00:00", occurrence("s1"));
    s.session("2026-01-02T09:00:00", occurrence("s1"));
    const qint64 now = s.session("2026-01-03T09:00:00", occurrence("s1"));
    s.listed = std::vector<Topic>{};  // deleted after the offer was shown
    SeriesCatchUp deleted = s.catchUp();
    const std::vector<CalendarSessionRow> rows = deleted.candidates(QString::number(now), own());
    // The lookup still offers both sessions although the topic list is empty: whether the topic
    // exists is asked when the move starts, not when the offer is made.
    ASSERT_EQ(rows.size(), 2u);
    int failures = 0;
    EXPECT_EQ(runTask(deleted.moveAll(rows, own(), [&] { ++failures; })), 0);
    EXPECT_TRUE(s.assigned.empty()) << "no session goes under a topic that is gone";
    // One report for two sessions: a deleted topic stops the move as a whole, where failed filings
    // are reported one by one.
    EXPECT_EQ(failures, 1) << "the move did not happen: its error toast shows";

    // Uploaded after the offer: the sessions carry its cloud id too.
    Topic uploaded = own();
    uploaded.firestoreId = QStringLiteral("T5");
    s.listed = std::vector<Topic>{uploaded};
    SeriesCatchUp listed = s.catchUp();
    EXPECT_EQ(runTask(listed.moveAll(rows, own(), [&] { ++failures; })), 2);
    // The caller passes `own()`, which has no cloud id, yet both filings carry "T5". The move must
    // therefore use the topic returned by `currentTopic` and not the one it was given.
    EXPECT_EQ(s.assignedUnder, (std::vector<std::optional<QString>>{QStringLiteral("T5"), QStringLiteral("T5")}));
    EXPECT_EQ(failures, 1);
}

TEST(SeriesCatchUp, TheProposedNameIsTheEventsTitleElseTheSessionsOwnUnlessLive) {
    struct Case {
        const char *name;
        Json session;
        std::optional<QString> want;
    };
    // The order of choice is the event's title from the map, then from the stored text, then the
    // session's own title. The last step is closed to a live session, whose flag may come as 1 or
    // as true.
    const Case cases[] = {
        {"the context map", Json{{"calendarContext", Json{{"title", "  Quarterly   review "}}}, {"title", "Own"}}, "Quarterly review"},
        {"the stored text", Json{{"calendar_context_json", R"({"title":"Planning"})"}, {"title", "Own"}}, "Planning"},
        {"text that is not JSON", Json{{"calendar_context_json", "{oops"}, {"title", "Own"}}, "Own"},
        {"a live session never takes its own title", Json{{"title", "Provisional"}, {"is_active", 1}}, std::nullopt},
        {"a live session takes its event's", Json{{"calendarContext", Json{{"title", "Standup"}}}, {"is_active", true}}, "Standup"},
        {"nothing", Json::object(), std::nullopt},
    };
    // `simplified` trims the ends and joins inner runs of spaces, so "  Quarterly   review "
    // becomes "Quarterly review". A title of nothing but spaces gives `nullopt`, which counts as
    // no title.
    const auto clean = [](QString text) -> std::optional<QString> {
        const QString simplified = text.simplified();
        return simplified.isEmpty() ? std::nullopt : std::optional<QString>(simplified);
    };
    for (const Case &c : cases) EXPECT_EQ(SeriesCatchUp::suggestedTopicNameForSession(c.session, clean), c.want) << c.name;

    // The stored calendar context takes part when the caller's map lacks it.
    Series s;
    const qint64 id = s.session("2026-01-01T09:00:00", occurrence("s1", "Design sync"));
    SeriesCatchUp catchUp = s.catchUp();
    // The map has only an id and a title, so the event's name can come only from the row in the
    // database. It wins over "Standup notes", the title the caller did pass.
    EXPECT_EQ(catchUp.topicNameForSession(Json{{"id", id}, {"title", "Standup notes"}}), QStringLiteral("Design sync"));
}

}  // namespace
