// Session search: literal matching of the query's own wildcard characters, the bounded scan of
// long bodies, chat-message hits and the merge with the in-memory list.
#include "session_history_fixture.h"

#include "features/history/session_list_data.h"
#include "features/history/session_search_index.h"

#include <QCoreApplication>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using session_list_data::searchSessionsForList;

namespace {

// Returns the new row's id, which tests pass on to the bounded scan or to later updates. The cloud
// id is derived from the title, so titles should differ within one user. Each row gets the
// transcript 't', which makes has_transcript true but also makes the needle "t" match every
// untouched row. Rows left on the default date tie with each other, so a test that checks rank has
// to pass dates.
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

// Sorts by bytes, so capitals come before small letters and the rank of the hits is lost. Expected
// lists must be written in that same order, and a test about ranking has to look at hits[i] as
// well.
std::vector<std::string> titles(const std::vector<session_list_data::SessionSearchResult> &hits) {
    std::vector<std::string> t;
    for (const auto &h : hits) t.push_back(h.session.value("title", ""));
    std::sort(t.begin(), t.end());
    return t;
}

// One query and the complete set of titles it may return. The name becomes the suffix of the
// generated test name, so it must be unique and hold only letters, digits and underscores.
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
    {"capitals", "Protokoll: Übergabe École Москве Αθήνα"},
    {"plain", "weekly sync about budgets"},
};

// Each wildcard case has a decoy among the recaps. If '_' kept its LIKE meaning, "a_b" would also
// return "axb"; if '%' did, "50%" would also return "five-hundred" through "500 units", and "%"
// alone would return all nine rows. The one- and two-character queries are shorter than a trigram,
// so a trigram lookup can't answer them. "budget" finds "budgets", so a match may end inside a
// word, and "übergabe ÉCOLE" is matched as one piece of text, space included.
const NeedleCase kNeedles[] = {
    {"percent_is_literal", "50%", {"percent"}},
    {"underscore_is_literal", "a_b", {"underscore"}},
    {"backslash_is_literal", "\\temp", {"backslash"}},
    {"quote", "o'brien", {"quote"}},
    {"non_ascii", "zürich", {"accents"}},
    {"non_ascii_capitals_in_the_query", "ZÜRICH", {"accents"}},
    {"capitals_outside_ascii_typed_as_stored", "Übergabe", {"capitals"}},
    {"capitals_outside_ascii_in_another_case", "übergabe ÉCOLE", {"capitals"}},
    {"cyrillic_as_stored", "Москве", {"capitals"}},
    {"cyrillic_in_capitals", "МОСКВЕ", {"capitals"}},
    {"greek_as_stored", "Αθήνα", {"capitals"}},
    {"greek_in_lower_case", "αθήνα", {"capitals"}},
    {"two_characters_outside_ascii", "Üb", {"capitals"}},
    {"one_character", "%", {"percent"}},
    {"two_characters", "50", {"five-hundred", "percent"}},
    {"three_characters_case_folded", "SEE", {"axb", "underscore"}},
    {"six_characters", "budget", {"plain"}},
    {"only_spaces", "   ", {}},
    {"no_match", "nothing here", {}},
};

// Carries only the parameter. The StoreFixture is a local of the test body, so each case opens its
// own store.
class SessionHistorySearchNeedles : public ::testing::TestWithParam<NeedleCase> {};

// The rows whose indexed transcript holds `needle`'s trigrams.
int transcriptIndexHits(SQLite::Database &db, const QString &needle) {
    // Asks the index table directly, without the search code, so it shows what is really indexed
    // even when a scan would find the text anyway. It does not filter by user.
    SQLite::Statement q(db, "SELECT count(*) FROM sessions_transcript_search_fts WHERE sessions_transcript_search_fts MATCH ?");
    // The optional is dereferenced unchecked, so the needle must be one that has a match
    // expression, hence at least three characters long. The callers pass "numbat" and "wombat".
    q.bind(1, *session_search_index::matchExpression(needle));
    // count(*) without GROUP BY yields one row even when nothing matches, so the result of the
    // step needs no check.
    q.executeStep();
    return q.getColumn(0).getInt();
}

}  // namespace

// Runs one needle against all nine recaps. The limit of 20 is above the number of rows, so a
// missing title means a failed match and not a cut list.
TEST_P(SessionHistorySearchNeedles, MatchesExactlyTheRowsHoldingTheTextLiterally) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    for (const auto &[title, recap] : kRecaps) insertSession(store.database(), "u1", title, recap);
    // Same recap as "percent" but another user: the cases "50%", "%" and "50" would gain an extra
    // title if the user filter were lost.
    insertSession(store.database(), "u2", "other user", "growth of 50% this quarter");
    const auto hits = searchSessionsForList(store.database(), "u1", QString::fromUtf8(GetParam().query), {}, true, 20);
    EXPECT_EQ(titles(hits), GetParam().expected);
    // The recap is what matched, yet the entry must not carry the full text; callers get only the
    // excerpt.
    for (const auto &h : hits) EXPECT_FALSE(h.session.contains("recap"));
}

// Names each case by its own name instead of its index, so a failure reads as, for example,
// "underscore_is_literal".
INSTANTIATE_TEST_SUITE_P(SessionHistory, SessionHistorySearchNeedles, ::testing::ValuesIn(kNeedles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionHistorySearch, DeepRecapHitIsPlacedByTheWindowedScan) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    // "needle" starts at character 100 000 of a 120 000-character recap.
    std::string recap(120000, 'x');
    // The index counts from 0, so 99999 is character 100 000. Six characters replace six, which
    // keeps the length at 120 000.
    recap.replace(99999, 6, "needle");
    insertSession(store.database(), "u1", "deep", recap);
    const auto hits = searchSessionsForList(store.database(), "u1", "needle", {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "recap");
    // The excerpt is 160 characters wide without the dots: 80 before the match, the 6 of the
    // needle and 74 after it. Both ends are cut, so both get dots.
    const QString expected = "..." + QString(80, u'x') + "needle" + QString(74, u'x') + "...";
    EXPECT_EQ(hits[0].matchedExcerpt, expected);

    // Calls the scan directly to see the offset, which a search hit does not show. The number
    // passed before the user is the length of the recap.
    const auto match = session_list_data::loadBoundedBodySearchMatch(store.database(), "recap", std::nullopt, "needle",
                                                                     hits[0].session["id"].get<qint64>(), 120000, "u1");
    ASSERT_TRUE(match);
    // Offsets count from 1, so index 99999 is reported as 100000.
    EXPECT_EQ(match->offset, 100000);
    // Another user's id never reads the row.
    EXPECT_FALSE(session_list_data::loadBoundedBodySearchMatch(store.database(), "recap", std::nullopt, "needle",
                                                              hits[0].session["id"].get<qint64>(), 120000, "u2"));
}

// Puts the needle on both sides of character 65 536. In the first row only its "n" lies within the
// first 65 536 characters and "eedle" follows, so windows that met there without overlapping would
// each see a part and miss it. In the second row the whole needle lies beyond, which catches an
// offset that is one off when a later window finds the match.
TEST(SessionHistorySearch, WindowBoundariesFindMatchesAcrossAndAfterTheFirstWindow) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    std::string across(140000, 'x'), after(140000, 'x');
    across.replace(65535, 6, "needle");  // starts at character 65 536
    after.replace(65536, 6, "needle");   // starts at character 65 537
    const qint64 a = insertSession(store.database(), "u1", "across", across);
    const qint64 b = insertSession(store.database(), "u1", "after", after);
    // The expected offsets are the string indexes plus one: 65535 gives 65536 and 65536 gives
    // 65537.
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
    // The test creates the table itself. Without IF NOT EXISTS the statement throws if the table
    // is already there.
    db.exec("CREATE TABLE session_chat_messages (user_id TEXT, session_local_id INTEGER, id TEXT, text TEXT, "
            "PRIMARY KEY (user_id, session_local_id, id))");
    // The conversations text has no "budget" in it, nor do the title and recap, so the hit can
    // only come from the message rows.
    const qint64 id = insertSession(db, "u1", "chatty", "nothing", "2024-01-01T10:00:00", "Q: hi\nA: hello");
    SQLite::Statement q(db, "INSERT INTO session_chat_messages VALUES ('u1', ?, ?, ?)");
    for (auto [mid, text] : {std::pair{"m1", "first message"}, std::pair{"m2", "the budget is approved"}}) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. On
        // the first pass the reset changes nothing.
        q.reset();
        // qint64 is long long while int64_t is plain long on some platforms; the cast picks the
        // matching bind overload there and avoids an ambiguous call.
        q.bind(1, static_cast<int64_t>(id));
        q.bind(2, mid);
        q.bind(3, text);
        q.exec();
    }
    const auto hits = searchSessionsForList(db, "u1", "budget", {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    // A message hit is reported under "conversations", though its text comes from the message
    // table. The message is short, so the excerpt is all of it, without dots.
    EXPECT_EQ(hits[0].matchedField, "conversations");
    EXPECT_EQ(hits[0].matchedExcerpt, "the budget is approved");
}

// A hit's session is a list entry like the list's own: the query's match columns stay out of it,
// a known custom type gets its name, and a body hit is placed in the body.
TEST(SessionHistorySearch, AHitsSessionIsAListEntryWithoutTheMatchColumns) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    const qint64 titled = insertSession(db, "u1", "budget review", "nothing", "2024-01-02T10:00:00");
    const qint64 recapped = insertSession(db, "u1", "weekly", "the budget grew", "2024-01-01T10:00:00");
    // The stored id has spaces around it while the map passed to the search has the key "c1", so
    // the name "Retro" is found only if the id is trimmed first.
    db.exec("UPDATE sessions SET custom_session_type_id = ' c1 ' WHERE id = " + std::to_string(recapped));
    const auto hits = searchSessionsForList(db, "u1", "budget", {{"c1", "Retro"}}, true, 5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].matchedField, "title");
    EXPECT_EQ(hits[0].session["id"], titled);
    EXPECT_EQ(hits[1].matchedField, "recap");
    EXPECT_EQ(hits[1].session["id"], recapped);
    EXPECT_EQ(hits[1].matchedExcerpt, "the budget grew");
    EXPECT_EQ(hits[1].session["custom_session_type_name"], "Retro");
    for (const auto &hit : hits) {
        // rfind with position 0 tests for a prefix: it returns 0 only when the key begins with
        // "matched_", and npos otherwise.
        for (auto it = hit.session.begin(); it != hit.session.end(); ++it)
            EXPECT_NE(it.key().rfind("matched_", 0), 0u) << it.key();
        EXPECT_EQ(hit.session["has_transcript"], true);
        EXPECT_EQ(hit.session["firestore_id"], "cloud-" + hit.session["title"].get<std::string>());
    }
}

// Goes through the store instead of the free function. loadSessions has to run first, because it
// fills the in-memory list whose titles are matched.
TEST(SessionHistorySearch, StoreMergesInMemoryTitleMatchesWithBodyHits) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    insertSession(store.database(), "u1", "Roadmap review with the team", "plans", "2024-01-02T10:00:00");
    insertSession(store.database(), "u1", "Standup", "we discussed the roadmap in depth", "2024-01-03T10:00:00");
    runTask(store.loadSessions());
    const auto hits = runTask(store.searchSessions("roadmap"));
    // "Roadmap review" can be found both in the list and in the database, so a count of two also
    // shows that the merge keeps it once. It comes first although "Standup" is a day newer, as
    // title matches lead.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].matchedField, "title");
    EXPECT_EQ(hits[0].matchedExcerpt, "Roadmap review with the team");
    EXPECT_EQ(hits[1].matchedField, "recap");
    EXPECT_EQ(hits[1].session["title"], "Standup");
    // Signed out: nothing from the database.
    f.account->uid.clear();
    // "depth" stands in the recap of "Standup" and in no title, so the in-memory list can't supply
    // it, and the row is still stored. The result is empty because of the cleared user id alone.
    EXPECT_TRUE(runTask(store.searchSessions("depth")).empty());
}

// Title hits rank before body hits, newest first: when the titles fill the limit no body decides,
// and when they do not the body hits follow them, with or without the index.
TEST(SessionHistorySearch, TitleHitsComeFirstWhetherOrNotTheyFillTheLimit) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    // The index is created before the rows go in, and the loop below runs until fillBatch returns
    // true, which means nothing is left to fill.
    ASSERT_TRUE(session_search_index::ensure(db));
    insertSession(db, "u1", "ab title old", "nothing", "2024-01-01T10:00:00");
    insertSession(db, "u1", "plain newest", "ab in the body", "2024-05-01T10:00:00");
    // Matches in both title and body. It must appear once, as a title hit, ahead of the newer rows
    // that match only in the body.
    insertSession(db, "u1", "ab title mid", "ab in the body too", "2024-02-01T10:00:00");
    insertSession(db, "u1", "plain older", "ab again", "2024-03-01T10:00:00");
    insertSession(db, "u1", "AB title new", "nothing", "2024-04-01T10:00:00");
    // The newest match of all, but another user's. If it were counted before the user filter, it
    // would take a place within the limit.
    insertSession(db, "u2", "ab other user", "ab", "2024-06-01T10:00:00");
    while (!session_search_index::fillBatch(db, 10)) {
    }
    // This is the rank order, the three titles newest first and then the two bodies newest first,
    // and it is also the byte order that titles() produces. Because the two agree, any prefix of
    // the list can be compared directly. Changing a title or date here can break that agreement.
    const std::vector<std::string> all{"AB title new", "ab title mid", "ab title old", "plain newest", "plain older"};
    for (const char *needle : {"ab", "AB", "ab title"}) {
        for (int limit = 1; limit <= 6; ++limit) {
            // Limit 2 expects "AB title new" and "ab title mid". Limit 6 exceeds the five rows, so
            // the end is clamped to stay within the vector.
            std::vector<std::string> want(all.begin(), all.begin() + std::min<std::size_t>(limit, all.size()));
            // No body holds "ab title", so the answer stops at the three titles however high the
            // limit is.
            if (std::string_view(needle) == "ab title") want.resize(std::min<std::size_t>(limit, 3));
            // The last argument chooses between plain scanning and the index. "ab" is too short
            // for a trigram and "ab title" is not, so both kinds of needle run in both modes.
            for (const bool indexed : {false, true})
                EXPECT_EQ(titles(searchSessionsForList(db, "u1", needle, {}, true, limit, indexed)), want)
                    << needle << " limit " << limit << (indexed ? " indexed" : "");
        }
    }
    // titles() hides the order, so this checks it by position. Limit 4 leaves one place after
    // three titles, and it goes to the newest body hit, "plain newest".
    const auto hits = searchSessionsForList(db, "u1", "ab", {}, true, 4, false);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[2].matchedField, "title");
    EXPECT_EQ(hits[3].matchedField, "recap");
    EXPECT_EQ(hits[3].matchedExcerpt, "ab in the body");
}

// Runs each needle with and without the index and expects identical hits, since the index may only
// reduce the rows to check. The rows are changed between fill and search so that index entries
// which have gone out of date are covered too.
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
    // Folds SQLite's index does not make: Georgian capitals (Mtavruli), Cherokee small letters.
    insertSession(db, "u1", "scripts", "ᲗᲑᲘᲚᲘᲡᲘ ꮳꮃꭹ");
    // Twelve sessions are stored by now and a batch is 3, so the fill has to continue across
    // several calls.
    while (!session_search_index::fillBatch(db, 3)) {
    }
    ASSERT_TRUE(session_search_index::isComplete(db));
    // Rows written after the fill reach the index through its triggers.
    insertSession(db, "u1", "late arrival", "a zürich budget");
    // Moves "plain" from one set of needles to another: it must no longer answer "budget" or
    // "weekly", and must now answer "50%" and "renamed 50%".
    db.exec("UPDATE sessions SET recap = 'renamed 50% plan' WHERE title = 'plain'");
    db.exec("DELETE FROM sessions WHERE title = 'axb'");
    // A transcript rewritten after the fill, as a live session's is, many times over.
    for (const char *text : {"Speaker 1:\nthe", "Speaker 1:\nthe Übergabe", "Speaker 1:\nthe Übergabe of the numbat"})
        db.exec(std::string("UPDATE sessions SET transcript = '") + text + "' WHERE title = 'percent'");

    // Mixes needles shorter than a trigram, wildcards, a quote character, text that was renamed or
    // deleted above, and letters whose case differs from the stored one. "t" matches the
    // transcript that insertSession gives each row, so it tests a broad result.
    const char *needles[] = {"5", "50", "50%", "budget", "a_b", "\\temp", "o'brien", "zürich", "ZÜRICH", "rÉu", "quarterly",
                             "%", "_", "\"", "renamed 50%", "weekly", "ÜBERGABE", "москве", "ΑΘΉΝΑ", "école", "numbat", "t", "თბილისი", "ꮳꮃꭹ", "ᏣᎳᎩ"};
    // Compares by position, so the order must agree as well as the set. The size check returns
    // from the lambda only: it protects the indexing in the loop, and the remaining needles still
    // run.
    const auto same = [&](const char *needle) {
        const auto plain = searchSessionsForList(db, "u1", QString::fromUtf8(needle), {}, true, 50, false);
        const auto narrowed = searchSessionsForList(db, "u1", QString::fromUtf8(needle), {}, true, 50, true);
        ASSERT_EQ(plain.size(), narrowed.size()) << needle;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(plain[i].session, narrowed[i].session) << needle;
            EXPECT_EQ(plain[i].matchedField, narrowed[i].matchedField) << needle;
            EXPECT_EQ(plain[i].matchedExcerpt, narrowed[i].matchedExcerpt) << needle;
        }
    };
    for (const char *needle : needles) same(needle);
    // Equal results could both be empty or both be wrong, so a few needles are also checked
    // against fixed lists. Here "chatty" matches through "BUDGET" in its message and "late
    // arrival" through its recap, while "plain" has lost the word.
    EXPECT_EQ(titles(searchSessionsForList(db, "u1", "budget", {}, true, 50, true)),
              (std::vector<std::string>{"chatty", "late arrival"}));
    // "percent" matches only through its rewritten transcript, which must be found before the next
    // fill has indexed it.
    EXPECT_EQ(titles(searchSessionsForList(db, "u1", "übergabe", {}, true, 50, true)),
              (std::vector<std::string>{"capitals", "percent"}));
    // The stored text is in Georgian capitals and the first needle in ordinary letters, so the row
    // is lost if the index is trusted to fold case as the search does.
    for (const char *needle : {"თბილისი", "ꮳꮃꭹ"})
        EXPECT_EQ(titles(searchSessionsForList(db, "u1", QString::fromUtf8(needle), {}, true, 50, true)), std::vector<std::string>{"scripts"})
            << needle;
    // The next fill indexes the rewritten transcript again.
    while (!session_search_index::fillBatch(db, 3)) {
    }
    // An empty table means no rewritten transcript still waits for the index. The count after it
    // confirms that the last wording went in, not merely that the mark was removed.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM session_search_stale_transcripts").getInt(), 0);
    EXPECT_EQ(transcriptIndexHits(db, "numbat"), 1);
    // The same needles again, now that "percent" is answered from the refreshed index.
    for (const char *needle : needles) same(needle);
    // An FTS5 command written as an insert. It stores nothing, and if the index is inconsistent
    // the statement fails, exec throws and the test fails.
    db.exec("INSERT INTO sessions_transcript_search_fts(sessions_transcript_search_fts) VALUES ('integrity-check')");
}

// Capitals outside ASCII: the excerpt and offset come from the same fold as the match, in the
// title, in a long body's later window and in a chat message.
TEST(SessionHistorySearch, CapitalsOutsideAsciiArePlacedInTitlesBodiesAndChat) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    db.exec("CREATE TABLE IF NOT EXISTS session_chat_messages (user_id TEXT, session_local_id INTEGER, id TEXT, text TEXT, "
            "PRIMARY KEY (user_id, session_local_id, id))");
    insertSession(db, "u1", "Übergabe in МОСКВЕ", "nothing", "2024-01-03T10:00:00");
    // "ΑΘΉΝΑ" starts at character 100 000 of the recap, past the first window.
    QString recap(120000, u'x');
    // Done on a QString so that positions count characters: five Greek letters replace five x's
    // and the length stays 120 000. In UTF-8 each of these letters takes two bytes.
    recap.replace(99999, 5, QStringLiteral("ΑΘΉΝΑ"));
    const qint64 deep = insertSession(db, "u1", "deep", recap.toStdString(), "2024-01-02T10:00:00");
    const qint64 chatty = insertSession(db, "u1", "chatty", "nothing", "2024-01-01T10:00:00", "Q: hi");
    db.exec("INSERT INTO session_chat_messages VALUES ('u1', " + std::to_string(chatty) + ", 'm1', 'Treffen an der ÉCOLE')");

    auto hits = searchSessionsForList(db, "u1", QStringLiteral("москве"), {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "title");
    EXPECT_EQ(hits[0].matchedExcerpt, QStringLiteral("Übergabe in МОСКВЕ"));

    hits = searchSessionsForList(db, "u1", QStringLiteral("αθήνα"), {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "recap");
    // The same 160-character width as for an ASCII needle, here 80 + 5 + 75. The excerpt shows the
    // stored capitals, not the query's small letters.
    EXPECT_EQ(hits[0].matchedExcerpt, "..." + QString(80, u'x') + QStringLiteral("ΑΘΉΝΑ") + QString(75, u'x') + "...");
    const auto match = session_list_data::loadBoundedBodySearchMatch(db, "recap", std::nullopt, QStringLiteral("αθήνα"), deep, 120000, "u1");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->offset, 100000);

    hits = searchSessionsForList(db, "u1", QStringLiteral("école"), {}, true, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "conversations");
    EXPECT_EQ(hits[0].matchedExcerpt, QStringLiteral("Treffen an der ÉCOLE"));
}

// A word said in the meeting is found in the stored flat transcript, after the other fields.
TEST(SessionHistorySearch, TheTranscriptIsSearchedAfterTheOtherFields) {
    StoreFixture f;
    f.account->uid = "u1";
    auto &store = f.open();
    auto &db = store.database();
    const qint64 said = insertSession(db, "u1", "standup", "short recap", "2024-01-02T10:00:00");
    const qint64 both = insertSession(db, "u1", "review", "the quokka plan", "2024-01-01T10:00:00");
    // 11 characters of heading, 70 000 of filler and 13 more put "Quokka" at character 70 025, so
    // a scan that read only the first 65 536 would miss it.
    std::string transcript = "Speaker 1:\n" + std::string(70000, 'y') + " we ship the Quokka release friday";
    // Both rows get the same transcript, so "review" matches in its recap and its transcript, and
    // the test can see which field is named.
    for (const qint64 id : {said, both}) {
        SQLite::Statement q(db, "UPDATE sessions SET transcript = ? WHERE id = ?");
        q.bind(1, transcript);
        q.bind(2, static_cast<int64_t>(id));
        q.exec();
    }
    const auto hits = searchSessionsForList(db, "u1", "quokka", {}, true, 5);
    ASSERT_EQ(hits.size(), 2u);
    // Both are body hits, so the newer one leads. The transcript comes last when naming the field
    // of a hit, but a transcript hit does not rank below a recap hit.
    EXPECT_EQ(hits[0].session["title"], "standup");
    EXPECT_EQ(hits[0].matchedField, "transcript");
    EXPECT_TRUE(hits[0].matchedExcerpt.contains(QStringLiteral("we ship the Quokka release friday")));
    EXPECT_TRUE(hits[0].matchedExcerpt.startsWith(QStringLiteral("...")));
    EXPECT_EQ(hits[1].session["title"], "review");
    EXPECT_EQ(hits[1].matchedField, "recap");  // a field before the transcript names the hit
    EXPECT_FALSE(hits[0].session.contains("transcript"));
}

// A file whose search index was built before transcripts were searched: the store's fill at open
// indexes the transcripts of the rows already there, and until it has, search scans them.
TEST(SessionHistorySearch, AnIndexFromBeforeTranscriptsWereSearchedGetsThemAtTheNextOpen) {
    StoreFixture f;
    f.account->uid = "u1";
    {
        auto &store = f.open();
        auto &db = store.database();
        const qint64 id = insertSession(db, "u1", "kickoff", "recap words");
        db.exec("UPDATE sessions SET transcript = 'Speaker 1:\nthe wombat budget' WHERE id = " + std::to_string(id));
        // Builds and fills today's index first; the statements below then take out the transcript
        // part to get the older state.
        ASSERT_TRUE(session_search_index::ensure(db));
        while (!session_search_index::fillBatch(db, 50)) {
        }
        // What the index held before: title, recap, minutes, conversations and chat, all filled.
        for (const char *trigger : {"insert", "delete", "update"})
            db.exec(std::string("DROP TRIGGER sessions_transcript_search_fts_") + trigger);
        // The triggers go first: if they still wrote to this table after it was dropped, later
        // changes to a session would fail.
        db.exec("DROP TABLE sessions_transcript_search_fts");
        db.exec("DROP TABLE session_search_stale_transcripts");
        // Without this row the transcripts no longer count as filled, which is what gives the next
        // open something to do.
        db.exec("DELETE FROM session_search_index_state WHERE name = 'transcripts'");
        // Closes the store so that the next open starts from the file. The references taken in
        // this block end with it.
        f.store.reset();
    }
    auto &store = f.open();
    auto &db = store.database();
    EXPECT_EQ(titles(searchSessionsForList(db, "u1", "wombat", {}, true, 5, true)), std::vector<std::string>{"kickoff"});
    // The fill advances on the event loop, so the test has to keep it turning. The cap of 1000
    // turns makes a stuck fill end in the assertion below instead of a hang.
    for (int turn = 0; turn < 1000 && !session_search_index::isComplete(db); ++turn) QCoreApplication::processEvents();
    ASSERT_TRUE(session_search_index::isComplete(db));
    // The search found "wombat" before the fill too, so only a direct look at the index proves
    // that the transcript was added.
    EXPECT_EQ(transcriptIndexHits(db, "wombat"), 1);
    EXPECT_EQ(titles(searchSessionsForList(db, "u1", "wombat", {}, true, 5, true)), std::vector<std::string>{"kickoff"});
}
