// The owned-topic session list: the topic's local rows joined with the server's pages, newest
// first, the pages checked, the in-memory filing respected and the to-do lists chosen.
#include "features/topics/owned_topic_session_list.h"
#include "features/history/session_record_ports.h"
#include "support/topic_controller_twin.h"
#include "features/topics/topic_controller.h"

#include "runtime/clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>

namespace {

using owned_topic_sessions::SessionMap;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Builds one stored row for user "ada" in topic 7. The transcript is put in on purpose, so a
// listing that copies whole rows instead of the listed columns fails the checks for that key.
Json local(qint64 id, const char *cloudId, const char *date, Json todos = nullptr) {
    Json row{{"id", id}, {"user_id", "ada"}, {"firestore_id", cloudId}, {"date", date}, {"title", "local"}, {"topic_id", 7},
             {"transcript", "never listed"}};
    if (!todos.is_null()) row["user_todos"] = todos.dump();
    return row;
}

// A row as the topic's query gives it: every listed column, in the query's order.
Json queried(const Json &row) {
    // `ordered_json` keeps insertion order and its equality compares that order too, so the key
    // list below must stay in the query's column order. Columns the row lacks become null, and
    // keys outside the list, such as `transcript`, are dropped.
    Json out = Json::object();
    for (const char *key : {"id", "user_id", "firestore_id", "date", "duration", "title", "device_id", "audio_file_path", "cleaned_at",
                            "topic_id", "topic_firestore_id", "topic_org_id", "session_type", "has_modern_chat", "needs_icloud_upload",
                            "icloud_audio_key", "custom_session_type_id", "has_transcript", "has_cleaned_transcript", "user_todos"})
        out[key] = row.contains(key) ? row[key] : Json();
    return out;
}

Json cloudRow(const char *id, const char *start, Json extra = Json::object()) {
    Json row{{"sessionId", id}, {"topicOrgId", nullptr}, {"userId", "ada"}, {"startTime", start}, {"title", std::string("cloud ") + id}};
    // `extra` is laid over the defaults, so it can replace a field as well as add one:
    // `{{"topicOrgId", "org"}}` turns the null above into a team id.
    for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
    return row;
}

// The reader of the history store: JSON text or a list, map elements kept, state laid over.
std::optional<Json> todos(const Json &document) {
    Json list = document.value("user_todos", Json());
    // With exceptions switched off, unreadable text parses to a discarded value, which is not an
    // array, so it ends as `nullopt` below. `nullopt` therefore means no readable list, and an
    // empty array stays a list of its own.
    if (list.is_string()) list = Json::parse(list.get<std::string>(), nullptr, false);
    if (!list.is_array()) return std::nullopt;
    const Json state = document.value("todo_state", Json::object());
    // Changes the copied list, not the document. With a to-do `t1` and a state of `{"t1":
    // {"completed": true}}` the to-do gets `completed` true; a state entry without that flag sets
    // it to false, and a to-do without an entry keeps what it had.
    for (Json &todo : list)
        if (todo.is_object() && state.contains(todo.value("id", "")) && state[todo.value("id", "")].is_object())
            todo["completed"] = state[todo.value("id", "")].value("completed", false);
    return list;
}

// Plays the server for one load and records what the load asks for and reports. The callbacks made
// by `input` hold a plain pointer to this object, so it must stay in place until the task has
// ended.
struct Listing {
    std::vector<Json> pages;
    std::vector<std::optional<QString>> cursorsAsked;
    std::vector<std::pair<std::vector<QString>, bool>> deliveries;

    // Gives an input with cloud sync on and both topic ids set, the state in which pages are
    // fetched. Tests that want another path change the returned value before they start the load.
    owned_topic_sessions::Input input(std::vector<Json> localRows, std::vector<Json> memory = {}) {
        owned_topic_sessions::Input in;
        in.cloudSyncEnabled = true;
        in.topicId = 7;
        in.firestoreId = QStringLiteral("T7");
        in.localRows = std::move(localRows);
        in.memorySessions = std::move(memory);
        in.mergeTodoState = todos;
        in.fetchPage = [this](std::optional<QString> cursor) -> QCoro::Task<Json> {
            cursorsAsked.push_back(cursor);
            // The number of recorded cursors doubles as the page index: the first call records one
            // cursor and gets page 0. A `Listing` used for a second load would go on from where
            // the first one stopped.
            const std::size_t at = cursorsAsked.size() - 1;
            // One call more than there are scripted pages throws, so a load that ignores the end
            // of the listing shows up as failed. An empty `pages` uses the same path to play a
            // call that fails at once.
            if (at >= pages.size()) throw std::runtime_error("no such page");
            co_return pages[at];
        };
        // Keeps the cloud ids of the reported rows and the flag for more to come, in the order of
        // the reports, so a test can compare the whole sequence at once.
        in.onPage = [this](std::vector<Json> rows, bool more) { deliveries.emplace_back(titles(rows), more); };
        return in;
    }
    // Reduces rows to their `firestore_id`, which is what the tests compare. A row without a cloud
    // id shows as an empty string, so a local-only session still takes up its place in the
    // expected order.
    static std::vector<QString> titles(const std::vector<Json> &rows) {
        std::vector<QString> out;
        for (const Json &row : rows) out.push_back(QString::fromStdString(row.value("firestore_id", std::string())));
        return out;
    }
};

// A null `next` ends the listing and a non-empty string asks for another page. `partial` marks a
// page the server could not fill completely, which the load treats as a failure even when its rows
// are good.
Json page(std::vector<Json> sessions, Json next, bool partial = false) {
    return Json{{"sessions", sessions}, {"nextCursor", next}, {"partial", partial}};
}

// Covers the whole join in one run: two pages, a session known on both sides, one known only here
// and one that belongs to a team topic. The later tests each vary one part of this.
TEST(OwnedTopicSessionList, PagesAreJoinedWithTheLocalRowsNewestFirstAndReportedOnTheWay) {
    Listing listing;
    listing.pages = {page({cloudRow("b", "2026-02-01T10:00:00Z"), cloudRow("a", "2026-01-01T10:00:00Z")}, "c1"),
                     page({cloudRow("c", "2026-03-01T10:00:00Z"), cloudRow("team", "2026-04-01T10:00:00Z", {{"topicOrgId", "org"}})},
                          nullptr)};
    // Row 1 shares the cloud id "a" with a page row and is joined with it. Row 2 has an empty
    // cloud id, which must match no page row, so it is listed by itself and, being from December,
    // last.
    auto in = listing.input({local(1, "a", "2026-01-01T11:00:00"), local(2, "", "2025-12-01T10:00:00")});
    const owned_topic_sessions::Rows rows = rozi::test::runTask(owned_topic_sessions::loadOwnedTopicSessions(std::move(in)));
    EXPECT_TRUE(rows.complete);
    EXPECT_FALSE(rows.loadFailed);
    EXPECT_EQ(Listing::titles(rows.rows), (std::vector<QString>{"c", "b", "a", ""})) << "the team topic's session never shows";
    // Two calls for two pages: the null cursor of the second page has to end the loop, since a
    // third call would throw in `fetchPage` and mark the load as failed.
    ASSERT_EQ(listing.cursorsAsked.size(), 2u);
    EXPECT_EQ(listing.cursorsAsked[1], QStringLiteral("c1"));
    // The local rows are reported before the first page arrives, so the screen has something to
    // show. Each page then adds to the same list, and the flag turns false with the last page: {a,
    // ""}, then b in front, then c in front.
    const std::vector<std::pair<std::vector<QString>, bool>> deliveries = {
        {{"a", ""}, true}, {{"b", "a", ""}, true}, {{"c", "b", "a", ""}, false}};
    EXPECT_EQ(listing.deliveries, deliveries);
    // A row known both ways keeps the local row's integer id and columns, the cloud's fields win.
    const Json &a = rows.rows[2];
    EXPECT_EQ(a["id"], 1);
    EXPECT_EQ(a["title"], "cloud a");
    EXPECT_FALSE(a.contains("transcript")) << "the list never carries transcript text";
    // A session known only to the cloud has no integer id, so its cloud id stands in `id` as text.
    // The topic id comes from the input and the duration falls to 0, as the page row carries
    // neither.
    EXPECT_EQ(rows.rows[0]["id"], "c");
    EXPECT_EQ(rows.rows[0]["topic_id"], 7);
    EXPECT_EQ(rows.rows[0]["duration"], 0);
}

TEST(OwnedTopicSessionList, ABadPageEndsTheListingAsFailedWithTheRowsReadSoFar) {
    // `want` lists the cloud ids that must survive the bad page. No local rows are passed in, so
    // what remains can only have come from the pages.
    struct Case {
        const char *name;
        std::vector<Json> pages;
        std::vector<QString> want;
    };
    // In the first case page 1 names "c1" and page 2 names "c1" again. Following it would loop for
    // ever, so the load stops there, but b and a were both read by then and stay. An empty cursor
    // is likewise no valid end: null is the one value that closes a listing.
    const Case cases[] = {
        // A page's rows are kept before its cursor is judged.
        {"a repeated cursor", {page({cloudRow("a", "2026-01-01T10:00:00Z")}, "c1"), page({cloudRow("b", "2026-02-01T10:00:00Z")}, "c1")},
         {"b", "a"}},
        {"a partial page keeps its rows", {page({cloudRow("a", "2026-01-01T10:00:00Z")}, nullptr, true)}, {"a"}},
        {"sessions not a list", {Json{{"sessions", "x"}, {"nextCursor", nullptr}}}, {}},
        {"a row without an id", {page({Json{{"sessionId", ""}}}, nullptr)}, {}},
        {"an empty cursor", {page({cloudRow("a", "2026-01-01T10:00:00Z")}, "")}, {"a"}},
        {"a failed call", {}, {}},
    };
    for (const Case &c : cases) {
        Listing listing;
        listing.pages = c.pages;
        const owned_topic_sessions::Rows rows = rozi::test::runTask(owned_topic_sessions::loadOwnedTopicSessions(listing.input({})));
        // The two flags are checked apart because they are not opposites: a listing without cloud
        // sync has both false, and one whose database did not open can have both true.
        EXPECT_TRUE(rows.loadFailed) << c.name;
        EXPECT_FALSE(rows.complete) << c.name;
        EXPECT_EQ(Listing::titles(rows.rows), c.want) << c.name;
    }
}

TEST(OwnedTopicSessionList, APageThatNeverAnswersEndsAfterTwentySeconds) {
    // The virtual clock has to be in place before `start` is read and before the load sets its
    // time limit, or the two would be measured on different clocks.
    ScopedVirtualClock clock;
    const QDateTime start = Clock::instance().now();
    owned_topic_sessions::Input in;
    in.cloudSyncEnabled = true;
    in.firestoreId = QStringLiteral("T7");
    in.fetchPage = [](std::optional<QString>) -> QCoro::Task<Json> {
        // The call sleeps on the same clock, so it stays unanswered until a virtual hour has gone
        // by. The test thus takes no real waiting time, and the limit must fire long before the
        // answer.
        co_await Clock::instance().sleep(1h);
        co_return Json();
    };
    const owned_topic_sessions::Rows rows =
        rozi::test::runTaskAdvancing(owned_topic_sessions::loadOwnedTopicSessions(std::move(in)), [&] { clock->advance(1s); });
    EXPECT_TRUE(rows.loadFailed);
    // The clock moves in steps of one second, so a limit of 20 seconds may be noticed one step
    // late; 21'000 ms leaves room for that step. Waiting for the answer itself would give
    // 3'600'000 ms.
    EXPECT_LE(start.msecsTo(Clock::instance().now()), 21'000) << "the 20 seconds are the Clock's";
}

TEST(OwnedTopicSessionList, TheInMemoryFilingHidesMovedSessionsUntilTheListingIsComplete) {
    // "m" was moved to topic 9 on this device; "gone" was unfiled. The listing still names both.
    const std::vector<Json> memory = {Json{{"firestore_id", "m"}, {"topic_id", 9}, {"topicId", "T9"}},
                                      Json{{"firestore_id", "gone"}, {"topic_id", nullptr}}};
    // When complete, one page with a null cursor closes the listing and both sessions show, newest
    // first: "gone" of 2 January, then "m" of 1 January. When not, the first page leads on to "c1"
    // and both are hidden.
    for (const bool complete : {false, true}) {
        Listing listing;
        listing.pages = {page({cloudRow("m", "2026-01-01T10:00:00Z"), cloudRow("gone", "2026-01-02T10:00:00Z")}, complete ? Json() : Json("c1"))};
        // The second page is empty and partial, so the load ends as failed although the first page
        // was good. Without a complete listing the filing in memory decides, and it puts neither
        // session in topic 7.
        if (!complete) listing.pages.push_back(page({}, nullptr, true));
        const owned_topic_sessions::Rows rows =
            rozi::test::runTask(owned_topic_sessions::loadOwnedTopicSessions(listing.input({}, memory)));
        const std::vector<QString> want = complete ? std::vector<QString>{"gone", "m"} : std::vector<QString>{};
        EXPECT_EQ(Listing::titles(rows.rows), want)
            << (complete ? "the complete listing is the server's word" : "an incomplete listing yields to local filing");
    }
}

TEST(OwnedTopicSessionList, TheFilingCutOfTheInMemorySessionsListsAsTheWholeSessionsDo) {
    // Local rows of topic 7 (T7); the in-memory copies move some elsewhere through each filing key.
    std::vector<Json> rows;
    // Odd ids get no cloud id and even ones get "c2" to "c8", so sessions must be matched by local
    // id in some cases and by cloud id in others. The temporary text behind `qPrintable` lives
    // until the end of this statement, and `local` has copied it into the row by then.
    for (qint64 id = 1; id <= 8; ++id) rows.push_back(local(id, id % 2 ? "" : qPrintable(QStringLiteral("c%1").arg(id)), "2026-01-01T10:00:00"));
    // Dates in other offsets: the list is newest first on the time line, not by their text.
    rows[0]["date"] = "2026-01-01T12:00:00+03:00";  // 09:00 UTC
    rows[1]["date"] = "2026-01-01T09:30:00Z";
    rows[2]["date"] = "2026-01-01T11:00:00+02:00";  // 09:00 UTC, after row 1 in the list's order
    // Row 8 is at 10:00 UTC and row 1 at 12:00+03:00, which is 09:00 UTC, so 8 comes before 1.
    // Sorted by their text, "T12" would beat "T10" and the order would be reversed.
    rows[7]["date"] = "2026-01-01T10:00:00Z";
    // Adds the content a session in memory carries besides its filing. The filing copy made
    // further down must drop the transcript and the title, yet lead to the same listing.
    const auto whole = [](Json filing) {
        filing["transcript"] = "a long transcript";
        filing["user_todos"] = "[]";
        filing["title"] = "in memory";
        return filing;
    };
    // Several entries carry only one of the two ids, so each must be found by the id it has. The
    // last copy of c2 has no local id and still has to replace the copy before it, which has both.
    // By both topic ids, sessions 1 and 8 are what remains.
    const std::vector<Json> memory = {
        whole(Json{{"id", 3}, {"firestore_id", ""}, {"topic_id", 9}}),                        // moved by its local topic
        whole(Json{{"id", 4}, {"firestore_id", "c4"}, {"topic_id", nullptr}, {"topicId", "T9"}}),  // by its cloud topic
        whole(Json{{"id", 5}, {"topic_id", 7}, {"topic_org_id", "org"}}),                     // into a team topic
        whole(Json{{"firestore_id", "c6"}, {"topic_id", 7}, {"topicOrgId", "org"}}),
        whole(Json{{"id", 7}, {"topic_id", nullptr}, {"topic_firestore_id", nullptr}}),      // unfiled
        whole(Json{{"firestore_id", "c8"}, {"topic_id", nullptr}, {"topic_firestore_id", "T7"}}),  // still here by its cloud topic
        // Two copies of one session: the last stands for it.
        whole(Json{{"id", 1}, {"firestore_id", ""}, {"topic_id", 9}}),
        whole(Json{{"id", 1}, {"firestore_id", ""}, {"topic_id", 7}}),  // moved back
        whole(Json{{"id", 2}, {"firestore_id", "c2"}, {"topic_id", 7}}),
        whole(Json{{"firestore_id", "c2"}, {"topic_id", 7}, {"topic_org_id", "org"}}),  // then into a team topic
    };
    std::vector<Json> cut;
    for (const Json &session : memory) cut.push_back(session_record::filingCopyOf(session));
    for (const Json &filing : cut) EXPECT_FALSE(filing.contains("transcript") || filing.contains("title")) << filing.dump();
    // Lists the same eight rows against a given form of the in-memory sessions and returns the
    // local ids in list order. No cloud rows take part, so a difference between two results can
    // come only from the filings, the row form or the topic's cloud id.
    const auto listed = [&](std::vector<Json> inMemory, bool asQueried, std::optional<QString> topicCloudId) {
        owned_topic_sessions::Input in;
        in.topicId = 7;
        in.firestoreId = topicCloudId;
        for (const Json &row : rows) in.localRows.push_back(asQueried ? queried(row) : row);
        in.memorySessions = std::move(inMemory);
        std::vector<QString> ids;
        for (const Json &row : owned_topic_sessions::mergeLocalRows(in)) ids.push_back(QString::number(row.value("id", qint64(0))));
        return ids;
    };
    // Without the topic's cloud id, a cloud topic alone files nowhere else: 4 stays (its date is in
    // local time, so only the members are pinned there; the three forms must agree on the order).
    const struct {
        // `ordered` says whether the order can be pinned. Session 4 has a date without an offset,
        // so its place among the others depends on the time zone of the machine; its list is
        // compared as a sorted set, 1, 4, 8.
        const char *name;
        std::optional<QString> cloudId;
        std::vector<QString> want;
        bool ordered;
    } topics[] = {{"by both ids", QStringLiteral("T7"), {"8", "1"}, true}, {"by its local id", std::nullopt, {"1", "4", "8"}, false}};
    for (const auto &topic : topics)
        for (const bool asQueried : {false, true}) {
            SCOPED_TRACE(std::string(topic.name) + (asQueried ? ", the query's rows" : ", rows of another form"));
            const std::vector<QString> whole = listed(memory, asQueried, topic.cloudId);
            // The sort works on a copy, because `whole` must keep the order as listed: the two
            // comparisons below also require the cut forms to give the same order, not just the
            // same members.
            std::vector<QString> members = whole;
            if (!topic.ordered) std::sort(members.begin(), members.end());
            EXPECT_EQ(members, topic.want);
            EXPECT_EQ(listed(cut, asQueried, topic.cloudId), whole);
            // Only the copies of the sessions the listing leaves out, and it lists the same.
            const std::vector<Json> against = owned_topic_sessions::memoryFilingsAgainst(toRowList(memory), 7, topic.cloudId);
            // Sessions 1 and 8 stay in the topic, so they need no copy. For session 1 this covers
            // both copies: if the older one, filed under topic 9, were handed on without the newer
            // one, it would become the last word and hide the session.
            for (const Json &filing : against)
                EXPECT_FALSE(filing.value("firestore_id", Json()) == "c8" || filing.value("id", Json()) == 1) << filing.dump();
            EXPECT_EQ(listed(against, asQueried, topic.cloudId), whole);
        }
}

// The same outcome for rows of any form, and for the query's own rows (which the last merge takes
// rather than copies).
TEST(OwnedTopicSessionList, ALocalListClearedHereStaysClearedElseTheServersListWins) {
    for (const bool asQueried : {false, true}) {
        SCOPED_TRACE(asQueried ? "the query's rows" : "rows of another form");
        Listing listing;
        const Json serverTodos = Json::array({Json{{"id", "t1"}, {"text", "Send notes"}}});
        listing.pages = {page({cloudRow("a", "2026-01-01T10:00:00Z", {{"user_todos", serverTodos}}),
                               cloudRow("b", "2026-01-02T10:00:00Z",
                                        {{"userTodos", serverTodos}, {"todo_state", Json{{"t1", Json{{"completed", true}}}}}})},
                              nullptr)};
        // Three local states: "a" has an emptied list, "b" an older list that differs from the
        // server's, and the third session is unknown to the server. The dates are a full day
        // apart, so reading the local date in another time zone cannot change the order.
        std::vector<Json> locals{local(1, "a", "2026-01-01T10:00:00", Json::array()),
                                 local(2, "b", "2026-01-02T10:00:00", Json::array({Json{{"id", "old"}}})),
                                 local(3, "", "2026-01-03T10:00:00", Json::array({Json{{"id", "mine"}}}))};
        if (asQueried)
            for (Json &row : locals) row = queried(row);
        auto in = listing.input(std::move(locals));
        const owned_topic_sessions::Rows rows = rozi::test::runTask(owned_topic_sessions::loadOwnedTopicSessions(std::move(in)));
        ASSERT_EQ(rows.rows.size(), 3u);
        EXPECT_EQ(rows.rows[0]["id"], 3);
        // A row without a cloud partner keeps its to-dos as the stored text, while the joined rows
        // below hold a JSON array. Code that reads the list has to accept both forms.
        EXPECT_EQ(rows.rows[0]["user_todos"], Json::array({Json{{"id", "mine"}}}).dump()) << "a local-only row as stored";
        EXPECT_EQ(rows.rows[2]["id"], 1) << "the local id stays";
        // The server sent t1 for this session, but the local list is present and empty, so it
        // wins. Taking the server's list here would bring back to-dos the user has just removed.
        EXPECT_EQ(rows.rows[2]["user_todos"], Json::array()) << "cleared on this device";
        EXPECT_EQ(rows.rows[1]["id"], 2);
        EXPECT_EQ(rows.rows[1]["user_todos"][0]["id"], "t1");
        EXPECT_EQ(rows.rows[1]["user_todos"][0]["completed"], true) << "the per-to-do state lies over the list";
        EXPECT_FALSE(rows.rows[1].contains("transcript"));
    }
}

// The local rows alone, as the screen lists them with cloud sync off and as the copying merge gives
// them: one row per session (its last copy, in its first copy's place), team rows and rows filed
// elsewhere in memory left out, the listed columns only, newest first and the undated last in order.
TEST(OwnedTopicSessionList, LocalRowsAloneAreListedOncePerSessionNewestFirstWhicheverWayTheyAreMerged) {
    // Builds the rows afresh on each call, because the load takes its rows and would leave nothing
    // for the next round. Session 1 and session 3 occur twice with different titles, so the title
    // shows which copy was kept.
    const auto rowsOf = [] {
        Json first = local(1, "a", "2026-01-01T10:00:00"), second = local(1, "a", "2026-02-01T10:00:00");
        first["title"] = "first copy";
        second["title"] = "second copy";
        Json undated = local(3, "c", ""), undatedAgain = local(3, "c", "");
        undated["date"] = nullptr;
        undatedAgain["date"] = nullptr;
        undatedAgain["title"] = "later undated copy";
        Json team = local(5, "e", "2026-04-01T10:00:00");
        team["topic_org_id"] = "org";
        return std::vector<Json>{first, local(2, "b", "2026-03-01T10:00:00"), undated, local(4, "d", ""), second, team,
                                 local(6, "f", "2026-05-01T10:00:00"), undatedAgain};
    };
    const std::vector<Json> memory = {Json{{"id", 6}, {"firestore_id", "f"}, {"topic_id", 9}}};
    for (const bool taking : {true, false}) {
        for (const bool asQueried : {false, true}) {
            SCOPED_TRACE(taking ? "the load's own rows" : "a copy of the rows");
            SCOPED_TRACE(asQueried ? "as the query gives them" : "of another form");
            Listing listing;
            std::vector<Json> given = rowsOf();
            if (asQueried)
                for (Json &row : given) row = queried(row);
            auto in = listing.input(std::move(given), memory);
            // With sync off the load goes straight to the merge of the local rows. This makes its
            // result comparable with `mergeLocalRows`, which gets the same input in the other
            // round.
            in.cloudSyncEnabled = false;
            const std::vector<Json> rows = taking ? rozi::test::runTask(owned_topic_sessions::loadOwnedTopicSessions(std::move(in))).rows
                                                  : owned_topic_sessions::mergeLocalRows(in);
            std::vector<std::string> shown;
            for (const Json &row : rows) {
                shown.push_back(row.value("firestore_id", std::string()) + ":" + row.value("title", std::string()));
                EXPECT_FALSE(row.contains("transcript")) << row.dump();
            }
            // Session "a" sorts by its last copy's February date, after "b" in March. "c" and "d"
            // have no date and keep the order of their first copies, positions 2 and 3, although
            // the copy of "c" that is shown stood at the very end. The team row and "f", filed
            // under topic 9, are gone.
            EXPECT_EQ(shown, (std::vector<std::string>{"b:local", "a:second copy", "c:later undated copy", "d:local"}));
        }
    }
}

// The topic's query against a database of the store's columns: the user's own rows of the topic,
// each with its listed columns, in the order the database itself gives by date, newest first
// (repeated dates in the table's order, missing ones last, a blob before all text).
TEST(OwnedTopicSessionList, TheTopicsQueryGivesItsRowsInTheDatabasesOrderOfDates) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The table has the two full texts `transcript` and `cleaned_transcript`, but no
    // `has_transcript` or `has_cleaned_transcript`. Those two listed columns must be worked out by
    // the query.
    db.exec("CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, date TEXT, duration INTEGER, "
            "transcript TEXT, title TEXT, device_id TEXT, audio_file_path TEXT, cleaned_at TEXT, topic_id INTEGER, "
            "topic_firestore_id TEXT, topic_org_id TEXT, session_type TEXT, has_modern_chat INTEGER, needs_icloud_upload INTEGER, "
            "icloud_audio_key TEXT, custom_session_type_id TEXT, cleaned_transcript TEXT, user_todos TEXT)");
    db.exec("CREATE INDEX idx_sessions_topic_id ON sessions(topic_id)");
    // SQLite compares these as text, not as times. "2026-03-01T10:00:00.000" is longer than
    // "2026-03-01T10:00:00" and so sorts before it in descending order, though both name the same
    // moment. The first and third entries are equal, which tests the order of ties.
    const char *const dates[] = {"2026-03-01T10:00:00", "2026-01-01T10:00:00", "2026-03-01T10:00:00", "", "2025-12-31T23:59:59.999Z",
                                 "2026-03-01T10:00:00.000", "2026-02-01 09:00:00"};
    SQLite::Statement insert(db, "INSERT INTO sessions(user_id, date, duration, transcript, title, topic_id, topic_org_id, user_todos) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // The different divisors spread the cases over the rows independently. Of 60 rows, 5 belong to
    // grace, 9 to topic 8 and 4 to a team; row 38 counts twice, so 17 drop out and 43 are left to
    // list.
    for (int i = 0; i < 60; ++i) {
        // `reset` keeps the values bound for the row before. That is why the branches below bind
        // null explicitly: without it a row meant to have no date, transcript or team would
        // inherit the last one.
        insert.reset();
        insert.bind(1, i % 11 == 5 ? "grace" : "ada");
        if (i % 9 == 4) insert.bind(2);  // no date
        else if (i % 13 == 7) insert.bind(2, static_cast<const void *>("\x01\x02"), 2);  // a blob
        else insert.bind(2, dates[i % std::size(dates)]);
        // The duration repeats the loop index, so the check further down can tell from the row
        // itself whether a transcript was stored: odd durations have one.
        insert.bind(3, i);
        if (i % 2) insert.bind(4, "Speaker 1: hello");
        else insert.bind(4);
        insert.bind(5, "session " + std::to_string(i));
        insert.bind(6, i % 7 == 3 ? 8 : 7);
        if (i % 17 == 2) insert.bind(7, "org");
        else insert.bind(7);
        insert.bind(8, "[]");
        insert.exec();
    }
    std::vector<qint64> want;
    // The expected order comes from the database's own `ORDER BY`, so the test holds no second
    // copy of the sorting rules. In descending order SQLite puts blobs before text and nulls at
    // the end.
    SQLite::Statement own(db, "SELECT id FROM sessions WHERE topic_org_id IS NULL AND topic_id = 7 AND user_id = 'ada' ORDER BY date DESC");
    while (own.executeStep()) want.push_back(own.getColumn(0).getInt64());
    ASSERT_GT(want.size(), 30u);

    const std::vector<Json> rows = owned_topic_sessions::queryOwnedTopicSessionList(db, QStringLiteral("ada"), 7);
    std::vector<qint64> got;
    for (const Json &row : rows) {
        got.push_back(row["id"].get<qint64>());
        ASSERT_EQ(row.size(), 20u) << row.dump();
        // `queried` rebuilds the row in the listed order, and equality of ordered objects depends
        // on that order. A column that is swapped, renamed or absent fails here even when the
        // count of 20 is right.
        EXPECT_EQ(row, queried(row)) << "the listed columns, in their order";
        // The value must be the number 1 or 0: a JSON boolean does not equal a JSON number, so
        // `true` would fail.
        EXPECT_EQ(row["has_transcript"], Json(row["duration"].get<int>() % 2)) << row.dump();
        EXPECT_EQ(row["user_todos"], Json("[]"));
        EXPECT_EQ(row["topic_org_id"], Json());
    }
    EXPECT_EQ(got, want);
}

// Each round takes away one of the two conditions for fetching: first the sync setting with the
// cloud id still there, then the cloud id with sync on. Neither counts as a failure, but
// `complete` stays false because no server listing was read.
TEST(OwnedTopicSessionList, WithoutCloudSyncOrACloudIdOnlyTheLocalRowsAreListed) {
    for (const bool sync : {false, true}) {
        Listing listing;
        auto in = listing.input({local(1, "", "2026-01-01T10:00:00")});
        in.cloudSyncEnabled = sync;
        if (sync) in.firestoreId.reset();
        const owned_topic_sessions::Rows rows = rozi::test::runTask(owned_topic_sessions::loadOwnedTopicSessions(std::move(in)));
        EXPECT_EQ(rows.rows.size(), 1u);
        EXPECT_FALSE(rows.complete);
        EXPECT_FALSE(rows.loadFailed);
        EXPECT_TRUE(listing.deliveries.empty()) << "no pages, no deliveries";
        EXPECT_TRUE(listing.cursorsAsked.empty());
    }
}

}  // namespace

namespace {

TEST(OwnedTopicSessionList, TheControllerMarksAMissingDatabaseAndDropsAnotherAccountsListing) {
    struct State {
        QString uid = QStringLiteral("ada");
        int calls = 0;
    };
    // The state is shared because the script is moved into the controller. The test and the
    // callbacks keep hold of the same account and counter after that.
    auto state = std::make_shared<State>();
    TopicControllerTwin::Script e;
    e.currentUid = [state] { return state->uid; };
    e.cloudSyncEnabled = [] { return true; };
    // The database never opens; the account changes while it is awaited the second time.
    e.database = [state]() -> QCoro::Task<SQLite::Database *> {
        // The count reaches 2 during the second load, so the first one runs under ada throughout.
        // In the second, the account is ada when the load starts and eve when the database answer
        // comes back.
        if (++state->calls == 2) state->uid = QStringLiteral("eve");
        co_return nullptr;
    };
    e.callFunction = [](QString, firebase::Value) -> QCoro::Task<firebase::Value> {
        co_return firebase::Value(firebase::Map{{QStringLiteral("sessions"), firebase::Value(firebase::Array{})},
                                                {QStringLiteral("nextCursor"), firebase::Value()}});
    };
    TopicController topics(std::move(e));
    // Both flags are true here: one tells that the local rows could not be read, the other that
    // the server's listing, an empty page with a null cursor, was read to its end.
    const owned_topic_sessions::Rows failed = rozi::test::runTask(topics.getOwnedTopicSessions(QStringLiteral("T7"), 7));
    EXPECT_TRUE(failed.loadFailed) << "the local rows could not be read";
    EXPECT_TRUE(failed.complete) << "the cloud listing still came in";
    std::vector<std::vector<nlohmann::ordered_json>> delivered;
    const owned_topic_sessions::Rows dropped = rozi::test::runTask(
        topics.getOwnedTopicSessions(QStringLiteral("T7"), 7, [&](std::vector<nlohmann::ordered_json> rows, bool) { delivered.push_back(rows); }));
    // A load overtaken by a change of account gives an empty result and makes no report, so the
    // caller's screen gets no rows of the former user.
    EXPECT_FALSE(dropped.complete);
    EXPECT_TRUE(dropped.rows.empty());
    EXPECT_TRUE(delivered.empty()) << "nothing of the old account's listing is shown";
}


TEST(OwnedTopicSessionList, ASignOutOrAnotherAccountBetweenPagesAsksForNoFurtherPage) {
    for (const char *next : {"", "eve"}) {
        struct State {
            QString uid = QStringLiteral("ada");
            QString next;
            std::vector<firebase::Value> asked;
        };
        auto state = std::make_shared<State>();
        state->next = QString::fromLatin1(next);
        TopicControllerTwin::Script e;
        e.currentUid = [state] { return state->uid; };
        e.cloudSyncEnabled = [] { return true; };
        // The first page names a next one; the account changes while it is on its way.
        e.callFunction = [state](QString, firebase::Value data) -> QCoro::Task<firebase::Value> {
            state->asked.push_back(data);
            // The account changes inside the call, before its answer is returned, so the load gets
            // a good page that belongs to a user who is no longer signed in. It has to compare the
            // account again after the wait.
            state->uid = state->next;
            firebase::Map row{{QStringLiteral("sessionId"), firebase::Value(QStringLiteral("s1"))},
                              {QStringLiteral("startTime"), firebase::Value(QStringLiteral("2026-01-01T10:00:00Z"))}};
            // The page has a row and names a next cursor, so a load that skipped the comparison
            // would be caught twice: by a second recorded request and by a delivered row.
            co_return firebase::Value(firebase::Map{{QStringLiteral("sessions"), firebase::Value(firebase::Array{firebase::Value(row)})},
                                                    {QStringLiteral("nextCursor"), firebase::Value(QStringLiteral("c1"))}});
        };
        TopicController topics(std::move(e));
        int delivered = 0;
        const owned_topic_sessions::Rows rows = rozi::test::runTask(
            topics.getOwnedTopicSessions(QStringLiteral("T7"), std::nullopt, [&](std::vector<nlohmann::ordered_json>, bool) { ++delivered; }));
        EXPECT_EQ(state->asked.size(), 1u) << "no page of ada's listing is asked for as " << (*next ? next : "nobody");
        EXPECT_TRUE(rows.rows.empty());
        EXPECT_FALSE(rows.complete);
        EXPECT_EQ(delivered, 0);
    }
}

// The bounded list: cloud rows, then local rows, one row per session, at most `limit`.
owned_topic_sessions::CloudSessionRow cloudDoc(const char *id, const char *date, std::optional<Json> todos = std::nullopt,
                                               Json extra = Json::object()) {
    // These rows already use the local column names `firestore_id` and `date`, unlike the page
    // rows with `sessionId` and `startTime`. The to-dos travel beside the row, where `nullopt`
    // means that the cloud copy has no list.
    owned_topic_sessions::CloudSessionRow row;
    row.row = Json{{"id", id}, {"firestore_id", id}, {"user_id", "ada"}, {"date", date}, {"title", std::string("cloud ") + id},
                   {"recap", "cloud recap"}, {"topic_id", 7}};
    for (auto it = extra.begin(); it != extra.end(); ++it) row.row[it.key()] = it.value();
    row.todos = std::move(todos);
    return row;
}

owned_topic_sessions::BoundedInput bounded(int limit) {
    owned_topic_sessions::BoundedInput in;
    in.limit = limit;
    in.topicId = 7;
    in.firestoreId = QStringLiteral("T7");
    in.fromServer = true;
    in.mergeTodoState = todos;
    return in;
}

TEST(BoundedTopicSessionList, JoinsBothSourcesOncePerSessionNewestFirstWithinTheLimit) {
    // Six sessions compete for three places. The team row of 6 January is left out first, then
    // come c1 (5 January), local 2 (4 January) and c2 (3 January); local 3 and 4 fall past the
    // limit.
    owned_topic_sessions::BoundedInput in = bounded(3);
    in.cloudRows = {cloudDoc("c1", "2026-01-05T10:00:00.000"), cloudDoc("c2", "2026-01-03T10:00:00.000"),
                    cloudDoc("team", "2026-01-06T10:00:00.000", std::nullopt, Json{{"topic_org_id", "o1"}})};
    in.localRows = {local(1, "c1", "2026-01-05T10:00:00.000"), local(2, "", "2026-01-04T10:00:00.000"),
                    local(3, "", "2026-01-02T10:00:00.000"), local(4, "", "2026-01-01T10:00:00.000")};
    const std::vector<Json> rows = owned_topic_sessions::mergeBoundedTopicSessions(in);
    ASSERT_EQ(rows.size(), 3u) << "never more than the limit, also when both sources together hold more";
    EXPECT_EQ(rows[0]["id"], 1) << "the two copies of c1 are one row with its local id";
    EXPECT_EQ(rows[0]["recap"], "cloud recap") << "the cloud copy's recap fills the local row";
    EXPECT_EQ(rows[1]["id"], 2);
    EXPECT_EQ(rows[2]["id"], "c2");
    for (const Json &row : rows) EXPECT_NE(row["id"], "team") << "a team topic's session never appears";

    // A session this device moved elsewhere is left out.
    in.memorySessions = {Json{{"id", 2}, {"firestore_id", ""}, {"topic_id", 9}}};
    const std::vector<Json> moved = owned_topic_sessions::mergeBoundedTopicSessions(in);
    // Still three rows: the moved session is taken out before the limit is applied, so local 3
    // moves up into the free place. Cutting to three first would leave two.
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[1]["id"], "c2");
    EXPECT_EQ(moved[2]["id"], 3);
}

TEST(BoundedTopicSessionList, ToDosFollowTheServerUnlessClearedHereOrTheAnswerCameFromTheCache) {
    const Json cloudList = Json::array({Json{{"id", "t1"}, {"text", "from the cloud"}}});
    const Json localList = Json::array({Json{{"id", "t2"}, {"text", "from here"}}});
    struct Case {
        const char *name;
        std::optional<Json> cloud;
        Json local;  // null: no local list
        bool fromServer;
        Json want;  // null: no user_todos key
    };
    // The cases turn on `fromServer`. A server answer replaces a local list that has entries but
    // not an emptied one; a cached answer may be older than the local list, so it is used only
    // where there is no local list.
    const Case cases[] = {
        {"server list wins", cloudList, localList, true, cloudList},
        {"a list cleared here stays cleared", cloudList, Json::array(), true, Json::array()},
        {"a cached answer keeps the local list", cloudList, localList, false, localList},
        {"a cached answer without a local list gives the cloud's", cloudList, nullptr, false, cloudList},
        {"no list anywhere", std::nullopt, nullptr, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        owned_topic_sessions::BoundedInput in = bounded(5);
        in.fromServer = c.fromServer;
        in.cloudRows = {cloudDoc("c1", "2026-01-05T10:00:00.000", c.cloud)};
        in.localRows = {local(1, "c1", "2026-01-05T10:00:00.000", c.local)};
        const std::vector<Json> rows = owned_topic_sessions::mergeBoundedTopicSessions(in);
        ASSERT_EQ(rows.size(), 1u);
        // A null `want` asks for the key to be absent, not for a null value. In the other cases
        // the local list went in as stored text and must come out as a JSON array, or the
        // comparison fails.
        if (c.want.is_null()) EXPECT_FALSE(rows[0].contains("user_todos")) << rows[0].dump();
        else EXPECT_EQ(rows[0]["user_todos"], c.want);
    }
}

}  // namespace
