// The overlay's Highlights tab: the list's minutes held to 1–999 beside the panel's unbounded
// minutes and seconds, newest first with the newest selected when none is, the marking of the
// selected item, copy and the confirmed delete, a session without ids, and the tab's QML in the
// desktop and narrow layouts, light and dark.
#include "features/session_details/session_highlights_model.h"

#include "features/session_details/session_details_overlay_screen.h"
#include "support/log_capture.h"

#include "overlay_tab_qml.h"


#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Every capture time is an offset in seconds from this fixed UTC instant, so the order of the rows
// never depends on the wall clock or the local time zone.
const QDateTime kStart(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);

// Builds a highlight whose texts all derive from its id, so an expectation such as "Idea a" also
// proves which highlight is shown. An empty title becomes "Highlight " plus the id, so a test that
// needs an untitled highlight has to clear the title afterwards.
Highlight highlight(const QString &id, qint64 timeIndexMs, int capturedAfterSeconds, const QString &title = {},
                    const QString &cloudId = {}) {
    Highlight h;
    h.localId = id;
    h.localSessionId = QStringLiteral("7");
    h.sessionFirestoreId = QStringLiteral("s-7");
    h.firestoreId = cloudId;
    // Capture time and position in the recording are independent here: the timestamp decides the
    // order of the rows, while timeIndex supplies the minutes that are displayed.
    h.timestamp = kStart.addSecs(capturedAfterSeconds);
    h.timeIndex = timeIndexMs;
    h.title = title.isEmpty() ? "Highlight " + id : title;
    h.mainIdea = "Idea " + id;
    h.rawQuote = "Raw " + id;
    h.aiInsight = "Insight " + id;
    return h;
}

// Both ids match the ones highlight() writes, 7 and "s-7", so the highlights belong to this
// session whichever id is used to look them up.
const Json kSession{{"id", 7}, {"firestore_id", "s-7"}, {"title", "Weekly sync"}};

// The index must be in range, as at() does not tolerate a row that is missing. An absent key reads
// as an empty string, so comparing with "" cannot tell a missing value from an empty one.
QString rowText(const QVariantList &rows, int index, const char *key) { return rows.at(index).toMap().value(key).toString(); }

TEST(SessionHighlightsTab, ListMinutesAreHeldTo1To999WhileThePanelsAreNot) {
    struct Case {
        qint64 ms;
        const char *list;
        const char *panel;
    };
    // Partial units are dropped, not rounded: 119'999 ms is 119 whole seconds, so 1m in the list
    // and 01:59 in the panel. At the top, 61'000'000 ms is 61'000 s, or 1016 minutes and 40
    // seconds; the panel shows that in full while the list stops at 999m. At the bottom, 0 ms
    // still reads 1m in the list.
    const Case cases[] = {
        {0, "1m", "00:00"},           {119'999, "1m", "01:59"},          {120'000, "2m", "02:00"},
        {125'000, "2m", "02:05"},     {7'260'000, "121m", "121:00"},     {59'940'000, "999m", "999:00"},
        {61'000'000, "999m", "1016:40"},
    };
    OverlayTabQml tab;
    int order = 0;
    // The counter serves as both id and capture offset and goes up after each push, so every later
    // case is one second newer than the one before it.
    for (const Case &c : cases) tab.sources.highlightList.push_back(highlight(QString::number(order), c.ms, order)), ++order;
    tab.open(kSession);
    SessionHighlightsModel *model = tab.overlay->highlightsModel();
    const QVariantList rows = model->rows();
    // Stops the test on a wrong count, because the loop below indexes the rows by the number of
    // cases.
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    // Newest capture first: the last case leads.
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // Walks the cases backwards to match the rows: with seven cases, row 0 is checked against
        // case 6 and row 6 against case 0.
        const Case &c = cases[std::size(cases) - 1 - i];
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(rowText(rows, i, "timeLabel"), c.list);
        // The panel describes only the selected highlight, so each row has to be selected before
        // its detail is read.
        model->select(i);
        EXPECT_EQ(model->detail().value("timeLabel").toString(), c.panel);
    }
}

TEST(SessionHighlightsTab, TheNewestIsSelectedWhenNoneIsAndADeletionClearsTheSelectionAtOnce) {
    OverlayTabQml tab;
    // The source order differs from the capture order on purpose: offsets 10, 30 and 20 must come
    // out as new, mid, old. That makes row 2 below the "old" highlight, although it is first in
    // the source.
    tab.sources.highlightList = {highlight("old", 60'000, 10), highlight("new", 120'000, 30), highlight("mid", 90'000, 20)};
    tab.open(kSession);
    SessionHighlightsModel *model = tab.overlay->highlightsModel();
    // The selection is optional and is dereferenced on the next line, so an empty one has to end
    // the test here.
    ASSERT_TRUE(model->selected());
    EXPECT_EQ(model->selected()->localId, "new");
    EXPECT_EQ(rowText(model->rows(), 0, "title"), "Highlight new");
    EXPECT_TRUE(model->rows().at(0).toMap().value("selected").toBool());

    // A tap replaces the selection; a rebuild keeps it.
    model->select(2);
    model->refresh();
    EXPECT_EQ(model->selected()->localId, "old");

    // The source still lists the highlight at this point. The selection and the panel must be
    // empty already, without waiting for the list to change, and the request must reach the source
    // exactly once.
    model->deleteSelected();
    EXPECT_FALSE(model->hasSelection());
    EXPECT_TRUE(model->detail().isEmpty());
    ASSERT_EQ(tab.sources.deletedHighlights.size(), 1u);
    EXPECT_EQ(tab.sources.deletedHighlights.front().localId, "old");

    // The controller drops it; the next build selects the newest remaining one.
    tab.sources.highlightList.erase(tab.sources.highlightList.begin());
    // Editing the vector tells the model nothing; the signal is what makes it rebuild, and with no
    // selection left that rebuild picks the newest.
    emit tab.sources.highlightsChanged();
    EXPECT_EQ(model->count(), 2);
    EXPECT_EQ(model->selected()->localId, "new");
}

// A highlight's analysis lands after it was captured, or it is deleted elsewhere: the panel of the
// selected one shows what the controller lists now, not the copy taken when it was selected.
TEST(SessionHighlightsTab, TheSelectedHighlightsPanelShowsItsLatestAnalysis) {
    OverlayTabQml tab;
    Highlight pending = highlight("new", 120'000, 30, QStringLiteral("Budget"));
    // highlight() fills these texts in, so they are cleared to stand for a highlight whose
    // analysis has not arrived yet.
    pending.mainIdea.clear();
    pending.aiInsight.clear();
    tab.sources.highlightList = {highlight("old", 60'000, 10), pending};
    tab.open(kSession);
    SessionHighlightsModel *model = tab.overlay->highlightsModel();
    ASSERT_EQ(model->detail().value("mainIdea").toString(), "No main idea available.");

    // Index 1 is the pending highlight in source order, though it is row 0 in the model, where the
    // newest comes first.
    tab.sources.highlightList[1].mainIdea = QStringLiteral("The budget goes out tomorrow.");
    tab.sources.highlightList[1].aiInsight = QStringLiteral("A dated owner.");
    emit tab.sources.highlightsChanged();
    EXPECT_EQ(model->selected()->localId, "new");
    EXPECT_EQ(model->detail().value("mainIdea").toString(), "The budget goes out tomorrow.");
    EXPECT_EQ(model->detail().value("insight").toString(), "A dated owner.");

    // Deleted on another device: the panel moves to the newest one left.
    tab.sources.highlightList.pop_back();
    // The vector's last element was "new", the selected one. Unlike deleteSelected(), which leaves
    // nothing selected, a selection that vanishes from the source is replaced during the rebuild.
    emit tab.sources.highlightsChanged();
    ASSERT_TRUE(model->selected());
    EXPECT_EQ(model->selected()->localId, "old");
    EXPECT_EQ(model->detail().value("title").toString(), "Highlight old");
}

TEST(SessionHighlightsTab, ItemsAreMarkedByEqualIdsOrEqualCloudIds) {
    OverlayTabQml tab;
    // Offsets fall from 30 to 5, so rows and source share one order. The first two share a cloud
    // id and the last two have none, which covers both ways of matching.
    tab.sources.highlightList = {highlight("1", 0, 30, {}, "cloud-a"), highlight("2", 0, 20, {}, "cloud-a"),
                                 highlight("3", 0, 10), highlight("4", 0, 5)};
    tab.open(kSession);
    SessionHighlightsModel *model = tab.overlay->highlightsModel();
    // Collects the local ids of the marked rows. It relies on rows() and highlights() having the
    // same order and length, since row i is looked up as highlight i.
    auto marked = [&] {
        QStringList out;
        const QVariantList rows = model->rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).toMap().value("selected").toBool()) out << model->highlights()[std::size_t(i)].localId.value_or("?");
        return out;
    };
    EXPECT_EQ(marked(), (QStringList{"1", "2"}));  // same cloud id, different local ids
    // Row 2 is "3". Row 3 also lacks a cloud id, and two absent cloud ids must not count as equal,
    // or selecting one such highlight would mark them all.
    model->select(2);
    EXPECT_EQ(marked(), QStringList{"3"});  // neither has a cloud id: only equal ids
    model->deleteSelected();
    EXPECT_TRUE(marked().isEmpty());
}

TEST(SessionHighlightsTab, CopyAndThePanelsFallbacks) {
    struct Case {
        const char *name;
        QString title, mainIdea, cleanedQuote, rawQuote;
        const char *shownTitle;
        const char *copied;
        const char *mainIdeaText;
        const char *quoteText;
    };
    // The shown title falls back to the main idea, but the copied text does not: without a title
    // it starts with the two line breaks, as in "\n\nCut costs". The quote prefers the cleaned
    // words, then the raw ones, then a fixed sentence. The placeholder sentences never reach the
    // clipboard, so with nothing set only "\n\n" is copied.
    const Case cases[] = {
        {"full", "Budget", "Cut costs", "Clean words", "raw words", "Budget", "Budget\n\nCut costs", "Cut costs", "Clean words"},
        {"no title", "", "Cut costs", "", "raw words", "Cut costs", "\n\nCut costs", "Cut costs", "raw words"},
        {"nothing", "", "", "", "", "", "\n\n", "No main idea available.", "No original context available."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OverlayTabQml tab;
        Highlight h = highlight("1", 0, 0);
        // Assigned after construction because highlight() would replace an empty title with one
        // made from the id.
        h.title = c.title;
        h.mainIdea = c.mainIdea;
        h.cleanedQuote = c.cleanedQuote;
        h.rawQuote = c.rawQuote;
        h.aiInsight.clear();
        tab.sources.highlightList = {h};
        tab.open(kSession);
        SessionHighlightsModel *model = tab.overlay->highlightsModel();
        const QVariantMap detail = model->detail();
        EXPECT_EQ(rowText(model->rows(), 0, "title"), c.shownTitle);
        EXPECT_EQ(detail.value("title").toString(), c.shownTitle);
        EXPECT_EQ(detail.value("mainIdea").toString(), c.mainIdeaText);
        EXPECT_EQ(detail.value("quote").toString(), c.quoteText);
        EXPECT_EQ(detail.value("insight").toString(), "No analysis available.");
        model->copySelected();
        // Comparing the whole list also proves that one copy happened and not several; the toast
        // below is checked in the same way.
        EXPECT_EQ(tab.copied, QStringList{c.copied});
        EXPECT_EQ(tab.toastTexts(), QStringList{"Success / Content copied to clipboard"});
    }
}

TEST(SessionHighlightsTab, ASessionWithoutIdsListsNothingAndSaysWhy) {
    // Declared before the tab is opened, so that a message logged during opening is captured.
    ScopedLogCapture logs;
    OverlayTabQml tab;
    // The source does hold a highlight, so the count of zero comes from the missing session ids
    // and not from an empty list.
    tab.sources.highlightList = {highlight("1", 0, 0)};
    tab.open({{"title", "Draft"}});
    EXPECT_EQ(tab.overlay->highlightsModel()->count(), 0);
    EXPECT_TRUE(logs->contains("No session ID available for highlights"));
}

// ---------------------------------------------------------------- QML

class SessionHighlightsTabQml : public ::testing::TestWithParam<bool> {
protected:
    bool dark() const { return GetParam(); }
    // Goes into the picture names, so that the light and the dark run do not share one.
    QString suffix() const { return dark() ? QStringLiteral("dark") : QStringLiteral("light"); }
};

TEST_P(SessionHighlightsTabQml, DesktopListSelectsCopiesAndDeletesAfterConfirming) {
    OverlayTabQml tab;
    tab.sources.highlightList = {highlight("a", 125'000, 10, "Budget review"), highlight("b", 7'260'000, 20, "Hiring plan")};
    tab.open(kSession);
    tab.show(QStringLiteral("SessionHighlightsTab.qml"));
    tab.setDark(dark());
    ASSERT_TRUE(tab.shown("sessionHighlightsMasterDetail"));
    EXPECT_FALSE(tab.shown("sessionHighlightCards"));
    QQuickItem *list = tab.item("sessionHighlightsList");
    ASSERT_TRUE(list);
    EXPECT_DOUBLE_EQ(list->width(), 256);
    // The newest is selected on opening.
    EXPECT_EQ(tab.text("sessionHighlightDetailTitle"), "Hiring plan");
    // The time chip's label has the same object name in the panel and in the rows, so the search
    // starts from the container that is meant. The same highlight reads 121:00 in one and 121m in
    // the other.
    EXPECT_EQ(findItem(tab.item("sessionHighlightDetailTime"), "highlightTimeChipLabel")->property("text").toString(), "121:00");
    EXPECT_EQ(findItem(tab.item("sessionHighlightListItem0"), "highlightTimeChipLabel")->property("text").toString(), "121m");
    tab.picture("session_highlights_tab_wide_" + suffix());

    // Row 1 is the older highlight "a", captured at 10 seconds against 20 for "b".
    ASSERT_TRUE(tab.click("sessionHighlightListItem1"));
    EXPECT_EQ(tab.text("sessionHighlightDetailTitle"), "Budget review");
    EXPECT_EQ(findItem(tab.item("sessionHighlightDetailTime"), "highlightTimeChipLabel")->property("text").toString(), "02:05");
    ASSERT_TRUE(tab.click("sessionHighlightCopy"));
    EXPECT_EQ(tab.copied, QStringList{"Budget review\n\nIdea a"});

    ASSERT_TRUE(tab.click("sessionHighlightDelete"));
    // The first click only asks. Nothing may reach the source until the confirmation is accepted.
    EXPECT_TRUE(tab.sources.deletedHighlights.empty());
    ASSERT_TRUE(tab.click("localAiConfirmAccept"));
    ASSERT_EQ(tab.sources.deletedHighlights.size(), 1u);
    EXPECT_EQ(tab.sources.deletedHighlights.front().localId, "a");
    EXPECT_TRUE(tab.shown("sessionHighlightSelectPrompt"));
    tab.expectNoWarnings();
}

// Beside the chat pane of a small window the medium layout's tab is only about 350 pixels wide: too
// small for the 256-pixel list beside readable details, it shows the cards, whose tap opens the
// sheet; with room, the list and the details stand side by side.
TEST(SessionHighlightsTabQmlWidth, ATabTooSmallForTheListAndTheDetailsShowsTheCards) {
    struct Width {
        int tab;
        bool cards;
    };
    // The switch lies between 550 and 551 pixels, so both sides of the boundary are tried along
    // with one width well away on each side.
    for (const Width w : {Width{350, true}, Width{550, true}, Width{551, false}, Width{800, false}}) {
        SCOPED_TRACE(w.tab);
        OverlayTabQml tab;
        tab.sources.highlightList = {highlight("a", 125'000, 10, "Budget review")};
        tab.open(kSession);
        tab.show(QStringLiteral("SessionHighlightsTab.qml"), {w.tab, 700});
        // A narrow layout shows the cards as well, so it has to be ruled out first; otherwise the
        // cards would prove nothing about the tab's width.
        ASSERT_NE(tab.root->property("layoutName").toString(), "narrow");
        EXPECT_EQ(tab.shown("sessionHighlightCards"), w.cards);
        EXPECT_EQ(tab.shown("sessionHighlightsMasterDetail"), !w.cards);
        if (w.cards) {
            ASSERT_TRUE(tab.click("sessionHighlightCard0"));
            tab.settle();
            QObject *sheet = tab.root->findChild<QObject *>("sessionHighlightSheet");
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->property("visible").toBool());
            // Widened to the list beside the details, which show the same highlight: the sheet goes.
            auto *item = qobject_cast<QQuickItem *>(tab.root.get());
            ASSERT_TRUE(item);
            item->setWidth(800);
            // The sheet may need several passes of the event loop to close, so the condition is
            // polled and the scene settled on each try.
            EXPECT_TRUE(rozi::test::spinUntil([&] {
                tab.settle();
                return !sheet->property("visible").toBool();
            })) << "the sheet stays open over the list and the details";
            EXPECT_TRUE(tab.shown("sessionHighlightsMasterDetail"));
        } else {
            // The details keep at least 260 pixels beside the list.
            EXPECT_GE(tab.item("sessionHighlightDetailPanel")->width(), 260);
        }
        tab.expectNoWarnings();
    }
}

TEST_P(SessionHighlightsTabQml, NarrowCardsOpenTheDetailSheet) {
    OverlayTabQml tab;
    tab.sources.highlightList = {highlight("a", 125'000, 10, "Budget review")};
    tab.open(kSession);
    tab.show(QStringLiteral("SessionHighlightsTab.qml"));
    // Sets the layout directly on the root, so here the cards come from the layout's name and not
    // from a small width.
    tab.root->setProperty("layoutName", QStringLiteral("narrow"));
    tab.setDark(dark());
    ASSERT_TRUE(tab.shown("sessionHighlightCards"));
    EXPECT_FALSE(tab.shown("sessionHighlightsMasterDetail"));
    EXPECT_EQ(tab.text("sessionHighlightCardTitle"), "Budget review");
    // Cards use the panel's minutes and seconds, not the list's whole minutes: 125'000 ms reads
    // 02:05 here and would read 2m in a list row.
    EXPECT_EQ(findItem(tab.item("sessionHighlightCard0"), "highlightTimeChipLabel")->property("text").toString(), "02:05");
    ASSERT_TRUE(tab.click("sessionHighlightCard0"));
    tab.settle();
    QObject *sheet = tab.root->findChild<QObject *>("sessionHighlightSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_TRUE(tab.overlay->highlightsModel()->hasSelection());
    tab.picture("session_highlights_tab_narrow_" + suffix());
    tab.expectNoWarnings();
}

// The list and the cards are one Tab stop each: Up and Down move the focus ring over the rows, a
// reader hears the row the ring is on, and Space, Return or Enter show it (the cards in the sheet,
// which Escape closes, handing the keyboard back to the cards).
TEST_P(SessionHighlightsTabQml, TheKeyboardWalksTheHighlightsAndShowsOne) {
    struct Case {
        const char *name;
        bool narrow;
        Qt::Key key;
    };
    const Case cases[] = {{"list by return", false, Qt::Key_Return}, {"list by space", false, Qt::Key_Space},
                          {"cards by enter", true, Qt::Key_Enter}, {"cards by space", true, Qt::Key_Space}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OverlayTabQml tab;
        tab.sources.highlightList = {highlight("a", 125'000, 10, "Budget review"), highlight("b", 7'260'000, 20, "Hiring plan")};
        tab.open(kSession);
        tab.show(QStringLiteral("SessionHighlightsTab.qml"));
        if (c.narrow) tab.root->setProperty("layoutName", QStringLiteral("narrow"));
        tab.setDark(dark());
        QQuickWindow *window = tab.window.get();
        // Qt Quick gives an item active focus only in an active window, so the keys and the focus
        // checks below depend on this wait.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        const QString list = c.narrow ? "sessionHighlightCards" : "sessionHighlightsList";
        const QString row = c.narrow ? "sessionHighlightCard" : "sessionHighlightListItem";
        const QString ring = c.narrow ? "sessionHighlightCardFocusRing" : "sessionHighlightListItemFocusRing";
        // Looks the row up again on every call instead of keeping a pointer, because showing a
        // highlight can renew the rows and leave an old pointer dangling.
        const auto ringShownOn = [&](int index) { return findItem(tab.item(row + QString::number(index)), ring)->isVisible(); };
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(window, k);
            tab.settle();
        };
        key(Qt::Key_Tab);
        ASSERT_TRUE(tab.item(list)->hasActiveFocus()) << "Tab does not reach the highlights";
        EXPECT_TRUE(ringShownOn(0));  // the newest, selected on opening
        EXPECT_FALSE(ringShownOn(1));
        key(Qt::Key_Down);
        EXPECT_FALSE(ringShownOn(0));
        EXPECT_TRUE(ringShownOn(1));
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(tab.item(list));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::List);
        EXPECT_EQ(reader->text(QAccessible::Name), "Highlights");
        // The list itself keeps the focus while the ring moves, so its description has to carry
        // the title of the row under the ring. With the ring on row 1 that is the older highlight.
        EXPECT_EQ(reader->text(QAccessible::Description), "Budget review");
        QAccessibleInterface *rowReader = QAccessible::queryAccessibleInterface(tab.item(row + "1"));
        ASSERT_TRUE(rowReader);
        EXPECT_EQ(rowReader->text(QAccessible::Name), "Budget review");
        // Down on the last row neither wraps to the first nor removes the ring.
        key(Qt::Key_Down);  // nothing further down
        EXPECT_TRUE(ringShownOn(1));
        key(c.key);
        if (c.narrow) {
            QObject *sheet = tab.root->findChild<QObject *>("sessionHighlightSheet");
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->property("visible").toBool());
            EXPECT_EQ(tab.overlay->highlightsModel()->detail().value("title").toString(), "Budget review");
            key(Qt::Key_Escape);
            // Closing is polled as it may take several passes, and the focus is checked only
            // afterwards, since it returns to the cards when the sheet has gone.
            EXPECT_TRUE(spinUntil([&] {
                tab.settle();
                return !sheet->property("visible").toBool();
            })) << "Escape does not close the sheet";
            EXPECT_TRUE(tab.item(list)->hasActiveFocus()) << "the focus did not come back to the cards";
        } else {
            EXPECT_EQ(tab.text("sessionHighlightDetailTitle"), "Budget review");
            EXPECT_TRUE(tab.item(list)->hasActiveFocus()) << "showing the highlight took the focus away";
            EXPECT_TRUE(ringShownOn(1)) << "the ring left the shown highlight when the rows were renewed";
        }
        tab.expectNoWarnings();
    }
}

TEST_P(SessionHighlightsTabQml, NoHighlightsSaySo) {
    OverlayTabQml tab;
    tab.open(kSession);
    tab.show(QStringLiteral("SessionHighlightsTab.qml"));
    tab.setDark(dark());
    EXPECT_TRUE(tab.shown("sessionHighlightsEmpty"));
    EXPECT_EQ(tab.text("sessionHighlightsEmpty"), "No highlights in this topic yet");
    tab.expectNoWarnings();
}

// Bool() runs each parameterized test twice, with false for light and true for dark; the lambda
// puts those words in the test names in place of an index.
INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionHighlightsTabQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
