// The highlights page over a scripted store: the grouping modes and their first open accordion,
// "By Topic" leaving out sessions it cannot place, the tap rule of both layouts, the card that
// fades out, delete after the selection is cleared, the exact share text, and the session tag.
#include "fake_highlights_app.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using rozi::test::FakeHighlightsApp;
using rozi::test::make;

// Flattens the visible rows into strings so that one list comparison checks order, nesting and
// open groups at once. A highlight becomes "h" plus its index, a header becomes kind and key:
// "session:s1", "h0", "h2" reads as an open s1 group holding highlights 0 and 2.
QStringList kinds(const HighlightsScreenModel &model) {
    QStringList out;
    for (const QVariant &row : model.rows()) {
        const QVariantMap map = row.toMap();
        const QString kind = map.value("kind").toString();
        out << (kind == "highlight" ? "h" + QString::number(map.value("index").toInt()) : kind + ":" + map.value("key").toString());
    }
    return out;
}

class AppHighlightsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Newest first: a and c in session s1 (topic t1), b in s2 (no topic), d in s3 (not loaded).
        app.list = {make("a", "s1"), make("b", "s2"), make("c", "s1"), make("d", "s3")};
        app.sessions = {{{"id", 1}, {"firestore_id", "s1"}, {"title", "Weekly sync"}, {"topic_firestore_id", "t1"}},
                        {{"id", 2}, {"firestore_id", "s2"}, {"title", "1:1"}}};
        app.topics = {{"5", "Budget", QStringLiteral("Money matters"), "t1", "#E26515", ""}};
    }
    FakeHighlightsApp app;
};

TEST_F(AppHighlightsScreen, ModesGroupAndOpenTheirFirstAccordionOnce) {
    HighlightsScreenModel model(app.environment());
    EXPECT_EQ(model.groupMode(), HighlightsScreenModel::Highlights);
    EXPECT_EQ(kinds(model), QStringList({"h0", "h1", "h2", "h3"}));
    EXPECT_EQ(model.count(), 4);

    model.setGroupMode(HighlightsScreenModel::Sessions);
    // The numbers are positions in the whole list, not inside the group: s1 holds a and c, which
    // are 0 and 2. A tap on a grouped row can therefore pass its index straight to tapHighlight().
    EXPECT_EQ(kinds(model), QStringList({"session:s1", "h0", "h2", "session:s2", "session:s3"}))
        << "the session of the newest highlight opens";

    // s1 is open and closes, s2 is closed and opens, so just b (index 1) is left showing. This is
    // the state that the return from topic mode is compared with further down.
    model.toggleGroup("session", "s1");
    model.toggleGroup("session", "s2");
    EXPECT_EQ(kinds(model), QStringList({"session:s1", "session:s2", "h1", "session:s3"}));

    model.setGroupMode(HighlightsScreenModel::Topics);
    EXPECT_EQ(kinds(model), QStringList({"topic:t1", "session:s1", "h0", "h2"}))
        << "sessions without a topic or not loaded are left out";
    EXPECT_EQ(model.count(), 4) << "the top bar still counts every highlight";
    const QVariantMap topic = model.rows().first().toMap();
    EXPECT_EQ(topic.value("title"), "Budget");
    EXPECT_EQ(topic.value("count"), 2);

    model.setGroupMode(HighlightsScreenModel::Sessions);
    EXPECT_EQ(kinds(model), QStringList({"session:s1", "session:s2", "h1", "session:s3"})) << "each mode keeps what the user opened";

    // s1 was closed earlier, so closing s2 leaves no session open. That empty set is what lets the
    // next switch into this mode open the first group again.
    model.toggleGroup("session", "s2");
    model.setGroupMode(HighlightsScreenModel::Highlights);
    model.setGroupMode(HighlightsScreenModel::Sessions);
    EXPECT_EQ(kinds(model), QStringList({"session:s1", "h0", "h2", "session:s2", "session:s3"}))
        << "all closed, switching away and back opens the first again";

    model.setGroupMode(HighlightsScreenModel::Topics);
    model.toggleGroup("topic", "t1");
    EXPECT_EQ(kinds(model), QStringList({"topic:t1"}));
    // The nested key joins topic and session with a colon. The session is closed while its topic
    // is closed too; if that state were kept, reopening the topic would show a lone closed session
    // header.
    model.toggleGroup("nested", "t1:s1");
    model.toggleGroup("topic", "t1");
    EXPECT_EQ(kinds(model), QStringList({"topic:t1", "session:s1", "h0", "h2"})) << "reopening a topic opens its first session";
}

TEST_F(AppHighlightsScreen, UnknownSessionsAndTopicsReadAsTheirPlaceholders) {
    app.list = {make("x", ""), make("y", "s9")};
    // This session carries a numeric topic_id and no topic_firestore_id, and the topic list is
    // empty, so the number itself becomes the group key "77" and the title falls back.
    app.sessions = {{{"firestore_id", "s9"}, {"topic_id", 77}, {"date", "2026-03-05T14:07:00"}, {"duration", 45}}};
    app.topics.clear();
    HighlightsScreenModel model(app.environment());
    model.setGroupMode(HighlightsScreenModel::Sessions);
    const QVariantMap unknown = model.rows()[0].toMap();
    EXPECT_EQ(unknown.value("key"), "unknown");
    EXPECT_EQ(unknown.value("title"), "Session");
    EXPECT_EQ(unknown.value("timeLine"), "");
    // Row 0 is the unknown header, row 1 its highlight x, because the first group opens by itself,
    // and row 2 the closed header of s9.
    const QVariantMap known = model.rows()[2].toMap();
    EXPECT_EQ(known.value("timeLine"), QString::fromUtf8("Mar 5 · 2:07 PM · 45 minutes"));
    EXPECT_FALSE(known.value("hasTopic").toBool());

    model.setGroupMode(HighlightsScreenModel::Topics);
    // x has no session and so no topic to go under, which makes the group of y the first row here.
    const QVariantMap topic = model.rows()[0].toMap();
    EXPECT_EQ(topic.value("key"), "77");
    EXPECT_EQ(topic.value("title"), "Uncategorized") << "a topic id that names no known topic";
}

TEST_F(AppHighlightsScreen, FirstAccordionOpensWhenTheLoadEnds) {
    app.loading = true;
    HighlightsScreenModel model(app.environment());
    model.setGroupMode(HighlightsScreenModel::Sessions);
    EXPECT_TRUE(model.expandedSessions().contains("s1")) << "the mode change opens it";
    // Closing s1 empties the set, so the later check for exactly s2 shows that the end of the load
    // opened a group, and that s1 did not come back with it.
    model.toggleGroup("session", "s1");
    app.list.insert(app.list.begin(), make("n", "s2"));
    // The flag has to drop before changed() is called: the model learns of the end of the load
    // through that notification, and n from s2 is by then the newest highlight.
    app.loading = false;
    app.changed();
    EXPECT_EQ(model.expandedSessions(), QSet<QString>({"s2"})) << "the end of the load opens the newest group";
}

TEST_F(AppHighlightsScreen, TapSelectsAndASecondTapClosesTheCardThatThenFadesOut) {
    HighlightsScreenModel model(app.environment());
    // Without a card the list is 760 wide and centred: (1000 - 760) / 2 = 120 on each side.
    model.setBodyWidth(1000);
    QSignalSpy sheet(&model, &HighlightsScreenModel::detailSheetRequested);
    EXPECT_DOUBLE_EQ(model.listWidth(), 760);
    EXPECT_DOUBLE_EQ(model.listX(), 120);

    model.tapHighlight(1);
    ASSERT_TRUE(app.selected);
    EXPECT_EQ(app.selected->localId, QString("b"));
    EXPECT_TRUE(model.cardPresent());
    EXPECT_TRUE(model.rows()[1].toMap().value("selected").toBool());
    EXPECT_DOUBLE_EQ(model.listX(), 0);
    EXPECT_DOUBLE_EQ(model.listWidth(), 420);
    // The width adds up as 420 for the list, a gap of 16, 548 for the card and an inset of 16,
    // which makes 1000.
    EXPECT_DOUBLE_EQ(model.cardWidth(), 548);
    EXPECT_DOUBLE_EQ(model.cardRightInset(), 16);
    EXPECT_EQ(model.detail().value("title"), "Title b");

    model.tapHighlight(1);
    EXPECT_FALSE(app.selected);
    EXPECT_TRUE(model.cardPresent()) << "the card stays while it fades";
    EXPECT_DOUBLE_EQ(model.cardRightInset(), -8) << "and moves 24 to the right";
    EXPECT_EQ(model.detail().value("title"), "Title b");

    model.tapHighlight(2);
    EXPECT_EQ(model.detail().value("title"), "Title c") << "a selection during the fade brings the card back";
    // The end of a fade can arrive after a new selection was made. Dropping the card then would
    // leave a selected highlight without its details, so the call has no effect while something is
    // selected.
    model.dropFadedCard();
    EXPECT_TRUE(model.cardPresent()) << "a selected card is not dropped";
    model.tapHighlight(2);
    model.dropFadedCard();
    EXPECT_FALSE(model.cardPresent());
    EXPECT_EQ(sheet.count(), 0);

    // Nothing is selected at this point. In the compact layout the first tap selects and asks for
    // the sheet, and the second keeps the selection and asks again, which gives two signals
    // instead of a toggle.
    model.setCompact(true);
    model.tapHighlight(0);
    model.tapHighlight(0);
    EXPECT_EQ(app.selected->localId, QString("a")) << "on a phone the selected row opens its sheet again";
    EXPECT_EQ(sheet.count(), 2);
}

TEST_F(AppHighlightsScreen, ASelectionMadeElsewhereShowsAtOnce) {
    HighlightsScreenModel model(app.environment());
    Highlight fromSearch = make("other-device", "s2");
    // With the local id gone, the cloud id is the one thing that can tie this selection to a row.
    // It is given to the third highlight, so row 2 has to light up.
    fromSearch.localId.reset();
    fromSearch.firestoreId = "fs-c";
    app.list[2].firestoreId = "fs-c";
    app.selected = fromSearch;
    app.changed();
    EXPECT_TRUE(model.hasSelection());
    EXPECT_TRUE(model.rows()[2].toMap().value("selected").toBool()) << "matched by its cloud id";
    EXPECT_FALSE(model.rows()[0].toMap().value("selected").toBool());
}

TEST_F(AppHighlightsScreen, DeleteClearsTheSelectionBeforeItStarts) {
    HighlightsScreenModel model(app.environment());
    model.deleteShown();
    EXPECT_TRUE(app.removed.empty()) << "nothing shown, nothing deleted";
    model.tapHighlight(2);
    model.deleteShown();
    ASSERT_EQ(app.removed.size(), 1u);
    EXPECT_EQ(app.removed[0].localId, QString("c"));
    // This is the selection as it stood at the moment of the removal. Looking at hasSelection()
    // afterwards could not tell whether the clearing came before or after it.
    EXPECT_FALSE(app.selectedWhenRemoved.has_value());
    EXPECT_FALSE(model.hasSelection());
}

TEST_F(AppHighlightsScreen, ShareCopiesTheShareFormAndConfirms) {
    HighlightsScreenModel model(app.environment());
    model.tapHighlight(0);
    model.shareShown();
    EXPECT_EQ(app.copied, QStringList({"Title a\n\nMain Idea: Idea a\n\nQuote: \"Quote a\"\n\nAnalysis: Insight a\n"}));
    EXPECT_EQ(app.toasts, QStringList({"Success|Content copied to clipboard"}));
}

TEST_F(AppHighlightsScreen, TheSessionTagLeadsToTheSessionOrItsTopic) {
    HighlightsScreenModel model(app.environment());
    model.tapHighlight(1);  // s2: no topic
    EXPECT_EQ(model.detail().value("sessionTitle"), "1:1");
    // The tag has two targets. A session without a topic is shown itself; one with a topic opens
    // that topic with the session's id as the second value, and openShownTopic() passes no session
    // at all.
    model.openShownSession();
    ASSERT_EQ(app.shownSessions.size(), 1u);
    EXPECT_EQ(app.shownSessions[0].value("firestore_id", ""), "s2");
    EXPECT_TRUE(app.shownTopics.empty());
    EXPECT_TRUE(app.selected) << "navigation keeps the selection";

    model.tapHighlight(0);  // s1: topic t1
    EXPECT_TRUE(model.detail().value("hasTopic").toBool());
    model.openShownSession();
    ASSERT_EQ(app.shownTopics.size(), 1u);
    EXPECT_EQ(app.shownTopics[0], (std::pair<QString, std::optional<QString>>{"Budget", QString("s1")}));
    model.openShownTopic();
    EXPECT_EQ(app.shownTopics[1], (std::pair<QString, std::optional<QString>>{"Budget", std::nullopt}));

    model.tapHighlight(3);  // s3: not in the session list
    EXPECT_EQ(model.detail().value("sessionTitle"), "Session");
    model.openShownSession();
    // The count is still 1 from the s2 call above, so the tap on s3 added nothing.
    EXPECT_EQ(app.shownSessions.size(), 1u) << "an unknown session goes nowhere";
}

TEST_F(AppHighlightsScreen, RefreshAsksTheStore) {
    HighlightsScreenModel model(app.environment());
    model.refresh();
    EXPECT_EQ(app.reloads, 1);
}

}  // namespace
