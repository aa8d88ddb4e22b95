// The global search's matching: excerpts around a hit, which field of a loaded session is its one
// hit and how hits rank, highlight and topic hits, the merge with the store's hits, and the rule
// that drops an answer for an older query.
#include "features/sessions/search_helper.h"

#include <gtest/gtest.h>

#include <set>

using namespace search_helper;

namespace {

Json session(const char *id, const char *title, const char *date, Json extra = Json::object()) {
    Json s = {{"id", id}, {"firestore_id", std::string("fs-") + id}, {"title", title}};
    if (date) s["date"] = date;
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

std::vector<std::string> titlesOf(const std::vector<SessionSearchResult> &hits) {
    std::vector<std::string> out;
    for (const auto &h : hits) out.push_back(h.session.value("title", std::string("<none>")));
    return out;
}

Highlight highlight(const char *title, const char *quote, const char *idea) {
    Highlight h;
    h.title = title;
    h.cleanedQuote = quote;
    h.mainIdea = idea;
    return h;
}

}  // namespace

// A hit at position i keeps 40 characters either side; "..." marks each cut end.
TEST(AppUtilsSearchHelper, SnippetWindowAndEllipses) {
    struct Case {
        const char *name;
        QString text;
        QString query;
        QString expected;
    };
    const QString at10 = QString(10, u'a') + "needle" + QString(484, u'b');     // 500 characters
    const QString at100 = QString(100, u'a') + "needle" + QString(14, u'b');    // 120 characters
    const QString long90 = QString(90, u'x');
    const Case cases[] = {
        {"hit_at_10_of_500", at10, "needle", QString(10, u'a') + "needle" + QString(40, u'b') + "..."},
        {"hit_at_100_of_120", at100, "needle", "..." + QString(40, u'a') + "needle" + QString(14, u'b')},
        {"hit_fits_whole_text", "the needle here", "needle", "the needle here"},
        {"case_folded", "a NeEdLe", "needle", "a NeEdLe"},
        {"window_reaches_both_ends_exactly", QString(40, u'a') + "needle" + QString(40, u'b'), "needle",
         QString(40, u'a') + "needle" + QString(40, u'b')},
        {"one_past_the_window_each_side", QString(41, u'a') + "needle" + QString(41, u'b'), "needle",
         "..." + QString(40, u'a') + "needle" + QString(40, u'b') + "..."},
        {"no_match_short_text_whole", "nothing to see", "needle", "nothing to see"},
        {"no_match_80_whole", QString(80, u'x'), "needle", QString(80, u'x')},
        {"no_match_longer_cut_at_80", long90, "needle", QString(80, u'x') + "..."},
        {"wildcards_are_plain_text", "growth 500 and 50% now", "50%", "growth 500 and 50% now"},
    };
    for (const auto &c : cases) EXPECT_EQ(extractSnippet(c.text, c.query), c.expected) << c.name;
}

TEST(AppUtilsSearchHelper, EachSessionHasOneHitInTheFirstMatchingField) {
    const std::vector<Json> sessions = {
        session("1", "Budget sync", "2024-03-01T10:00:00", {{"recap", "the budget grew"}}),
        session("2", "Standup", "2024-03-02T10:00:00", {{"recap", "## Overview\n- **Budget** review"}}),
        session("3", "Planning", "2024-03-03T10:00:00", {{"recap", "a **bud**get split by markup"}, {"meeting_minutes", "budget minutes"}}),
        session("4", "Retro", "2024-03-04T10:00:00", {{"conversations", "Q: budget?\nA: yes"}}),
        session("5", "Other", "2024-03-05T10:00:00", {{"recap", nullptr}}),
    };
    const auto hits = filterSessions(sessions, "budget");
    ASSERT_EQ(titlesOf(hits), (std::vector<std::string>{"Budget sync", "Retro", "Planning", "Standup"}));
    EXPECT_EQ(hits[0].matchedField, "title");
    EXPECT_EQ(hits[1].matchedField, "conversations");
    // The markup splits the word in the recap, so the minutes are its hit.
    EXPECT_EQ(hits[2].matchedField, "meeting_minutes");
    EXPECT_EQ(hits[2].matchedExcerpt, "budget minutes");
    // A recap hit reads from the recap's plain text.
    EXPECT_EQ(hits[3].matchedField, "recap");
    EXPECT_EQ(hits[3].matchedExcerpt, "Overview Budget review");
}

TEST(AppUtilsSearchHelper, ARecapMatchSpanningMarkupKeepsTheRawRecapForTheExcerpt) {
    // "**bold** text" contains "bold** t" only with its markup.
    const auto hits = filterSessions({session("1", "Sync", nullptr, {{"recap", "## Notes\n**bold** text"}})}, "bold** t");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].matchedField, "recap");
    EXPECT_EQ(hits[0].matchedExcerpt, "## Notes\n**bold** text");
}

TEST(AppUtilsSearchHelper, HitsRankTitlesFirstThenNewestWithUnreadableDatesAsTheYear2000) {
    const std::vector<Json> sessions = {
        session("a", "recap 2024", "2024-01-01T09:00:00", {{"recap", "key"}}),
        session("b", "key old", "1999-05-05T10:00:00"),
        session("c", "key undated", nullptr),
        session("d", "key garbled", "not a date"),
        session("e", "key 2001", "2001-01-01T00:00:00.000Z"),
        session("f", "key 2023", "2023-06-01T12:00:00"),
    };
    const auto hits = filterSessions(sessions, "key");
    ASSERT_EQ(hits.size(), std::size_t(kMaxResults));
    const auto titles = titlesOf(hits);
    EXPECT_EQ(titles[0], "key 2023");
    EXPECT_EQ(titles[1], "key 2001");
    // The undated and the unreadable one count as 1 January 2000, between 2001 and 1999.
    EXPECT_EQ((std::set<std::string>{titles[2], titles[3]}), (std::set<std::string>{"key undated", "key garbled"}));
    EXPECT_EQ(titles[4], "key old");
}

TEST(AppUtilsSearchHelper, AnEmptyQueryFindsNothingAnywhere) {
    const std::vector<Json> sessions = {session("1", "anything", nullptr)};
    EXPECT_TRUE(filterSessions(sessions, "").empty());
    EXPECT_TRUE(filterHighlights({highlight("t", "q", "i")}, "").empty());
    EXPECT_TRUE(filterTopics({{"t1", "Topic", std::nullopt}}, "").empty());
    const std::vector<SessionSearchResult> native = {{session("2", "x", nullptr), "recap", "x"}};
    EXPECT_TRUE(search_helper::mergeNativeSessionSearchResults(native, toRowList(sessions), "").empty());
}

TEST(AppUtilsSearchHelper, HighlightsMatchTitleQuoteOrIdeaOnceEachAtMostFive) {
    std::vector<Highlight> list = {
        highlight("", "the Budget quote", ""),      // empty title, matching quote
        highlight("Budget", "budget", "budget"),    // matches three ways, listed once
        highlight("Plan", "none", "budget idea"),
        highlight("Other", "none", "none"),
    };
    for (int i = 0; i < 4; ++i) list.push_back(highlight("budget more", "", ""));
    const auto hits = filterHighlights(list, "budget");
    ASSERT_EQ(hits.size(), std::size_t(kMaxResults));
    EXPECT_EQ(hits[0].highlight.cleanedQuote, "the Budget quote");
    EXPECT_EQ(hits[1].highlight.title, "Budget");
    EXPECT_EQ(hits[2].highlight.title, "Plan");
    EXPECT_EQ(hits[3].highlight.title, "budget more");
}

TEST(AppUtilsSearchHelper, TopicsMatchNameOrDescriptionInListOrder) {
    const std::vector<topics::ListedTopic> list = {
        {"1", "Hiring", QString("about the BUDGET")},
        {"2", "Budget", std::nullopt},
        {"3", "Roadmap", QString()},
        {"4", "50% Club", std::nullopt},
    };
    const auto hits = filterTopics(list, "budget");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].id, "1");
    EXPECT_EQ(hits[1].id, "2");
    // The wildcard characters of SQL are plain text here.
    ASSERT_EQ(filterTopics(list, "50%").size(), 1u);
    EXPECT_TRUE(filterTopics(list, "5_%").empty());
}

// The shown session hits: the newest loaded title matches, then the store's body hits in its
// order; the store's own title hits never show.
TEST(AppUtilsSearchHelper, MergeShowsLoadedTitleHitsThenTheStoresBodyHits) {
    std::vector<Json> loaded;
    for (int day = 1; day <= 6; ++day) {
        loaded.push_back(session(std::to_string(day).c_str(), ("Budget " + std::to_string(day)).c_str(),
                                 ("2024-01-0" + std::to_string(day) + "T10:00:00").c_str()));
    }
    const std::vector<SessionSearchResult> native = {{session("9", "Elsewhere", nullptr), "recap", "...budget..."}};
    // Six title matches: the five newest, and no room for the store's hit.
    EXPECT_EQ(titlesOf(search_helper::mergeNativeSessionSearchResults(native, toRowList(loaded), "budget")),
              (std::vector<std::string>{"Budget 6", "Budget 5", "Budget 4", "Budget 3", "Budget 2"}));

    const std::vector<Json> two = {session("1", "Budget review", "2024-01-01T10:00:00"),
                                   session("2", "Standup", "2024-01-02T10:00:00", {{"topic_name", "loaded copy"}})};
    const std::vector<SessionSearchResult> store = {
        {session("7", "Budget in the store only", nullptr), "title", "Budget in the store only"},
        {session("1", "Budget review", nullptr), "recap", "a budget line"},
        {session("2", "Standup", nullptr), "conversations", "the budget question"},
        {Json{{"id", "8"}, {"title", "Not loaded"}}, "meeting_minutes", "budget minutes"},
    };
    const auto hits = search_helper::mergeNativeSessionSearchResults(store, toRowList(two), "budget");
    ASSERT_EQ(titlesOf(hits), (std::vector<std::string>{"Budget review", "Standup", "Not loaded"}));
    EXPECT_EQ(hits[0].matchedField, "title");
    // The loaded copy stands in for the store's map; field and excerpt stay the store's.
    EXPECT_EQ(hits[1].session.value("topic_name", ""), "loaded copy");
    EXPECT_EQ(hits[1].matchedField, "conversations");
    EXPECT_EQ(hits[1].matchedExcerpt, "the budget question");
    EXPECT_EQ(hits[2].matchedField, "meeting_minutes");
}

// An undated session among the title matches ranks as 1 January 2000 instead of leaving the
// order undecided, so the five newest are still the ones shown.
TEST(AppUtilsSearchHelper, MergeRanksAnUndatedTitleMatchAsTheYear2000) {
    const std::vector<Json> loaded = {
        session("1", "Budget 2020", "2020-01-01T10:00:00"), session("2", "Budget undated", nullptr),
        session("3", "Budget 2024", "2024-01-01T10:00:00"), session("4", "Budget 2023", "2023-01-01T10:00:00"),
        session("5", "Budget garbled", "yesterday"),        session("6", "Budget 2022", "2022-01-01T10:00:00"),
        session("7", "Budget 2021", "2021-01-01T10:00:00"),
    };
    EXPECT_EQ(titlesOf(search_helper::mergeNativeSessionSearchResults({}, toRowList(loaded), "budget")),
              (std::vector<std::string>{"Budget 2024", "Budget 2023", "Budget 2022", "Budget 2021", "Budget 2020"}));
}

TEST(AppUtilsSearchHelper, AnswersApplyOnlyToTheQueryTheyRanFor) {
    EXPECT_TRUE(shouldApplySessionSearchResults("abc", "abc"));
    EXPECT_FALSE(shouldApplySessionSearchResults("ab", "abc"));
    EXPECT_FALSE(shouldApplySessionSearchResults("abc", ""));
}

TEST(AppUtilsSearchHelper, TheIdentifierIsTheCloudIdElseTheLocalId) {
    EXPECT_EQ(sessionSearchIdentifier(Json{{"id", 7}, {"firestore_id", "fs-7"}}), QString("fs-7"));
    EXPECT_EQ(sessionSearchIdentifier(Json{{"id", 7}, {"firestore_id", ""}}), QString("7"));
    EXPECT_EQ(sessionSearchIdentifier(Json{{"id", "local-1"}, {"firestore_id", nullptr}}), QString("local-1"));
    EXPECT_EQ(sessionSearchIdentifier(Json{{"title", "x"}}), std::nullopt);
    EXPECT_EQ(sessionSearchIdentifier(Json::array()), std::nullopt);
}
