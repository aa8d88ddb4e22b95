// The in-memory session list: its two serialising queues, the reset that drops work of the
// previous account, and loading the signed-in user's local rows.
#include "session_history_fixture.h"

#include "features/history/session_list_data.h"
#include "features/sessions/transcript_screen.h"
#include "shell/transcript_screen_wiring.h"

#include <functional>
#include <limits>

using namespace rozi::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Shared by the test and the coroutine that observe() runs. done is set last, so value and error
// are final once it is true.
struct Outcome {
    bool done = false;
    std::string value;
    std::string error;
};

// Takes both arguments by value: they then live in the coroutine frame and outlast the call in
// start(). An exception ends up as text in the outcome, so one failing task doesn't end the test.
template <typename T>
QCoro::Task<void> observe(QCoro::Task<T> task, std::shared_ptr<Outcome> out) {
    try {
        // Awaiting a void task yields nothing to assign, so that branch must not be compiled with
        // the assignment.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out->value = co_await std::move(task);
        }
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    out->done = true;
}

// Lets a task run without waiting for it. QCoro tasks start at once and carry on after their Task
// object is gone, so the returned outcome is the only handle the test needs.
template <typename T>
std::shared_ptr<Outcome> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome>();
    observe<T>(std::move(task), out);
    return out;
}

// An empty cloudId or transcript is stored as NULL, through the bind overload that takes only an
// index; an empty title stays empty text. Bind indexes start at 1.
void insertRow(SQLite::Database &db, const std::string &uid, const std::string &cloudId, const std::string &date,
               int duration, const std::string &transcript, const std::string &title = "") {
    SQLite::Statement q(db, "INSERT INTO sessions(user_id, firestore_id, date, duration, transcript, title) VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, uid);
    if (cloudId.empty()) q.bind(2); else q.bind(2, cloudId);
    q.bind(3, date);
    q.bind(4, duration);
    if (transcript.empty()) q.bind(5); else q.bind(5, transcript);
    q.bind(6, title);
    q.exec();
}

// A row without a title adds an empty string, so the result has one entry for each row.
std::vector<std::string> titlesOf(const std::vector<Json> &list) {
    std::vector<std::string> titles;
    for (const Json &s : list) titles.push_back(s.value("title", ""));
    return titles;
}

}  // namespace

TEST(SessionHistoryQueues, DatabaseMutationsRunInOrderAndEachCallerGetsItsOwnOutcome) {
    // The sleep in A ends only when the test advances this clock, which keeps A unfinished for as
    // long as the checks need.
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    StoreFixture f;
    auto &store = f.make();
    std::vector<std::string> trace;
    // A lambda coroutine reaches its captures through the closure object, so the queue must keep
    // the closure alive until the body ends: A uses trace again after its sleep.
    auto a = start(store.serializeSessionDatabaseMutation([&trace]() -> QCoro::Task<std::string> {
        trace.push_back("A:start");
        co_await Clock::instance().sleep(3s);
        trace.push_back("A:end");
        throw std::runtime_error("A failed");
    }));
    auto b = start(store.serializeSessionDatabaseMutation([&trace]() -> QCoro::Task<std::string> {
        trace.push_back("B");
        co_return std::string("b");
    }));
    auto c = start(store.serializeSessionDatabaseMutation([&trace]() -> QCoro::Task<std::string> {
        trace.push_back("C");
        co_return std::string("c");
    }));
    EXPECT_TRUE(trace.empty()) << "nothing may run inside the enqueue call";
    // One pass starts A, which then waits in its sleep. B and C have nothing to wait for
    // themselves, so their absence from the trace shows that they are held behind A.
    QCoreApplication::processEvents();
    EXPECT_EQ(trace, std::vector<std::string>{"A:start"});
    clock->advance(3s);
    // C is last in the queue, so its end implies that A and B have ended too.
    ASSERT_TRUE(spinUntil([&] { return c->done; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"A:start", "A:end", "B", "C"}));
    // The failure of A goes to its own caller and doesn't stop the queue: B and C still run and
    // return their own values.
    EXPECT_EQ(a->error, "A failed");
    EXPECT_TRUE(b->error.empty());
    EXPECT_EQ(b->value, "b");
    EXPECT_EQ(c->value, "c");
}

TEST(SessionHistoryQueues, ListMutationErrorReachesOnlyItsCallerAndBodiesNeverStay) {
    ScopedLogCapture logs;
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.make();
    auto first = start(store.mutateSessions(
        [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            // Puts two body texts into the list on purpose and gives no has_transcript flag, so
            // the flag checked below can only come from the removed text.
            list.emplace_back(Json{{"id", 1}, {"firestore_id", "f1"}, {"transcript", "full body"}, {"recap", "r"}});
            co_return;
        },
        "first"));
    auto failing = start(store.mutateSessions(
        [](SessionList &, AccountGuard::Ticket) -> QCoro::Task<void> {
            throw std::runtime_error("broken mutation");
            // Never reached, but a co_return makes the lambda a coroutine. Without it the
            // exception would leave the plain call instead of travelling through the task.
            co_return;
        },
        "failing"));
    auto third = start(store.mutateSessions(
        [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            // The flag is the number 1 here and must read as the boolean true afterwards; Json
            // doesn't treat 1 and true as equal.
            list.emplace_back(Json{{"id", 2}, {"has_transcript", 1}, {"has_cleaned_transcript", false}});
            co_return;
        },
        "third"));
    ASSERT_TRUE(spinUntil([&] { return third->done; }));
    EXPECT_TRUE(first->error.empty());
    EXPECT_EQ(failing->error, "broken mutation");
    EXPECT_TRUE(third->error.empty());
    ASSERT_EQ(store.sessions().size(), 2u);
    const Json &stripped = store.sessions()[0].toJson();
    EXPECT_FALSE(stripped.contains("transcript"));
    EXPECT_FALSE(stripped.contains("recap"));
    EXPECT_EQ(stripped["has_transcript"], true);
    EXPECT_EQ(store.sessions()[1].toJson()["has_transcript"], true);
    // The guard counts rows, not keys: the first row lost both transcript and recap and still
    // counts as one. The producer is the label given to mutateSessions().
    EXPECT_TRUE(logs->contains("Session list projection guard stripped bodies from 1 row(s); producer=first"));
    EXPECT_TRUE(logs->contains("Session mutation chain continuing after error"));
    // Cloud ids are trimmed before the lookup, so " f1 " finds row 0. An id of blanks only is no
    // id and gives -1.
    EXPECT_EQ(store.resolveSessionIndex(store.sessions(), QString(" f1 "), std::nullopt), 0);
    EXPECT_EQ(store.resolveSessionIndex(store.sessions(), std::nullopt, 2), 1);
    EXPECT_EQ(store.resolveSessionIndex(store.sessions(), QString("  "), std::nullopt), -1);
}

// Rows are found by local id first, then by trimmed cloud id; a repeated id finds its later row,
// and a share never answers for a cloud id.
TEST(SessionHistoryQueues, RowsAreFoundByTheirIdsAfterEveryChange) {
    ScopedLogCapture logs;
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.make();
    auto filling = start(store.mutateSessions(
        [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            // The size is read before each row is added, so rows 0 to 4 get the local ids 10 to
            // 14: f3 is 10, f1 is 11, the first dup is 12, f2 is 13 and the second dup is 14.
            for (const char *cloud : {"f3", "f1", "dup", "f2", "dup"}) list.emplace_back(Json{{"id", list.size() + 10}, {"firestore_id", cloud}});
            // Row 5 repeats the local id 12 of row 2, under a different cloud id.
            list.emplace_back(Json{{"id", 12}, {"firestore_id", "f9"}});
            list.emplace_back(Json{{"firestore_id", "shared-1"}, {"is_shared", true}, {"owner_id", "u2"}});
            // Row 7 has a local id only; row 6, the share, has a cloud id only.
            list.emplace_back(Json{{"id", 40}});
            co_return;
        },
        "fill"));
    ASSERT_TRUE(spinUntil([&] { return filling->done; }));
    ASSERT_TRUE(filling->error.empty()) << filling->error;
    // A reference, not a copy: the lookups after the second mutation read the changed list through
    // it.
    const SessionList &list = store.sessions();
    const struct {
        std::optional<QString> cloud;
        std::optional<qint64> local;
        int row;
    } cases[] = {
        {QString("f1"), std::nullopt, 1},     {QString(" f2 "), std::nullopt, 3}, {QString("f3"), std::nullopt, 0},
        {QString("dup"), std::nullopt, 4},    {std::nullopt, 12, 5},              {std::nullopt, 40, 7},
        {QString("f1"), 13, 3},               {QString("f1"), 99, 1},             {QString("shared-1"), std::nullopt, -1},
        {QString("nope"), std::nullopt, -1},  {std::nullopt, 99, -1},             {QString(""), std::nullopt, -1},
    };
    // With both ids given, the local one decides: f1 with 13 finds row 3, which is f2's row. Only
    // when the local id is unknown does the cloud id count, so f1 with 99 finds row 1.
    for (const auto &c : cases)
        EXPECT_EQ(store.resolveSessionIndex(list, c.cloud, c.local), c.row) << c.cloud.value_or("-").toStdString() << " " << c.local.value_or(-1);
    EXPECT_TRUE(logs->contains("Duplicate firestore_id detected while rebuilding indexes (firestore_id=dup, existingIndex=2, newIndex=4)"));
    EXPECT_TRUE(logs->contains("Duplicate local session id detected while rebuilding indexes (localId=12, existingIndex=2, newIndex=5)"));
    // A later change moves the rows: the ids follow them, and a row gone is found no more.
    auto moving = start(store.mutateSessions(
        [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            // Removing f3 leaves seven rows. Reversed, the row with local id 40 moves from the end
            // to 0, and f1 from the front to 6.
            list.erase(list.begin());
            std::reverse(list.begin(), list.end());
            co_return;
        },
        "move"));
    ASSERT_TRUE(spinUntil([&] { return moving->done; }));
    EXPECT_EQ(store.resolveSessionIndex(list, QString("f1"), std::nullopt), 6);
    EXPECT_EQ(store.resolveSessionIndex(list, std::nullopt, 40), 0);
    EXPECT_EQ(store.resolveSessionIndex(list, QString("f3"), std::nullopt), -1);
}

TEST(SessionHistoryQueues, ResetDropsThePreviousAccountsListWork) {
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    StoreFixture f;
    f.account->uid = "A";
    auto &store = f.open();
    // Written while A is still signed in; it must not show up until B loads the list.
    insertRow(store.database(), "B", "b1", "2024-03-01T10:00:00", 5, "b text", "B session");

    // Account A's first page is held back inside its mutation; another of A's waits behind it.
    auto held = start(store.mutateSessions(
        [](SessionList &list, AccountGuard::Ticket ticket) -> QCoro::Task<void> {
            co_await Clock::instance().sleep(5s);
            // The account can change during any await, so the ticket is asked again before the
            // list is touched. Without this check the page of A would be added to the list of B.
            if (!ticket.stillCurrent()) co_return;
            list.emplace_back(Json{{"id", 100}, {"firestore_id", "a1"}, {"title", "A page"}, {"duration", 3}});
        },
        "loadMoreSessions"));
    auto queued = start(store.mutateSessions(
        [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            list.emplace_back(Json{{"id", 101}, {"firestore_id", "a2"}, {"title", "A queued"}, {"duration", 3}});
            co_return;
        },
        "loadMoreSessions"));
    // One pass brings the first mutation into its sleep, so the reset meets one mutation that is
    // under way and one that hasn't started.
    QCoreApplication::processEvents();

    // The clock stands still here, so the reset and the load of B both finish while the mutation
    // of A is asleep: neither may wait for the old queue.
    runTask(store.resetUserData());
    f.account->uid = "B";
    runTask(store.loadSessions());
    EXPECT_EQ(titlesOf(toJsonList(store.sessions())), std::vector<std::string>{"B session"});

    // Wakes the old mutation after B's list is in place, the moment at which a late page could
    // still get in. The list must read the same as before.
    clock->advance(5s);
    ASSERT_TRUE(spinUntil([&] { return held->done && queued->done; }));
    EXPECT_TRUE(held->error.empty());
    EXPECT_TRUE(queued->error.empty()) << "a dropped mutation ends quietly for its caller";
    EXPECT_EQ(titlesOf(toJsonList(store.sessions())), std::vector<std::string>{"B session"});
}

TEST(SessionHistoryLoading, SyncOffShowsOnlyTheUsersValidDeduplicatedRowsNewestFirst) {
    ScopedLogCapture logs;
    StoreFixture f;
    f.account->uid = "u1";
    f.cloudSync->enabled = false;
    auto &store = f.open();
    auto &db = store.database();
    // Shares its cloud id with the next row. Of the two, the one with the transcript has to stay,
    // although this one was stored first.
    insertRow(db, "u1", "f1", "2024-01-01T09:00:00", 0, "", "twin without transcript");
    insertRow(db, "u1", "f1", "2024-01-01T09:00:00", 10, "twin text", "twin with transcript");
    // Has no cloud id and a duration of 0; its transcript alone keeps it in the list.
    insertRow(db, "u1", "", "2024-03-05T08:00:00", 0, "local only", "newest local");
    // Neither transcript nor duration, so it is dropped although it is newer than two of the rows
    // that stay.
    insertRow(db, "u1", "f2", "2024-02-01T12:00:00", 0, "", "invalid: no content");
    // No transcript, but 45 minutes are enough to keep it.
    insertRow(db, "u1", "f3", "2023-12-24T18:00:00", 45, "", "oldest");
    // The newest row of all belongs to u2, so it would come first if the read didn't filter by
    // user. The next row shares cloud id f1 with u1's rows and must not take part in their
    // deduplication.
    insertRow(db, "u2", "g1", "2024-04-01T10:00:00", 30, "other user's", "other user");
    insertRow(db, "u2", "f1", "2024-01-01T09:00:00", 30, "other user's twin", "other user twin");

    runTask(store.loadSessions());
    const auto &list = toJsonList(store.sessions());
    EXPECT_EQ(titlesOf(list), (std::vector<std::string>{"newest local", "twin with transcript", "oldest"}));
    for (const Json &s : list) {
        EXPECT_EQ(s["user_id"], "u1");
        EXPECT_FALSE(s.contains("transcript"));
    }
    // The text itself is gone from the row, but the flag still tells that the device has it.
    EXPECT_EQ(list[1]["has_transcript"], true);
    EXPECT_TRUE(logs->contains("Cloud sync disabled; skipping Firestore stream subscription"));
    EXPECT_FALSE(store.isLoading());
}

TEST(SessionHistoryLoading, SignedOutLoadEmptiesTheList) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    insertRow(store.database(), "u1", "f1", "2024-01-01T09:00:00", 10, "text", "mine");
    runTask(store.loadSessions());
    // Makes sure there is something to empty; otherwise the last check would pass on a list that
    // was never filled.
    ASSERT_EQ(store.sessions().size(), 1u);
    f.account->uid.clear();
    runTask(store.loadSessions());
    EXPECT_TRUE(store.sessions().empty());
}

// With sync off the list read from this device is every session the account has, so its length is
// the total (a header counts it exactly, even at zero); with sync on, or before the first load, or
// for the next account, it is not.
TEST(SessionHistoryLoading, TheListHoldsTheWholeHistoryOnlyOnceLoadedWithSyncOff) {
    StoreFixture f;
    f.account->uid = "u1";
    f.cloudSync->enabled = false;
    auto &store = f.open();
    EXPECT_FALSE(store.holdsWholeHistory()) << "nothing read yet";
    runTask(store.loadSessions());
    EXPECT_TRUE(store.sessions().empty());
    EXPECT_TRUE(store.holdsWholeHistory()) << "zero sessions, and that is all of them";
    // No load follows the switch: the answer depends on the current setting as well as on the last
    // read, and comes back when sync is turned off again.
    f.cloudSync->enabled = true;
    EXPECT_FALSE(store.holdsWholeHistory()) << "the cloud may hold more";
    f.cloudSync->enabled = false;
    EXPECT_TRUE(store.holdsWholeHistory());
    runTask(store.resetUserData());
    EXPECT_FALSE(store.holdsWholeHistory()) << "the next account's list is not read yet";

    // A list that could not be read from this device is empty, and not because the account is.
    StoreFixture broken;
    broken.account->uid = "u1";
    broken.cloudSync->enabled = false;
    auto &unread = broken.open();
    // Dropped only after open() has initialised the database, so the failure comes from reading
    // the list and not from opening the file.
    unread.database().exec("DROP TABLE sessions");
    runTask(unread.loadSessions());
    EXPECT_TRUE(unread.sessions().empty());
    // The list is empty as in the zero-session case above, so only this answer tells the two
    // apart.
    EXPECT_FALSE(unread.holdsWholeHistory()) << "a failed read is no count of zero";
}

// Until an account's list has been read, its being empty says nothing: the Sessions screen shows
// the loading rows, not the view of an account without sessions; a read that fails ends that wait
// too, instead of leaving the rows loading for good.
TEST(SessionHistoryLoading, AnUnreadListIsNoAccountWithoutSessions) {
    StoreFixture f;
    f.account->uid = "u1";
    f.cloudSync->enabled = false;
    auto &store = f.open();
    // Built before the first load, so the same screen has to follow the store through load, reset
    // and failed read.
    TranscriptScreen screen(transcriptScreenEnvironment({.store = &store}));
    EXPECT_FALSE(store.hasReadList());
    EXPECT_EQ(screen.viewState(), "skeleton") << "nothing read yet";

    runTask(store.loadSessions());
    EXPECT_TRUE(store.hasReadList());
    EXPECT_FALSE(store.isLoading());
    // The screen may follow the store only after further events, so its state is polled while the
    // event loop runs.
    EXPECT_TRUE(spinUntil([&] { return screen.viewState() == "empty"; })) << screen.viewState().toStdString();

    runTask(store.resetUserData());
    EXPECT_FALSE(store.hasReadList()) << "the next account's list is not read yet";
    EXPECT_TRUE(spinUntil([&] { return screen.viewState() == "skeleton"; })) << screen.viewState().toStdString();

    // The reset leaves the database open and uid at u1, so the next load does reach the missing
    // table.
    store.database().exec("DROP TABLE sessions");
    runTask(store.loadSessions());
    EXPECT_TRUE(store.hasReadList()) << "a failed read ends the wait too";
    EXPECT_FALSE(store.isLoading());
    // Asks only that the loading rows end, not which view replaces them.
    EXPECT_TRUE(spinUntil([&] { return screen.viewState() != "skeleton"; }));
}

// ---- list rows

struct RowCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // not repeat.
    const char *name;
    Json row;
    Json expected;  // the keys to compare
    // Keys that must be missing altogether; a key present with null would fail.
    std::vector<std::string> absent;
};

// Where a field has a snake_case and a camelCase key, both are checked, and their kinds can
// differ: has_modern_chat is a number, hasModernChat a boolean. The value 7e32 lies far past the
// 64-bit maximum of about 9.2e18, and C++ doesn't define such a conversion, so the mapper has to
// limit the value first. An ordinary fraction loses its decimals: 61.8 becomes 61.
const RowCase kRowCases[] = {
    {"org_topic_clears_local_topic", Json{{"topic_id", "12"}, {"topic_org_id", "org1"}, {"date", "2024-01-01T00:00:00"}},
     Json{{"topic_id", nullptr}, {"topicOrgId", "org1"}, {"topic_org_id", "org1"}}, {}},
    {"topic_id_text_parses", Json{{"topic_id", "12"}, {"topic_org_id", nullptr}, {"date", "2024-01-01T00:00:00"}},
     Json{{"topic_id", 12}}, {}},
    {"unparsable_topic_id_is_null", Json{{"topic_id", "x"}, {"date", "2024-01-01T00:00:00"}}, Json{{"topic_id", nullptr}}, {}},
    {"modern_chat_text_true", Json{{"has_modern_chat", "TRUE"}, {"date", "d"}},
     Json{{"has_modern_chat", 1}, {"hasModernChat", true}}, {}},
    {"modern_chat_two_is_false", Json{{"has_modern_chat", 2}, {"date", "d"}},
     Json{{"has_modern_chat", 0}, {"hasModernChat", false}}, {}},
    {"blank_cloud_id_trimmed", Json{{"firestore_id", "   "}, {"date", "d"}}, Json{{"firestore_id", ""}}, {}},
    {"blank_types_removed", Json{{"session_type", " "}, {"custom_session_type_id", ""}, {"date", "d"}}, Json::object(),
     {"session_type", "custom_session_type_id", "sessionType"}},
    {"types_trimmed_into_both_keys", Json{{"session_type", " standup "}, {"custom_session_type_id", " c1 "}, {"date", "d"}},
     Json{{"session_type", "standup"}, {"sessionType", "standup"}, {"custom_session_type_id", "c1"}, {"customSessionTypeId", "c1"}}, {}},
    {"fractional_duration_truncated", Json{{"duration", 61.8}, {"date", "d"}}, Json{{"duration", 61}}, {}},
    {"duration_past_the_integer_range_held_to_it", Json{{"duration", 7e32}, {"date", "d"}},
     Json{{"duration", std::numeric_limits<qint64>::max()}}, {}},
    {"negative_duration_past_the_range_held_to_it", Json{{"duration", -7e32}, {"date", "d"}},
     Json{{"duration", std::numeric_limits<qint64>::min()}}, {}},
    {"presence_flags_become_booleans", Json{{"has_transcript", 1}, {"has_cleaned_transcript", 0}, {"date", "d"}},
     Json{{"has_transcript", true}, {"has_cleaned_transcript", false}, {"is_active", false}, {"cloudSyncEnabled", false}}, {}},
};

class SessionHistoryListRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SessionHistoryListRow, MapsToTheListForm) {
    const RowCase &c = GetParam();
    const Json mapped = session_list_data::mapSessionListRow(c.row);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
        // Must stop the test here: mapped is const, and reading a missing key of a const Json with
        // [] is undefined.
        ASSERT_TRUE(mapped.contains(it.key())) << it.key();
        EXPECT_EQ(mapped[it.key()], it.value()) << it.key();
    }
    for (const std::string &key : c.absent) EXPECT_FALSE(mapped.contains(key)) << key;
}

INSTANTIATE_TEST_SUITE_P(SessionHistory, SessionHistoryListRow, ::testing::ValuesIn(kRowCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionHistoryListRows, EmptyDateBecomesNowAndTwinsShareOneIdentity) {
    // Only checked for not being empty, since the time of the run isn't known in advance.
    const Json mapped = session_list_data::mapSessionListRow(Json{{"date", ""}});
    EXPECT_FALSE(mapped["date"].get<std::string>().empty());

    // A row without cloud id whose local id is 7 and a row whose cloud id is the text 7 are one session.
    const std::vector<Json> rows{
        Json{{"id", 7}, {"firestore_id", ""}, {"has_transcript", false}, {"has_cleaned_transcript", false}},
        Json{{"id", 9}, {"firestore_id", "7"}, {"has_transcript", true}, {"has_cleaned_transcript", false},
             {"custom_session_type_id", "c1"}, {"custom_session_type_name", "Retro"}},
        Json{{"title", "no identity"}},
    };
    // Three rows become two. Both of the first rows resolve to the identity "7", one through its
    // local id and one through its cloud id. The row without any identity is kept unmerged and
    // comes first in the result.
    const auto deduped = session_list_data::dedupeSessionsByIdentifier(rows);
    ASSERT_EQ(deduped.size(), 2u);
    EXPECT_EQ(deduped[0]["title"], "no identity");
    EXPECT_EQ(deduped[1]["has_transcript"], true);
    // The merged row takes parts from both twins: local id 7 from the first, the transcript flag
    // and the custom type from the second.
    EXPECT_EQ(deduped[1]["id"], 7);
    EXPECT_EQ(deduped[1]["custom_session_type_id"], "c1");
    EXPECT_EQ(deduped[1]["custom_session_type_name"], "Retro");
}

TEST(SessionHistoryListRows, CustomTypeNameComesFromTheNewestSnapshotOfTheSameId) {
    ScopedLogCapture logs;
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    // Three rows use type c1: two with a snapshot under different names, and the latest with none.
    // The c2 row carries text that is not JSON.
    db.exec("INSERT INTO sessions(user_id, date, duration, custom_session_type_id, custom_session_type_snapshot) VALUES "
            "('u1', '2024-01-01T00:00:00', 5, 'c1', '{\"name\":\"Old name\"}'), "
            "('u1', '2024-01-02T00:00:00', 5, 'c1', '{\"name\":\"New name\"}'), "
            "('u1', '2024-01-03T00:00:00', 5, 'c2', '{not json'), "
            "('u1', '2024-01-04T00:00:00', 5, 'c1', NULL)");
    const auto rows = session_list_data::querySessionsForList(db, "u1", {}, true);
    ASSERT_EQ(rows.size(), 4u);
    // Rows come back oldest first here, so index 3 is the c1 row without a snapshot. It takes its
    // name from the row of January 2, not from that of January 1.
    EXPECT_EQ(rows[3]["custom_session_type_name"], "New name");
    // A snapshot that can't be parsed costs the row its type name, not its place in the list.
    EXPECT_FALSE(rows[2].contains("custom_session_type_name"));
    EXPECT_TRUE(logs->contains("Session list mapper ignored malformed custom Session type snapshot"));
    // Without the suggested-topic column the read leaves that column out.
    EXPECT_FALSE(session_list_data::querySessionsForList(db, "u1", {}, false)[0].contains("suggested_topic_id"));
}

// A list entry stays when it is live or waiting to sync, shows a transcript (each flag given as
// true), or has a recording or a positive duration; other values of those keys do not count.
TEST(SessionHistoryListRows, AnEntryIsKeptOnlyForWhatItReallyHolds) {
    struct Case {
        const char *name;
        Json entry;
        bool kept;
    };
    // The flags are compared strictly: the number 1 and the text "true" don't count, although
    // mapSessionListRow() turns a 1 in has_transcript into true. Durations aren't truncated here,
    // so 0.5 keeps an entry while 0 doesn't.
    const Case cases[] = {
        {"nothing", Json{{"id", 1}}, false},
        {"live", Json{{"is_active", true}}, true},
        {"live_as_one", Json{{"is_active", 1}}, false},
        {"waiting_to_sync", Json{{"is_pending_sync", true}}, true},
        {"transcript", Json{{"has_transcript", true}}, true},
        {"transcript_as_text", Json{{"has_transcript", "true"}}, false},
        {"cleaned_transcript", Json{{"has_cleaned_transcript", true}}, true},
        {"recording", Json{{"audio_file_path", "/a.m4a"}}, true},
        {"blank_recording", Json{{"audio_file_path", "  "}}, false},
        {"fraction_of_a_minute", Json{{"duration", 0.5}}, true},
        {"zero_minutes", Json{{"duration", 0}}, false},
        {"minutes_as_text", Json{{"duration", "5"}}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(SessionHistoryController::isValidSession(SessionListRow(c.entry)), c.kept) << c.name;
}

// A map handed over is projected in place; the result is the copying projection's, entry order too.
TEST(SessionHistoryListRows, ProjectingAGivenUpMapEqualsProjectingACopy) {
    struct Case {
        const char *name;
        Json map;
    };
    // Bodies between other fields matter most: removing them in place must not change the order of
    // what remains. Other cases need flags added or converted, or a type name taken from a
    // snapshot, and one isn't an object at all.
    const Case cases[] = {
        {"list_form", Json{{"id", 1}, {"has_transcript", false}, {"has_cleaned_transcript", true}}},
        {"flags_as_numbers", Json{{"has_transcript", 1}, {"id", 2}, {"has_cleaned_transcript", 0}, {"title", "t"}}},
        {"bodies_between_fields",
         Json{{"id", 3}, {"transcript", "words"}, {"title", "t"}, {"recap", "r"}, {"cleaned_transcript", ""}, {"date", "d"}}},
        {"flags_missing", Json{{"title", "t"}, {"tempTranscript", "w"}}},
        {"snapshot_names_the_type",
         Json{{"custom_session_type_snapshot", R"({"name":" Retro "})"}, {"custom_session_type_name", "Old"}, {"id", 4}}},
        {"snapshot_without_name",
         Json{{"customSessionTypeName", "Old"}, {"customSessionTypeSnapshot", Json::object()}, {"custom_session_type_name", "Old"}}},
        {"not_a_map", Json::array({1, 2})},
    };
    for (const Case &c : cases) {
        const Json copied = session_list_data::projectToListSession(c.map);
        // The cases are const, so the projection that consumes its argument gets a copy of its
        // own; c.map stays whole.
        Json given = c.map;
        const Json projected = session_list_data::projectToListSession(std::move(given));
        EXPECT_EQ(projected, copied) << c.name;
        // The text is also stricter about numbers: 1 and 1.0 are equal as Json but print
        // differently.
        EXPECT_EQ(projected.dump(), copied.dump()) << c.name;  // the same entries in the same order
        EXPECT_FALSE(session_list_data::holdsBodyKey(projected)) << c.name;
    }
}

// ---- sort, filter and their preferences

TEST(SessionHistorySortAndFilter, ChoicesPersistAndTheResetKeepsOnlyTheSortPreference) {
    ScopedLogCapture logs;
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    insertRow(db, "u1", "f1", "2024-01-01T09:00:00", 10, "text", "oldest");
    insertRow(db, "u1", "f2", "2024-03-01T09:00:00", 45, "text", "newest");
    // Only the newer row gets a topic, and it is also the longer one with 45 minutes.
    db.exec("UPDATE sessions SET topic_firestore_id = 'topic-1' WHERE firestore_id = 'f2'");
    runTask(store.loadSessions());
    EXPECT_EQ(titlesOf(toJsonList(store.sessions())), (std::vector<std::string>{"newest", "oldest"}));

    runTask(store.setSortType(SessionSortType::Oldest));
    // The order changes without another loadSessions().
    EXPECT_EQ(titlesOf(toJsonList(store.sessions())), (std::vector<std::string>{"oldest", "newest"}));
    // The choice is stored as a number; 1 stands for Oldest.
    EXPECT_EQ(f.preferences->getInt("session_sort_type"), 1);

    // The row "newest" fails both conditions, having a topic and 45 minutes. The row "oldest",
    // with no topic and 10 minutes, meets both.
    runTask(store.setFilter(SessionFilter(TopicFilter::NoTopicOnly, {}, DurationBucket::UpTo30)));
    EXPECT_EQ(titlesOf(toJsonList(store.displaySessions())), std::vector<std::string>{"oldest"});
    EXPECT_TRUE(f.preferences->getString("session_filter").has_value());

    // The longest session has 45 minutes, so nothing matches although the list itself still has
    // two rows.
    runTask(store.setFilter(SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120)));
    EXPECT_TRUE(store.hasNoFilteredHistoricalSessions());

    runTask(store.resetUserData());
    // The sort in force falls back to MostRecent while the stored 1 stays for a later read. The
    // filter is cleared in both places.
    EXPECT_EQ(store.sortType(), SessionSortType::MostRecent);
    EXPECT_TRUE(store.sessionFilter().isEmpty());
    EXPECT_EQ(f.preferences->getInt("session_sort_type"), 1);
    EXPECT_FALSE(f.preferences->getString("session_filter").has_value());
}

TEST(SessionHistorySortAndFilter, StoredFilterIsRestoredOrDiscardedWhenCorrupted) {
    struct Case {
        const char *name;
        const char *stored;
        bool kept;
    };
    // Each case is judged as a whole: one bad part discards the filter. 2024-02-29 is a real leap
    // day, while 2023-02-30 doesn't exist. A range may start and end on the same day but not run
    // backwards.
    const Case cases[] = {
        {"valid", R"({"topic":"noTopicOnly","dateFrom":"2024-02-29"})", true},
        {"not_an_object", R"([1,2])", false},
        {"unknown_topic", R"({"topic":"someTopic"})", false},
        {"impossible_day", R"({"dateTo":"2023-02-30"})", false},
        {"not_json", R"({"topic":)", false},
        {"types_not_a_list", R"({"sessionTypes":"business_meetings"})", false},
        {"type_not_text", R"({"sessionTypes":[3]})", false},
        {"duration_a_number", R"({"duration":30})", false},
        {"day_a_number", R"({"dateFrom":20240101})", false},
        {"topic_not_text", R"({"topic":true})", false},
        {"range_ends_before_it_starts", R"({"dateFrom":"2024-03-02","dateTo":"2024-03-01"})", false},
        {"one_day_range", R"({"dateFrom":"2024-03-01","dateTo":"2024-03-01"})", true},
    };
    for (const Case &c : cases) {
        ScopedLogCapture logs;
        StoreFixture f;
        f.preferences->setString("session_filter", c.stored);
        // The bare store is enough, since reading the stored filter needs no open database.
        auto &store = f.make();
        runTask(store.loadPersistedFilter());
        // Three things have to agree for each case: the filter in force, the stored value and the
        // warning.
        EXPECT_EQ(!store.sessionFilter().isEmpty(), c.kept) << c.name;
        EXPECT_EQ(f.preferences->getString("session_filter").has_value(), c.kept) << c.name;
        EXPECT_EQ(logs->contains("Discarding corrupted session filter prefs: "), !c.kept) << c.name;
    }
}

// The preference written as another kind of value (a number, a list) is as unreadable as broken
// JSON: the empty filter, a warning, and the value gone.
TEST(SessionHistorySortAndFilter, StoredFilterOfAnotherValueKindReadsAsTheEmptyFilter) {
    ScopedLogCapture logs;
    StoreFixture f;
    auto &store = f.make();
    // Puts a real filter in force first; otherwise the check for an empty filter would pass even
    // if the load did nothing.
    runTask(store.setFilter(SessionFilter(TopicFilter::NoTopicOnly, {})));
    f.preferences->setInt("session_filter", 3);
    runTask(store.loadPersistedFilter());
    EXPECT_TRUE(store.sessionFilter().isEmpty());
    EXPECT_FALSE(f.preferences->contains("session_filter"));
    EXPECT_TRUE(logs->contains("Discarding corrupted session filter prefs: "));
}

TEST(SessionHistorySortAndFilter, StoredSortTypeOutOfRangeReadsAsMostRecent) {
    struct Case {
        const char *name;
        std::function<void(PreferencesStore &)> store;
        SessionSortType want;
        bool warned;
    };
    // Valid numbers end at 2, so 3 and -1 are refused. The text "1" isn't parsed and 1.5 isn't cut
    // to 1; either would otherwise read as Oldest.
    const Case cases[] = {
        {"oldest", [](PreferencesStore &p) { p.setInt("session_sort_type", 1); }, SessionSortType::Oldest, false},
        {"grouped", [](PreferencesStore &p) { p.setInt("session_sort_type", 2); }, SessionSortType::GroupedByDate, false},
        {"past_the_end", [](PreferencesStore &p) { p.setInt("session_sort_type", 3); }, SessionSortType::MostRecent, true},
        {"negative", [](PreferencesStore &p) { p.setInt("session_sort_type", -1); }, SessionSortType::MostRecent, true},
        {"text", [](PreferencesStore &p) { p.setString("session_sort_type", "1"); }, SessionSortType::MostRecent, true},
        {"fraction", [](PreferencesStore &p) { p.setDouble("session_sort_type", 1.5); }, SessionSortType::MostRecent, true},
        // Nothing stored: the sort in force stays.
        {"absent", [](PreferencesStore &) {}, SessionSortType::Oldest, false},
    };
    for (const Case &c : cases) {
        ScopedLogCapture logs;
        StoreFixture f;
        f.account->uid = "u1";
        auto &store = f.open();
        // A sort chosen earlier in this run does not survive an unreadable stored value.
        runTask(store.setSortType(SessionSortType::Oldest));
        // setSortType() has just stored its choice, so the key is removed to make the "absent"
        // case truly absent.
        f.preferences->remove("session_sort_type");
        c.store(*f.preferences);
        runTask(store.loadPersistedSortType());
        // The sort in force was Oldest, so MostRecent here shows that an unreadable value actively
        // resets it, whereas a missing one leaves it alone.
        EXPECT_EQ(store.sortType(), c.want) << c.name;
        EXPECT_EQ(logs->contains("Ignoring unreadable session sort type prefs"), c.warned) << c.name;
    }
}
