// The global search as the user meets it: the overlay offscreen, light and dark, over a real
// session history store on a temporary database. Typing finds a session by its recap, a tap opens
// the sessions page with it selected, and the query's wildcard characters match literally.
#include "shell/shell_services.h"
#include "support/dashboard_sources_twin.h"
#include "features/highlights/highlight_controller.h"
#include "features/sessions/search_controller.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"
#include "shell/search_wiring.h"
#include "ui/theme/component_theme.h"

#include "session_history_fixture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"

#include <QAccessible>
#include <QImage>
#include <QTest>

using namespace std::chrono_literals;
using namespace rozi::test;

namespace {

// Writes the row directly, for the user "demo" that SetUp signs in. The transcript is just "t", so
// a query in these tests can match only through the title or the recap. The values are bound from
// index 1, as SQLite counts parameters, and a failing insert throws and ends the test.
void insertSession(SQLite::Database &db, const std::string &title, const std::string &recap, const std::string &date) {
    SQLite::Statement q(db, "INSERT INTO sessions(user_id, firestore_id, date, duration, title, recap, transcript) "
                            "VALUES ('demo', ?, ?, 300, ?, ?, 't')");
    q.bind(1, "cloud-" + title);
    q.bind(2, date);
    q.bind(3, title);
    q.bind(4, recap);
    q.exec();
}

// A missing child reads as an empty string, so a comparison with an expected text fails with a
// message instead of crashing on a null item.
QString textOf(QQuickItem *item, const char *child) {
    QQuickItem *found = findItem(item, child);
    return found ? found->property("text").toString() : QString();
}

// A seeded store and the main window's page state, named to the search as start-up names them.
class SearchOverlayTest : public ::testing::TestWithParam<bool> {
protected:
    // The order matters: the registry is emptied and the account set before the store opens, the
    // rows are inserted before loadSessions() reads them, and the search services are installed
    // last because they need both registered controllers.
    void SetUp() override {
        ComponentTheme::instance()->setDark(GetParam());
        registry().removeAll();
        AccountGuard::instance().bump(QStringLiteral("demo"));
        // Must equal the user_id that insertSession writes, so that the seeded rows belong to the
        // signed-in account.
        store_.account->uid = "demo";
        SessionHistoryController &store = store_.open();
        auto &db = store.database();
        // The first two recaps share "Overview", but only this one has "Budget". One query
        // therefore gives two hits for the keyboard test and the other gives a single hit.
        insertSession(db, "Weekly sync", "## Overview\nBudget review.", "2026-12-28T09:00:00");
        insertSession(db, "Follow-up call", "## Overview\nNext steps.", "2026-12-28T10:00:00");
        // From here on the rows come in pairs, one that holds the special character and one that
        // would match only if that character were read as a wildcard or an escape: "50%" against
        // "500", "a_b" against "axb", "C:\temp" against "C:temp".
        insertSession(db, "Percent", "growth of 50% this quarter", "2026-12-01T10:00:00");
        insertSession(db, "Five hundred", "sold 500 units", "2026-12-02T10:00:00");
        insertSession(db, "Underscore", "see a_b for details", "2026-12-03T10:00:00");
        insertSession(db, "Axb", "see axb for details", "2026-12-04T10:00:00");
        insertSession(db, "Backslash", "path C:\\temp\\x", "2026-12-05T10:00:00");
        insertSession(db, "No backslash", "path C:temp", "2026-12-06T10:00:00");
        runTask(store.loadSessions());
        // Ownership of the store moves to the registry here. The pointer kept in history_ does not
        // own it and is for use only until TearDown empties the registry.
        history_ = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::move(store_.store)));
        dashboard_ = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>(DashboardTwin{})));
        // Starts on a page that no hit opens, so a later index of 1 or 3 can come only from
        // opening a hit.
        dashboard_->setNavigationIndex(4);
        // Only the store and the dashboard are named; the other services keep their defaults, and
        // so the topic and highlight sections stay hidden in these tests.
        installSearchServices(std::make_shared<SearchServices>(SearchServices{.store = history_, .dashboard = dashboard_}));
    }
    // Runs before the fixture's members are destroyed, so the registered controllers go while the
    // clock and the store fixture still exist. The theme is a shared instance and is put back to
    // light for tests that follow.
    void TearDown() override {
        registry().removeAll();
        ComponentTheme::instance()->setDark(false);
    }

    // Declared before the store fixture, so virtual time is in force when that is built and until
    // after it is destroyed.
    ScopedVirtualClock clock_;
    StoreFixture store_;
    SessionHistoryController *history_ = nullptr;
    DashboardController *dashboard_ = nullptr;
};

}  // namespace

TEST_P(SearchOverlayTest, BudgetFindsWeeklySyncByItsRecapAndOpensItOnTheSessionsPage) {
    // The collector is created outside the block and read after it, so warnings raised while the
    // window is being torn down count as well.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { id: page\n"
                                               "  SearchOverlay { objectName: 'overlayUnderTest'; sheet: false; behind: page } }"),
                                {1280, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *overlay = qml.find("overlayUnderTest");
        ASSERT_TRUE(overlay);
        QMetaObject::invokeMethod(overlay, "open");
        // Opening finishes in the event loop, so the state is polled rather than read straight
        // after the call.
        ASSERT_TRUE(spinUntil([&] { return overlay->property("opened").toBool(); }));
        EXPECT_TRUE(itemShown(qml.window.get(), "searchEmptyHint"));
        ASSERT_TRUE(spinUntil([&] {
            QQuickItem *field = findItem(qml.window.get(), "searchField");
            return field && field->hasActiveFocus();
        })) << "the field takes the focus when the search opens";

        typeKeys(qml.window.get(), "Budget");
        // Before the debounce has passed nothing is searched: the no-match state shows.
        EXPECT_TRUE(itemShown(qml.window.get(), "searchNoMatches"));
        EXPECT_TRUE(itemShown(qml.window.get(), "searchClearButton"));
        // The debounce runs on virtual time and the rows are made in the event loop, so both are
        // needed: the clock is moved by hand, and then events are processed until the first row
        // shows.
        clock_->advance(300ms);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), "searchSessionItem_0"); }));
        settleLayout(qml.window.get());
        // "Follow-up call" is seeded with "Next steps." and has no "Budget", so a second row would
        // be a false match.
        EXPECT_FALSE(findItem(qml.window.get(), "searchSessionItem_1"));
        QQuickItem *hit = findItem(qml.window.get(), "searchSessionItem_0");
        EXPECT_EQ(textOf(hit, "searchItemTitle"), "Weekly sync");
        // The recap is stored as "## Overview\nBudget review."; the row shows it without the
        // heading marks and with the line break as a space.
        EXPECT_EQ(textOf(hit, "searchItemExcerpt"), "Overview Budget review.");
        EXPECT_EQ(textOf(findItem(qml.window.get(), "searchSessionsSection"), "searchSectionHeader"), "SESSIONS");
        EXPECT_FALSE(itemShown(qml.window.get(), "searchTopicsSection"));
        EXPECT_FALSE(itemShown(qml.window.get(), "searchHighlightsSection"));
        EXPECT_TRUE(findItem(qml.window.get(), "searchBlur")->isVisible()) << "the window behind the panel is blurred";
        // The panel: 15 % of the height from the top, centred, at most 600 wide.
        EXPECT_DOUBLE_EQ(overlay->property("y").toDouble(), 120);
        EXPECT_DOUBLE_EQ(overlay->property("width").toDouble(), 600);
        // In the window of 1280 by 800 the values are 0.15 × 800 = 120 for the top and (1280 −
        // 600) / 2 = 340 for the left edge.
        EXPECT_DOUBLE_EQ(overlay->property("x").toDouble(), 340);
        // The picture is for looking at; nothing compares it. The theme is part of the name, so
        // the dark run does not overwrite the light one.
        const QString shot = QStringLiteral("/tmp/search_overlay_%1.png").arg(GetParam() ? "dark" : "light");
        qml.window->grabWindow().save(shot);

        ASSERT_TRUE(clickItem(qml.window.get(), "searchSessionItem_0"));
        // The page was 4 before the tap.
        EXPECT_EQ(dashboard_->navigationIndex(), 1);
        ASSERT_TRUE(history_->selectedSession());
        EXPECT_EQ(history_->selectedSession()->value("title", ""), "Weekly sync");
        ASSERT_TRUE(spinUntil([&] { return !overlay->property("visible").toBool(); }));

        // Opened again, the search starts empty.
        QMetaObject::invokeMethod(overlay, "open");
        ASSERT_TRUE(spinUntil([&] { return overlay->property("opened").toBool(); }));
        EXPECT_EQ(findItem(qml.window.get(), "searchField")->property("text").toString(), "");
        EXPECT_TRUE(itemShown(qml.window.get(), "searchEmptyHint"));
        EXPECT_FALSE(itemShown(qml.window.get(), "searchClearButton"));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

TEST_P(SearchOverlayTest, TheSheetShowsItsTitleHintAndNoMatchState) {
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { id: page\n"
                                               "  SearchOverlay { objectName: 'overlayUnderTest'; sheet: true; behind: page } }"),
                                {500, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QObject *overlay = qml.find("overlayUnderTest");
        QMetaObject::invokeMethod(overlay, "open");
        ASSERT_TRUE(spinUntil([&] { return overlay->property("opened").toBool(); }));
        // The sheet takes 80 % of the window's height and sits at its bottom: 0.8 × 800 = 640,
        // which leaves 800 − 640 = 160 above it.
        EXPECT_DOUBLE_EQ(overlay->property("height").toDouble(), 640);
        EXPECT_DOUBLE_EQ(overlay->property("y").toDouble(), 160);
        EXPECT_TRUE(itemShown(qml.window.get(), "searchDragHandle"));
        // The blur item exists in the sheet form too, but stays hidden.
        EXPECT_FALSE(findItem(qml.window.get(), "searchBlur")->isVisible());
        // No seeded title or recap contains "zzz", so the no-match state is still the right one
        // after the search has run.
        typeKeys(qml.window.get(), "zzz");
        clock_->advance(300ms);
        ASSERT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), "searchNoMatches"); }));
        settleLayout(qml.window.get());
        qml.window->grabWindow().save(QStringLiteral("/tmp/search_sheet_%1.png").arg(GetParam() ? "dark" : "light"));
        // Clearing empties the text but leaves the sheet open, so the hint for an empty search
        // comes back.
        ASSERT_TRUE(clickItem(qml.window.get(), "searchClearButton"));
        EXPECT_TRUE(itemShown(qml.window.get(), "searchEmptyHint"));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// From the field, Tab reaches each hit in turn with its focus drawn; a reader hears the hit by its
// title and excerpt; Space, Return or Enter opens it as a tap does.
TEST_P(SearchOverlayTest, TheKeyboardReachesNamesAndOpensEachHit) {
    struct KeyCase {
        const char *name;
        Qt::Key key;
    };
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own case.
    const KeyCase cases[] = {{"space", Qt::Key_Space}, {"return", Qt::Key_Return}, {"enter", Qt::Key_Enter}};
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { id: page\n"
                                               "  SearchOverlay { objectName: 'overlayUnderTest'; sheet: false; behind: page } }"),
                                {1280, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        QObject *overlay = qml.find("overlayUnderTest");
        // One overlay serves all three keys. It starts empty each time it opens, so the word typed
        // below is the whole query in each round.
        for (const KeyCase &c : cases) {
            SCOPED_TRACE(c.name);
            QMetaObject::invokeMethod(overlay, "open");
            ASSERT_TRUE(spinUntil([&] { return findItem(window, "searchField") && findItem(window, "searchField")->hasActiveFocus(); }));
            // The word is in the recaps of "Weekly sync" and "Follow-up call", which gives the two
            // rows that the Tab steps need.
            typeKeys(window, "Overview");
            clock_->advance(300ms);
            ASSERT_TRUE(spinUntil([&] { return itemShown(window, "searchSessionItem_1"); }));
            settleLayout(window);
            // Looked up only after the layout has settled, and again in each round, because the
            // rows belong to the current results.
            QQuickItem *hits[] = {findItem(window, "searchSessionItem_0"), findItem(window, "searchSessionItem_1")};
            // With text in the field the clear button is shown and comes first in the Tab order,
            // before the hits.
            QTest::keyClick(window, Qt::Key_Tab);
            ASSERT_TRUE(findItem(window, "searchClearButton")->hasActiveFocus());
            for (QQuickItem *hit : hits) {
                QTest::keyClick(window, Qt::Key_Tab);
                ASSERT_TRUE(hit->hasActiveFocus()) << "Tab does not reach " << hit->objectName().toStdString();
                EXPECT_TRUE(findItem(hit, "searchItemFocusRing")->isVisible());
                // Asks for the interface that a screen reader would use, so role, name and
                // description are checked as they are announced and not as QML properties.
                QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(hit);
                ASSERT_TRUE(reader);
                EXPECT_EQ(reader->role(), QAccessible::ListItem);
                EXPECT_EQ(reader->text(QAccessible::Name), textOf(hit, "searchItemTitle"));
                EXPECT_EQ(reader->text(QAccessible::Description), textOf(hit, "searchItemExcerpt"));
            }
            // After the loop the focus is on the second hit, which is also the one the key below
            // opens.
            EXPECT_FALSE(findItem(hits[0], "searchItemFocusRing")->isVisible()) << "the ring left with the focus";
            // Read before the key is pressed, since opening the hit closes the overlay and its
            // rows need not outlive that.
            const QString title = textOf(hits[1], "searchItemTitle");
            QTest::keyClick(window, c.key);
            ASSERT_TRUE(spinUntil([&] { return !overlay->property("visible").toBool(); }));
            EXPECT_EQ(dashboard_->navigationIndex(), 1);
            ASSERT_TRUE(history_->selectedSession());
            EXPECT_EQ(QString::fromStdString(history_->selectedSession()->value("title", "")), title);
            // Leaves the sessions page again; otherwise the check for page 1 would already hold in
            // the next round without the key doing anything.
            dashboard_->setNavigationIndex(4);
        }
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The store's search matches "%", "_" and "\" as themselves, through the App's own wiring.
TEST_P(SearchOverlayTest, WildcardCharactersOfTheQueryMatchLiterally) {
    struct Case {
        const char *query;
        QStringList titles;
    };
    // Read as a wildcard, "50%" would also find "Five hundred", "a_b" would also find "Axb", and
    // "%" alone would find all the rows. The C++ literal "c:\\temp" is the query c:\temp, and its
    // lower-case c still has to find the stored "C:\temp".
    const Case cases[] = {
        {"50%", {"Percent"}},
        {"a_b", {"Underscore"}},
        {"c:\\temp", {"Backslash"}},
        {"%", {"Percent"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // A new controller for each query starts without hits, so hasResults() below can turn true
        // only through this query's own answer.
        SearchController search(SearchController::appSources());
        search.setText(QString::fromUtf8(c.query));
        clock_->advance(300ms);
        ASSERT_TRUE(spinUntil([&] { return search.hasResults(); }));
        QStringList titles;
        for (const QVariant &row : search.sessionResults()) titles << row.toMap().value("title").toString();
        // The whole list is compared, so an extra title fails the case just as a missing one does.
        EXPECT_EQ(titles, c.titles);
    }
}

// Opening a highlight hit through the App's wiring shows the highlights page with that highlight
// selected.
TEST_P(SearchOverlayTest, AHighlightHitOpensTheHighlightsPageWithItSelected) {
    auto *highlights = ShellServicesHost::app().name(&ShellServices::highlights, registry().put(std::make_unique<HighlightController>()));
    // Replaces the services from SetUp with a set that also names the highlights controller, which
    // therefore has to be registered first.
    installSearchServices(std::make_shared<SearchServices>(SearchServices{.store = history_, .highlights = highlights, .dashboard = dashboard_}));
    Highlight h;
    h.localId = QStringLiteral("12");
    h.title = QStringLiteral("Budget cut");
    SearchController::Sources &app = SearchController::appSources();
    // Calls the sources directly, without a window, in the order the controller uses when a
    // highlight is opened: first the page, then the selection.
    app.showPage(3);
    app.selectHighlight(h);
    EXPECT_EQ(dashboard_->navigationIndex(), 3);
    ASSERT_TRUE(highlights->selectedHighlight());
    EXPECT_EQ(highlights->selectedHighlight()->title, "Budget cut");
}

// Runs each test once per theme; the value reaches SetUp through GetParam(), and the test name
// ends in "dark" or "light" instead of a number.
INSTANTIATE_TEST_SUITE_P(Themes, SearchOverlayTest, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });
