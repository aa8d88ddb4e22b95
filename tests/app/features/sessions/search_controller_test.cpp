// The global search's controller over a scripted App on virtual time: the debounce, the order in
// which topic, highlight and session hits arrive, dropped answers and opening a hit.
#include "features/sessions/search_controller.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"

#include "support/search_sources_twin.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::SearchSourcesTwin;
using Json = nlohmann::ordered_json;

namespace {

// The local id is 1 for each hit built here, so hits differ by their title and the cloud id made
// from it: "Newer" gets "fs-Newer".
search_helper::SessionSearchResult hit(const char *title, const char *field, const char *excerpt) {
    return {Json{{"id", 1}, {"firestore_id", std::string("fs-") + title}, {"title", title}}, field, excerpt};
}

// The main idea stays at its default, so a match in these tests can come only from the title or
// the quote.
Highlight highlight(const char *title, const char *quote) {
    Highlight h;
    h.title = title;
    h.cleanedQuote = quote;
    return h;
}

class SearchControllerTest : public ::testing::Test {
protected:
    // The guard is one shared instance, so an account set by an earlier test would still be
    // current here. Each test therefore starts by making u1 the account again.
    void SetUp() override { AccountGuard::instance().bump(QStringLiteral("u1")); }
    // Replaces the whole text, as a field does on each edit, and then moves virtual time. With the
    // default of 0ms the debounce is left running.
    void type(const QString &text, std::chrono::milliseconds after = 0ms) {
        search.setText(text);
        clock->advance(after);
    }
    QStringList sessionTitles() const {
        QStringList out;
        for (const QVariant &row : search.sessionResults()) out << row.toMap().value("title").toString();
        return out;
    }

    // Members are built in this order and destroyed in reverse: the virtual clock is in place
    // before the controller exists, and the controller goes before the app it was built on.
    ScopedVirtualClock clock;
    SearchSourcesTwin app;
    SearchController search{app};
};

}  // namespace

TEST_F(SearchControllerTest, KeystrokesWithinTheDebounceRunOneSearchForTheTrimmedLowerCasedQuery) {
    type("A", 100ms);
    type(" AB", 100ms);
    // The three edits fall at 0, 100 and 200 ms, so this one ends at 499 ms. That is well past 300
    // ms from the first edit but 1 ms short of it from the last, which shows that each edit
    // restarts the wait.
    type("  ABC  ", 299ms);
    EXPECT_TRUE(app.searches.empty());
    // The normalised query is readable at once; only the search itself waits for the debounce.
    EXPECT_EQ(search.query(), "abc");
    clock->advance(1ms);
    ASSERT_EQ(app.searches.size(), 1u);
    EXPECT_EQ(app.searches[0]->query, "abc");
    // A further second without typing must not start a second run.
    clock->advance(1s);
    EXPECT_EQ(app.searches.size(), 1u);
}

TEST_F(SearchControllerTest, TopicAndHighlightHitsComeFirstAndSessionHitsWhenTheStoreAnswers) {
    app.topicList = std::vector<topics::ListedTopic>{{"t1", "Budget topic", std::nullopt}};
    app.highlightList = std::vector<Highlight>{highlight("", "budget quote"), highlight("Other", "none")};
    type("b");
    // Until the first search runs, nothing is found.
    EXPECT_FALSE(search.hasResults());
    type("budget", 300ms);
    ASSERT_EQ(app.searches.size(), 1u);
    // The store has been asked but has not answered yet, while topics and highlights are already
    // filled from the lists in memory.
    EXPECT_TRUE(search.sessionResults().isEmpty());
    ASSERT_EQ(search.topicResults().size(), 1);
    EXPECT_EQ(search.topicResults()[0].toMap().value("name"), "Budget topic");
    ASSERT_EQ(search.highlightResults().size(), 1);
    // A highlight without a title shows its quote.
    EXPECT_EQ(search.highlightResults()[0].toMap().value("text"), "budget quote");

    // Index 0 is the first recorded search. The third hit carries no title, which is what makes
    // its row untitled.
    app.release(0, {hit("Weekly sync", "recap", "Overview\nBudget review."), hit("Budget plan", "title", "Budget plan"),
                    {Json{{"id", 3}}, "conversations", "the budget"}});
    const QVariantList rows = search.sessionResults();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value("title"), "Weekly sync");
    EXPECT_EQ(rows[0].toMap().value("excerpt"), "Overview Budget review.");
    // A title hit shows the title only.
    EXPECT_EQ(rows[1].toMap().value("excerpt"), "");
    EXPECT_TRUE(rows[2].toMap().value("untitled").toBool());
    EXPECT_FALSE(rows[0].toMap().value("untitled").toBool());
}

TEST_F(SearchControllerTest, AnOlderAnswerAfterANewerQueryIsDroppedWhileTheNewerHitsStay) {
    app.topicList = std::vector<topics::ListedTopic>{{"t1", "abc topic", std::nullopt}};
    type("ab", 300ms);
    type("abc", 300ms);
    ASSERT_EQ(app.searches.size(), 2u);
    // Both queries waited their full 300 ms, so index 0 is "ab" and index 1 is "abc". Answering
    // them in reverse order gives the older one the chance to overwrite the newer hits.
    app.release(1, {hit("Newer", "recap", "abc")});
    app.release(0, {hit("Older", "recap", "ab")});
    EXPECT_EQ(sessionTitles(), QStringList{"Newer"});
    ASSERT_EQ(search.topicResults().size(), 1);
    EXPECT_EQ(search.topicResults()[0].toMap().value("name"), "abc topic");
}

TEST_F(SearchControllerTest, TheSameQueryTypedAgainDropsTheEarlierRunsAnswer) {
    type("abc", 300ms);
    // Ten milliseconds are too short for "abcd" to run, so the two recorded searches are both for
    // "abc". Comparing query texts alone could not tell their answers apart.
    type("abcd", 10ms);
    type("abc", 300ms);
    ASSERT_EQ(app.searches.size(), 2u);
    app.release(0, {hit("First run", "recap", "abc")});
    EXPECT_TRUE(sessionTitles().isEmpty());
    app.release(1, {hit("Second run", "recap", "abc")});
    EXPECT_EQ(sessionTitles(), QStringList{"Second run"});
}

TEST_F(SearchControllerTest, AnswersAfterClosingOrAnAccountSwitchAreDropped) {
    type("abc", 300ms);
    search.dismiss();
    app.release(0, {hit("Closed", "recap", "abc")});
    EXPECT_TRUE(sessionTitles().isEmpty());

    type("abd", 300ms);
    // The text is still "abd" when the answer arrives, so the account change is the only reason to
    // drop it.
    AccountGuard::instance().bump(QStringLiteral("u2"));
    app.release(1, {hit("Other account", "recap", "abd")});
    EXPECT_TRUE(sessionTitles().isEmpty());

    // Closing also cancels a pending search.
    type("abe", 100ms);
    search.dismiss();
    clock->advance(1s);
    EXPECT_EQ(app.searches.size(), 2u);
}

TEST_F(SearchControllerTest, DeletingTheTextEmptiesEverySectionAtOnceAndPendingQueriesKeepThePreviousHits) {
    app.highlightList = std::vector<Highlight>{highlight("abc one", "")};
    type("abc", 300ms);
    app.release(0, {hit("Session abc", "title", "Session abc")});
    ASSERT_TRUE(search.hasResults());
    type("abcd", 100ms);
    EXPECT_EQ(sessionTitles(), QStringList{"Session abc"});
    // The spy starts after the earlier changes, so it counts only what clear() emits: one signal,
    // although both session and highlight hits go away.
    QSignalSpy changes(&search, &SearchController::resultsChanged);
    search.clear();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(search.hasResults());
    EXPECT_EQ(search.query(), "");
    // Runs past the moment at which the pending "abcd" would have been searched; the count stays
    // at the one run for "abc".
    clock->advance(1s);
    EXPECT_EQ(app.searches.size(), 1u);
    EXPECT_FALSE(search.hasResults());
}

TEST_F(SearchControllerTest, WithoutTopicOrHighlightControllersThoseSectionsStayEmpty) {
    type("abc", 300ms);
    EXPECT_TRUE(search.topicResults().isEmpty());
    EXPECT_TRUE(search.highlightResults().isEmpty());
    // The store is still searched when both lists are unset.
    ASSERT_EQ(app.searches.size(), 1u);
}

TEST_F(SearchControllerTest, OpeningAHitClosesTheSearchThenShowsItsPageAndSelectsIt) {
    app.topicList = std::vector<topics::ListedTopic>{{"t1", "abc topic", std::nullopt}};
    app.highlightList = std::vector<Highlight>{highlight("abc moment", "")};
    QSignalSpy closes(&search, &SearchController::closeRequested);
    struct Case {
        const char *name;
        std::function<void()> open;
        QStringList actions;
    };
    // The recorded actions are compared in order, so the page has to be shown before the item is
    // selected. Index 5 with a single hit must do nothing, not even close the search.
    const Case cases[] = {
        {"session", [&] { search.openSession(0); }, {"page 1", "session Weekly sync"}},
        {"topic", [&] { search.openTopic(0); }, {"page 2", "topic abc topic"}},
        {"highlight", [&] { search.openHighlight(0); }, {"page 3", "highlight abc moment"}},
        {"index_out_of_range", [&] { search.openSession(5); }, {}},
    };
    // The spy lives through the whole loop, so its count is cumulative: 1, 2, 3, and still 3 after
    // the index out of range.
    int expectedCloses = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.actions.clear();
        // Emptying the text first makes the following "abc" a new query in each round, even where
        // the round before left the search open.
        type(QString(), 0ms);
        type("abc", 300ms);
        // Searches pile up over the rounds, so the one to answer is the last recorded, not index
        // 0.
        app.release(app.searches.size() - 1, {hit("Weekly sync", "recap", "abc")});
        c.open();
        if (!c.actions.isEmpty()) ++expectedCloses;
        EXPECT_EQ(app.actions, c.actions);
        EXPECT_EQ(closes.count(), expectedCloses);
    }
}
