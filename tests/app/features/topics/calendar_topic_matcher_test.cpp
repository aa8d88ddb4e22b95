// The calendar topic match over the session store's database: series first, then two same-titled
// sessions in one own topic, literal search texts, capitals outside ASCII, and the 300 ms limit on
// virtual time.
#include "../history/session_history_fixture.h"
#include "support/topic_controller_twin.h"

#include "features/topics/calendar_topic_matcher.h"
#include "runtime/clock.h"

#include <QThreadPool>


using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Without a cloud id, firestoreId stays unset and the topic can be found by its local id alone.
Topic topic(qint64 id, const char *name, const char *cloudId = nullptr) {
    Topic t;
    t.id = id;
    t.userId = QStringLiteral("ada");
    t.name = QString::fromLatin1(name);
    if (cloudId) t.firestoreId = QString::fromLatin1(cloudId);
    t.createdAt = t.updatedAt = QDateTime(QDate(2024, 1, 1), QTime(10, 0));
    return t;
}

// Topic 1 has both a local and a cloud id, topic 2 a local id only, so sessions can be filed under
// the same topic in two ways.
struct Calendar : StoreFixture {
    QString uid = QStringLiteral("ada");
    std::vector<Topic> topics = {topic(1, "Budget", "cloud-budget"), topic(2, "Hiring")};
    Calendar() {
        // The account needs its user id before the store is opened, so this order matters.
        account->uid = uid;
        open();
    }
    SQLite::Database &db() { return store->database(); }
    // A session started from a calendar event, filed as given.
    void session(const char *date, Json context, std::optional<qint64> topicId = std::nullopt, const char *topicCloudId = nullptr,
                 const char *orgId = nullptr, const char *user = "ada") {
        // Title and transcript are the same constants in all rows. A match can therefore come only
        // from the calendar context, never from the session's own title.
        SQLite::Statement insert(db(), "INSERT INTO sessions(user_id, date, duration, title, transcript, topic_id, topic_firestore_id, "
                                       "topic_org_id, calendar_context_json) VALUES (?, ?, 20, 'S', 'words', ?, ?, ?, ?)");
        insert.bind(1, user);
        insert.bind(2, date);
        // SQLiteCpp's bind overloads take int64_t. qint64 is long long, which is a different type
        // where int64_t is long, so the cast keeps the call unambiguous. A bind without a value
        // stores NULL.
        if (topicId) insert.bind(3, static_cast<int64_t>(*topicId));
        else insert.bind(3);
        if (topicCloudId) insert.bind(4, topicCloudId);
        else insert.bind(4);
        if (orgId) insert.bind(5, orgId);
        else insert.bind(5);
        // A plain JSON string is stored as its raw text instead of being dumped with quotes. This
        // is how a case puts a broken context into the table.
        insert.bind(6, context.is_string() ? context.get<std::string>() : context.dump());
        insert.exec();
    }
    // Calls the search directly on this thread, without the time limit or the breadcrumbs. The
    // title is trimmed here, before matchOn gets it.
    std::optional<TopicMatch> match(const QString &series, const QString &title) {
        return CalendarTopicMatcher::matchOn(db(), uid, topics, series, title.trimmed());
    }
};

Json event(const char *title, const char *series = nullptr) {
    Json context = {{"title", title}};
    // The key is left out, not set to null, for an event outside a series.
    if (series) context["recurringEventId"] = series;
    return context;
}

TEST(CalendarTopicMatch, TheSeriesDecidesFirstThenTwoSameTitledSessionsInOneTopic) {
    struct Case {
        const char *name;
        std::function<void(Calendar &)> sessions;
        QString series, title;
        // An empty value means that no match is expected, and kind is then not looked at.
        std::optional<qint64> topicId;
        TopicMatchKind kind = TopicMatchKind::series;
    };
    const Case cases[] = {
        {"newest filed occurrence of the series",
         [](Calendar &c) {
             // The newest occurrence has no topic and is passed over. Of the two filed ones, 8
             // March beats 1 March, so topic 1 wins over topic 2.
             c.session("2024-03-01T10:00:00", event("Sync", "rec-1"), 2);
             c.session("2024-03-08T10:00:00", event("Sync", "rec-1"), 1);
             c.session("2024-03-15T10:00:00", event("Sync", "rec-1"));  // unfiled, newer
         },
         "rec-1", "Sync", 1, TopicMatchKind::series},
        {"series filed under a team topic stops the title match",
         [](Calendar &c) {
             // The two later sessions would be enough for a title match on topic 1. The expected
             // result is still none, because the series already points to a topic outside the
             // user's own.
             c.session("2024-03-08T10:00:00", event("Sync", "rec-1"), std::nullopt, "team-topic", "org");
             c.session("2024-03-09T10:00:00", event("Sync"), 1);
             c.session("2024-03-10T10:00:00", event("Sync"), 1);
         },
         "rec-1", "Sync", std::nullopt},
        {"two newest same-titled sessions in one topic, by local and cloud id",
         [](Calendar &c) {
             // Blanks and capitals differ between the two titles, and one row names the topic by
             // local id, the other by cloud id. Both must resolve to topic 1 to count as a pair.
             c.session("2024-03-09T10:00:00", event(" weekly SYNC "), 1);
             c.session("2024-03-10T10:00:00", event("Weekly sync"), std::nullopt, "cloud-budget");
         },
         "", "Weekly Sync", 1, TopicMatchKind::title},
        {"one same-titled session is not enough", [](Calendar &c) { c.session("2024-03-10T10:00:00", event("Weekly sync"), 1); }, "",
         "Weekly sync", std::nullopt},
        {"an unfiled session among the two newest",
         [](Calendar &c) {
             // The sessions of 8 and 9 March agree on topic 1, but the two newest are those of 9
             // and 10 March. The unfiled one is not skipped in favour of an older session, unlike
             // in a series.
             c.session("2024-03-08T10:00:00", event("Weekly sync"), 1);
             c.session("2024-03-09T10:00:00", event("Weekly sync"), 1);
             c.session("2024-03-10T10:00:00", event("Weekly sync"));
         },
         "", "Weekly sync", std::nullopt},
        {"two different topics",
         [](Calendar &c) {
             c.session("2024-03-09T10:00:00", event("Weekly sync"), 2);
             c.session("2024-03-10T10:00:00", event("Weekly sync"), 1);
         },
         "", "Weekly sync", std::nullopt},
        {"untitled events never match",
         [](Calendar &c) {
             // Two sessions in one topic would normally match, so it is the placeholder title that
             // rules them out, whatever its capitals.
             c.session("2024-03-09T10:00:00", event("Untitled Event"), 1);
             c.session("2024-03-10T10:00:00", event("Untitled Event"), 1);
         },
         "", "UNTITLED event", std::nullopt},
        {"another user's sessions are not searched",
         [](Calendar &c) {
             c.session("2024-03-09T10:00:00", event("Weekly sync"), 1, nullptr, nullptr, "bo");
             c.session("2024-03-10T10:00:00", event("Weekly sync"), 1, nullptr, nullptr, "bo");
         },
         "", "Weekly sync", std::nullopt},
        {"wildcards and quotes are literal",
         [](Calendar &c) {
             c.session("2024-03-07T10:00:00", event("100x \"plan\" a\\b"), 2);
             c.session("2024-03-08T10:00:00", event("100x \"plan\" a\\b"), 2);
             // In the stored JSON the quotes and the backslash are escaped, so the column's text
             // differs from the title being searched. The match has to hold in spite of that.
             c.session("2024-03-09T10:00:00", event("100% \"plan\" a\\b_"), 1);
             c.session("2024-03-10T10:00:00", event("100% \"plan\" a\\b_"), 1);
         },
         "", "100% \"plan\" a\\b_", 1, TopicMatchKind::title},
        {"capitals outside ASCII compare as their lower case",
         [](Calendar &c) {
             // SQLite's built-in lower() and LIKE fold ASCII letters only, so these titles would
             // not compare equal through them.
             c.session("2024-03-09T10:00:00", event("ÜBERGABE École Москве Αθήνα"), 1);
             c.session("2024-03-10T10:00:00", event("Übergabe école москве αθήνα"), std::nullopt, "cloud-budget");
         },
         "", "übergabe ÉCOLE МОСКВЕ ΑΘΉΝΑ", 1, TopicMatchKind::title},
        {"a percent sign does not match other text",
         [](Calendar &c) {
             // Used as a LIKE pattern, "100%" would match both of these rows and give topic 1.
             c.session("2024-03-09T10:00:00", event("100x"), 1);
             c.session("2024-03-10T10:00:00", event("100x"), 1);
         },
         "", "100%", std::nullopt},
        {"an unreadable context is skipped",
         [](Calendar &c) {
             c.session("2024-03-08T10:00:00", event("Weekly sync"), 1);
             // The text lacks its closing brace. It lies between the two good sessions and is
             // filed under topic 2, so counting it among the two newest would break the pair.
             c.session("2024-03-09T10:00:00", Json("{\"title\":\"Weekly sync\""), 2);
             c.session("2024-03-10T10:00:00", event("Weekly sync"), 1);
         },
         "", "Weekly sync", 1, TopicMatchKind::title},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Calendar f;
        c.sessions(f);
        const std::optional<TopicMatch> found = f.match(c.series, c.title);
        if (!c.topicId) {
            // The message is built only when the check fails, that is when found holds a value, so
            // reading through it here is fine.
            EXPECT_FALSE(found) << found->topic.name.toStdString();
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->topic.id, c.topicId);
        EXPECT_EQ(found->kind, c.kind);
    }
}

TEST(CalendarTopicMatch, SharedTopicsAreNotProposed) {
    Calendar f;
    f.topics[0].isShared = true;
    // The series leads straight to topic 1, so its shared flag is the only thing that stops the
    // match.
    f.session("2024-03-09T10:00:00", event("Weekly sync", "rec"), 1);
    EXPECT_FALSE(f.match("rec", "Weekly sync"));
}

TEST(CalendarTopicMatch, TheWaitEndsAfterItsLimitAndEachOutcomeLeavesItsBreadcrumb) {
    ScopedVirtualClock clock;
    Calendar f;
    f.session("2024-03-09T10:00:00", event("Weekly sync", "rec"), 1);
    std::vector<QString> crumbs;
    bool enabled = true;
    // Kept in a variable because the test later points the matcher at another file. The script's
    // callbacks hold references to these locals, so the matcher is declared after them.
    QString path = QString::fromStdString(f.db().getFilename());
    CalendarTopicMatcherTwin::Script e;
    e.currentUid = [&] { return f.uid; };
    e.databasePath = [&] { return path; };
    e.topics = [&] { return f.topics; };
    e.enabled = [&] { return enabled; };
    e.cleanTitle = [](QString title) { return std::optional(title.trimmed()); };
    e.breadcrumb = [&](QString kind, qint64) { crumbs.push_back(kind); };
    CalendarTopicMatcher matcher(e);

    // The blanks around the series id must not prevent it from matching the stored "rec".
    const std::optional<TopicMatch> found = runTask(matcher.match(" rec ", "Weekly sync"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->topic.name, QStringLiteral("Budget"));
    EXPECT_EQ(crumbs, std::vector<QString>{QStringLiteral("series")});

    enabled = false;
    EXPECT_FALSE(runTask(matcher.match("rec", "Weekly sync")));
    EXPECT_EQ(crumbs.size(), 1u) << "the setting off leaves no breadcrumb";
    enabled = true;

    // A slow database: a copy of the sessions held by a writer, so the worker's read waits for it.
    path = f.dir.filePath("databases/held.db");
    // VACUUM INTO writes a complete copy of the database to a new file, so the lock taken below
    // does not touch the fixture's own store.
    f.db().exec("VACUUM INTO '" + path.toStdString() + "'");
    {
        SQLite::Database writer(path.toStdString(), SQLite::OPEN_READWRITE);
        // The journal mode matters: with a rollback journal an exclusive transaction keeps readers
        // out, while in WAL mode they could go on reading and nothing would wait.
        ASSERT_EQ(writer.execAndGet("PRAGMA journal_mode").getString(), "delete");
        writer.exec("BEGIN EXCLUSIVE");
        auto waiting = matcher.match("rec", "Weekly sync");
        // One millisecond short of the limit. Events are processed so that an early timeout or
        // answer would have left its breadcrumb by now.
        clock->advance(std::chrono::milliseconds(299));
        QCoreApplication::processEvents();
        EXPECT_EQ(crumbs.size(), 1u) << "still waiting before the limit";
        clock->advance(std::chrono::milliseconds(1));
        EXPECT_FALSE(runTask(std::move(waiting)));
        EXPECT_EQ(crumbs.back(), QStringLiteral("timeout"));
        // Releases the lock so that the worker's read can go on. It has to come before the wait
        // for the thread pool below.
        writer.exec("COMMIT");
    }
    // The late answer needs both steps to arrive: the worker has to finish, and then this thread
    // has to handle what it posted. The count stays at two, "series" and "timeout".
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(crumbs.size(), 2u) << "the abandoned answer is never used";

    // The callback returns the current list on each call, so clearing it is enough to try the
    // matcher with no topics.
    f.topics.clear();
    EXPECT_FALSE(runTask(matcher.match("rec", "Weekly sync")));
    EXPECT_EQ(crumbs.back(), QStringLiteral("no_topics"));
}

}  // namespace
