// Session search: literal matching of the query's own wildcard characters, the bounded scan of
// long bodies, chat-message hits and the merge with the in-memory list.
#include "session_history_fixture.h"

#include "features/history/session_list_data.h"
#include "features/history/session_search_index.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using session_list_data::searchSessionsForList;

namespace {

qint64 insertSession(SQLite::Database &db, const std::string &uid, const std::string &title, const std::string &recap,
                     const std::string &date = "2024-01-01T10:00:00", const std::string &conversations = "") {
    SQLite::Statement q(db, "INSERT INTO sessions(user_id, firestore_id, date, duration, title, recap, conversations, transcript) "
                            "VALUES (?, ?, ?, 10, ?, ?, ?, 't')");
    q.bind(1, uid);
    q.bind(2, "cloud-" + title);
    q.bind(3, date);
    q.bind(4, title);
    q.bind(5, recap);
    q.bind(6, conversations);
    q.exec();
    return db.getLastInsertRowid();
}

std::vector<std::string> titles(const std::vector<session_list_data::SessionSearchResult> &hits) {
    std::vector<std::string> t;
    for (const auto &h : hits) t.push_back(h.session.value("title", ""));
    std::sort(t.begin(), t.end());
    return t;
}

struct NeedleCase {
    const char *name;
    const char *query;
    std::vector<std::string> expected;  // titles, sorted
};

// Recaps of the fixture: each title names its recap.
const std::pair<const char *, const char *> kRecaps[] = {
    {"percent", "growth of 50% this quarter"},
    {"five-hundred", "sold 500 units"},
    {"underscore", "see a_b for details"},
    {"axb", "see axb for details"},
    {"backslash", "path C:\\temp\\x"},
    {"quote", "it's the O'Brien deal"},
    {"accents", "Réunion à Zürich"},
    {"plain", "weekly sync about budgets"},
};

const NeedleCase kNeedles[] = {
    {"percent_is_literal", "50%", {"percent"}},
    {"underscore_is_literal", "a_b", {"underscore"}},
    {"backslash_is_literal", "\\temp", {"backslash"}},
    {"quote", "o'brien", {"quote"}},
    {"non_ascii", "zürich", {"accents"}},
    {"one_character", "%", {"percent"}},
    {"two_characters", "50", {"five-hundred", "percent"}},
    {"three_characters_case_folded", "SEE", {"axb", "underscore"}},
    {"six_characters", "budget", {"plain"}},
    {"only_spaces", "   ", {}},
    {"no_match", "nothing here", {}},
};

class SessionHistorySearchNeedles : public ::testing::TestWithParam<NeedleCase> {};

}  // namespace

TEST_P(SessionHistorySearchNeedles, MatchesExactlyTheRowsHoldingTheTextLiterally) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    for (const auto &[title, recap] : kRecaps) insertSession(store.database(), "u1", title, recap);
    insertSession(store.database(), "u2", "other user", "growth of 50% this quarter");
    const auto hits = searchSessionsForList(store.database(), "u1", QString::fromUtf8(GetParam().query), {}, true, 20);
    EXPECT_EQ(titles(hits), GetParam().expected);
    for (const auto &h : hits) EXPECT_FALSE(h.session.contains("recap"));
}

INSTANTIATE_TEST_SUITE_P(SessionHistory, SessionHistorySearchNeedles, ::testing::ValuesIn(kNeedles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionHistorySearch, DeepRecapHitIsPlacedByTheWindowedScan) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    // "needle" starts at character 100 000 of a 120 000-character recap.
    std::string recap(120000, 'x');
    recap.replace(99999, 6, "needle");
    insertSession(store.database(), "u1", "deep", recap);
    const auto hits = searchSessionsForList(store.database(), "u1", "needle", {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "recap");
    const QString expected = "..." + QString(80, u'x') + "needle" + QString(74, u'x') + "...";
    EXPECT_EQ(hits[0].matchedExcerpt, expected);

    const auto match = session_list_data::loadBoundedBodySearchMatch(store.database(), "recap", std::nullopt, "needle",
                                                                     hits[0].session["id"].get<qint64>(), 120000, "u1");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->offset, 100000);
    // Another user's id never reads the row.
    EXPECT_FALSE(session_list_data::loadBoundedBodySearchMatch(store.database(), "recap", std::nullopt, "needle",
                                                              hits[0].session["id"].get<qint64>(), 120000, "u2"));
}

TEST(SessionHistorySearch, WindowBoundariesFindMatchesAcrossAndAfterTheFirstWindow) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    std::string across(140000, 'x'), after(140000, 'x');
    across.replace(65535, 6, "needle");  // starts at character 65 536
    after.replace(65536, 6, "needle");   // starts at character 65 537
    const qint64 a = insertSession(store.database(), "u1", "across", across);
    const qint64 b = insertSession(store.database(), "u1", "after", after);
    for (auto [id, offset] : {std::pair{a, 65536LL}, std::pair{b, 65537LL}}) {
        const auto m = session_list_data::loadBoundedBodySearchMatch(store.database(), "recap", std::nullopt, "needle", id, 140000, "u1");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->offset, offset);
    }
}

TEST(SessionHistorySearch, ChatMessageHitReadsItsExcerptFromTheMessage) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    db.exec("CREATE TABLE session_chat_messages (user_id TEXT, session_local_id INTEGER, id TEXT, text TEXT, "
            "PRIMARY KEY (user_id, session_local_id, id))");
    const qint64 id = insertSession(db, "u1", "chatty", "nothing", "2024-01-01T10:00:00", "Q: hi\nA: hello");
    SQLite::Statement q(db, "INSERT INTO session_chat_messages VALUES ('u1', ?, ?, ?)");
    for (auto [mid, text] : {std::pair{"m1", "first message"}, std::pair{"m2", "the budget is approved"}}) {
        q.reset();
        q.bind(1, static_cast<int64_t>(id));
        q.bind(2, mid);
        q.bind(3, text);
        q.exec();
    }
    const auto hits = searchSessionsForList(db, "u1", "budget", {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "conversations");
    EXPECT_EQ(hits[0].matchedExcerpt, "the budget is approved");
}

TEST(SessionHistorySearch, StoreMergesInMemoryTitleMatchesWithBodyHits) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    insertSession(store.database(), "u1", "Roadmap review with the team", "plans", "2024-01-02T10:00:00");
    insertSession(store.database(), "u1", "Standup", "we discussed the roadmap in depth", "2024-01-03T10:00:00");
    runTask(store.loadSessions());
    const auto hits = runTask(store.searchSessions("roadmap"));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].matchedField, "title");
    EXPECT_EQ(hits[0].matchedExcerpt, "Roadmap review with the team");
    EXPECT_EQ(hits[1].matchedField, "recap");
    EXPECT_EQ(hits[1].session["title"], "Standup");
    // Signed out: nothing from the database.
    f.account->uid.clear();
    EXPECT_TRUE(runTask(store.searchSessions("depth")).empty());
}

TEST(SessionHistorySearch, TrigramIndexOnlyNarrowsResultsStayEqual) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    db.exec("CREATE TABLE IF NOT EXISTS session_chat_messages (user_id TEXT, session_local_id INTEGER, id TEXT, text TEXT, "
            "PRIMARY KEY (user_id, session_local_id, id))");
    ASSERT_TRUE(session_search_index::ensure(db));
    for (const auto &[title, recap] : kRecaps) insertSession(db, "u1", title, recap);
    const qint64 chatty = insertSession(db, "u1", "chatty", "nothing", "2024-02-01T10:00:00", "Q: hi\nA: hello");
    db.exec("INSERT INTO session_chat_messages VALUES ('u1', " + std::to_string(chatty) + ", 'm1', 'Quarterly BUDGET 50% review')");
    insertSession(db, "u2", "other user", "growth of 50% this quarter");
    while (!session_search_index::fillBatch(db, 3)) {
    }
    ASSERT_TRUE(session_search_index::isComplete(db));
    // Rows written after the fill reach the index through its triggers.
    insertSession(db, "u1", "late arrival", "a zürich budget");
    db.exec("UPDATE sessions SET recap = 'renamed 50% plan' WHERE title = 'plain'");
    db.exec("DELETE FROM sessions WHERE title = 'axb'");

    const char *needles[] = {"5", "50", "50%", "budget", "a_b", "\\temp", "o'brien", "zürich", "ZÜRICH", "rÉu", "quarterly",
                             "%", "_", "\"", "renamed 50%", "weekly"};
    for (const char *needle : needles) {
        const auto plain = searchSessionsForList(db, "u1", QString::fromUtf8(needle), {}, true, 50, false);
        const auto narrowed = searchSessionsForList(db, "u1", QString::fromUtf8(needle), {}, true, 50, true);
        ASSERT_EQ(plain.size(), narrowed.size()) << needle;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(plain[i].session, narrowed[i].session) << needle;
            EXPECT_EQ(plain[i].matchedField, narrowed[i].matchedField) << needle;
            EXPECT_EQ(plain[i].matchedExcerpt, narrowed[i].matchedExcerpt) << needle;
        }
    }
    EXPECT_EQ(titles(searchSessionsForList(db, "u1", "budget", {}, true, 50, true)),
              (std::vector<std::string>{"chatty", "late arrival"}));
}
