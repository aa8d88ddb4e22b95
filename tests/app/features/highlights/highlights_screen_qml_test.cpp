// The highlights page, its detail panel and the session card loaded offscreen in both themes
// without QML warnings: the empty page, the placement of the list and the card, the row and
// detail labels, share, the confirmed delete, the session tag, the grouping button, and the App's
// own session navigation. Pictures go to ROZI_SCREENSHOT_DIR when it is set.
#include "shell/shell_services.h"
#include "fake_highlights_app.h"

#include "features/history/session_history_controller.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/virtual_animation_driver.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "shell/session_history_wiring.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

using rozi::test::FakeHighlightsApp;
using rozi::test::findItem;
using rozi::test::make;

class AppHighlightsScreenQml : public ::testing::Test {
protected:
    void SetUp() override {
        // The static runs this once per process, however many tests use the fixture. It comes
        // before the first engine is made, so the page's controls are created with the style and
        // fonts in place.
        static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);  // the App's controls and fonts
        (void)styled;
        app.sessions = {{{"id", 1}, {"firestore_id", "s1"}, {"title", "Weekly sync"}, {"date", "2026-03-05T14:07:00"}, {"duration", 45}},
                        {{"id", 2}, {"firestore_id", "s2"}, {"title", "Design review"}, {"audio_file_path", "/tmp/a.m4a"}}};
        layout_.init(1400);
        // The page's QML reads its layout from this shared service, so it must be set before
        // show(). Tests for other widths call checkScreenSize() on the same object first.
        RoziLayout::setSharedService(&layout_);
    }
    void TearDown() override {
        // A test that never calls show() has no engine here, as with the session card, hence the
        // check. The theme object belongs to the engine, so it is put back to light while that
        // still exists.
        if (engine_)
            if (auto *theme = engine_->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
        drop();
        // This follows drop(), so no item of the page is left that could still ask for the layout.
        RoziLayout::setSharedService(nullptr);
        // warnings_ is filled by finish() alone, so a test has to end with finish() for its QML
        // messages to count here.
        EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
    }
    // Needs a page from show(), because both the engine and the window are used without a check.
    // The settle() lets colour changes finish before a picture is taken.
    void setDark(bool dark) {
        if (auto *theme = engine_->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        settle();
    }
    // The order follows who uses whom: the window displays the root item, the root item binds to
    // the model, and the engine runs the bindings. Resetting the engine or the model first would
    // leave live bindings over destroyed objects.
    void drop() {
        window_.reset();
        root_.reset();
        model_.reset();
        engine_.reset();
    }
    // Shows the page over `app` in a window `width` × `height`.
    void show(int width, int height = 700) {
        // show() may be called repeatedly in one test. Each call starts with a new engine and
        // model but the same `app`, so a selection or list set there carries over.
        drop();
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        model_ = std::make_unique<HighlightsScreenModel>(app.environment());
        QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/Rozi/HighlightsScreen.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        // The model is passed as an initial property so that it is there when the bindings are
        // first evaluated. Setting it after creation would let them run once against a null model
        // and log warnings.
        root_.reset(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(model_.get())}}));
        ASSERT_TRUE(root_) << component.errorString().toStdString();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(width, height);
        auto *item = qobject_cast<QQuickItem *>(root_.get());
        // This sets the visual parent only. root_ still owns the item, and the window does not
        // delete it.
        item->setParentItem(window_->contentItem());
        item->setSize(QSizeF(width, height));
        window_->show();
        settle();
    }
    void settle() {
        // Moves the virtual clock on by 4 × 100 ms, so fades and slides end without real waiting.
        // Going in steps lets an animation that starts when another ends get its share of time.
        // The layout pass comes last, when sizes have stopped moving.
        for (int i = 0; i < 4; ++i) clock.advance(100ms);
        rozi::test::settleLayout(window_.get());
    }
    QQuickItem *item(const char *name) const { return findItem(window_.get(), QString::fromLatin1(name)); }
    // The child is looked up inside the parent, since each row uses the same child names. A
    // missing item gives "<missing>", which makes the comparison fail with a readable text instead
    // of a crash on a null pointer.
    QString text(const char *parent, const char *child) const {
        QQuickItem *p = item(parent);
        QQuickItem *c = p ? findItem(p, QString::fromLatin1(child)) : nullptr;
        return c ? c->property("text").toString() : QStringLiteral("<missing>");
    }
    // Does nothing unless the environment variable is set, so ordinary runs neither grab the
    // window nor write to disk.
    void picture(const QString &name) {
        const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(QString::fromLocal8Bit(out));
        window_->grabWindow().save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
    }
    bool click(const char *name) { return rozi::test::clickItem(window_.get(), QString::fromLatin1(name)); }
    // Moves the collected messages that mention QML into warnings_ and empties the collector, so a
    // page shown later in the same test starts from a clean list. Other log lines are dropped.
    void finish() {
        for (const QString &w : QmlWarningCollector::warnings())
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) warnings_ << w;
        QmlWarningCollector::warnings().clear();
    }

    // Members are destroyed in reverse order, which here matches drop(): window, root, model,
    // engine. The clock, the layout and `app` are declared first so that they outlive the page
    // that uses them.
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector collector_;
    LayoutService layout_;
    FakeHighlightsApp app;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<HighlightsScreenModel> model_;
    std::unique_ptr<QObject> root_;
    std::unique_ptr<QQuickWindow> window_;
    QStringList warnings_;
};

TEST_F(AppHighlightsScreenQml, TheEmptyPageShowsTheInstructions) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        show(1000);
        setDark(dark);
        ASSERT_TRUE(item("highlightsEmpty"));
        EXPECT_TRUE(item("highlightsEmpty")->isVisible());
        EXPECT_EQ(item("highlightsEmptyTitle")->property("text").toString(), "No highlights yet");
        EXPECT_FALSE(item("highlightsListPane")->isVisible());
        picture(dark ? "highlights_empty_dark" : "highlights_empty_light");
        finish();
    }
}

TEST_F(AppHighlightsScreenQml, TheCardSitsBesideTheListAndTheListCentresWithoutIt) {
    // The times are milliseconds. In the rows 9 s and 59 s both read "1m", and 20 hours, which are
    // 1200 minutes, stop at "999m". The detail card shows the same 9'000 to the second, as 00:09.
    app.list = {make("a", "s1", 9'000), make("b", "s2", 59'000), make("c", "s1", 20 * 3600'000LL)};
    show(1000);
    EXPECT_EQ(text("highlightRow_0", "highlightRowTime"), "1m");
    EXPECT_EQ(text("highlightRow_1", "highlightRowTime"), "1m");
    EXPECT_EQ(text("highlightRow_2", "highlightRowTime"), "999m");
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->width(), 760);
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->x(), 120);

    ASSERT_TRUE(click("highlightRow_0"));
    settle();
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->x(), 0);
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->width(), 420);
    QQuickItem *card = item("highlightDetailCard");
    ASSERT_TRUE(card && card->isVisible());
    EXPECT_DOUBLE_EQ(card->width(), 548);
    // With a width of 548 this puts the card's left edge at 436, 16 to the right of the list that
    // ends at 420.
    EXPECT_DOUBLE_EQ(1000 - card->x() - card->width(), 16) << "right inset";
    EXPECT_DOUBLE_EQ(card->opacity(), 1);
    EXPECT_EQ(text("highlightDetailCard", "highlightDetailTime"), "00:09");
    EXPECT_EQ(text("highlightDetailCard", "highlightSessionTitle"), "Weekly sync");
    for (bool dark : {false, true}) {
        setDark(dark);
        picture(dark ? "highlights_selected_dark" : "highlights_selected_light");
    }
    setDark(false);

    ASSERT_TRUE(click("highlightRow_0"));
    // The 400 ms of virtual time cover the fade. The model keeps a deselected card until
    // dropFadedCard() is called, so cardPresent() turning false shows that the page made that call
    // when the fade ended.
    settle();
    EXPECT_FALSE(model_->cardPresent()) << "the faded card is removed";
    EXPECT_FALSE(item("highlightDetailCard")->isVisible());
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->x(), 120);
    finish();

    // The layout service does not follow the test window, so it is told the new width before the
    // page is built. The list keeps its 760 and is centred again: (1800 - 760) / 2 = 520.
    layout_.checkScreenSize(1800);
    show(1800);
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->width(), 760);
    EXPECT_DOUBLE_EQ(item("highlightsListPane")->x(), 520);
    finish();
}

TEST_F(AppHighlightsScreenQml, SelectingARowKeepsTheListWhereItWas) {
    for (int i = 0; i < 40; ++i) app.list.push_back(make(QByteArray::number(i).constData(), i % 2 ? "s1" : "s2"));
    show(1000);
    auto *list = qobject_cast<QQuickItem *>(item("highlightsList"));
    ASSERT_TRUE(list);
    list->setProperty("contentY", 400);
    settle();
    const double before = list->property("contentY").toDouble();
    // Makes sure the list was long enough to scroll. Had the offset been held near 0, the
    // comparison after the click would pass even if selecting a row jumped to the top.
    ASSERT_GT(before, 300);
    ASSERT_TRUE(click("highlightRow_10"));
    settle();
    ASSERT_TRUE(app.selected);
    EXPECT_EQ(app.selected->localId, QString("10"));
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), before);
    finish();
}

TEST_F(AppHighlightsScreenQml, ShareCopiesTheShareFormAndDeleteAsksFirst) {
    app.list = {make("a", "s1"), make("b", "s2")};
    show(1000);
    ASSERT_TRUE(click("highlightRow_1"));
    settle();
    ASSERT_TRUE(click("highlightShareButton"));
    // There is no settle() before this check: the copy and the toast are made while the click is
    // handled.
    EXPECT_EQ(app.copied, QStringList({"Title b\n\nMain Idea: Idea b\n\nQuote: \"Quote b\"\n\nAnalysis: Insight b\n"}));
    EXPECT_EQ(app.toasts, QStringList({"Success|Content copied to clipboard"}));

    ASSERT_TRUE(click("highlightDeleteButton"));
    // The confirmation has to be open before its buttons can be clicked. Cancelling first also
    // checks that the delete button works a second time on the same selection.
    settle();
    ASSERT_TRUE(click("highlightDeleteCancel"));
    settle();
    EXPECT_TRUE(app.removed.empty()) << "Cancel deletes nothing";
    EXPECT_TRUE(app.selected) << "and keeps the selection";

    ASSERT_TRUE(click("highlightDeleteButton"));
    settle();
    ASSERT_TRUE(click("highlightDeleteConfirm"));
    settle();
    ASSERT_EQ(app.removed.size(), 1u);
    EXPECT_EQ(app.removed[0].localId, QString("b"));
    EXPECT_FALSE(app.selectedWhenRemoved) << "the selection is cleared before the delete starts";
    finish();
}

TEST_F(AppHighlightsScreenQml, TheSessionTagAsksForTheSessionAndGroupingReshowsTheList) {
    app.list = {make("a", "s1"), make("b", "s2")};
    show(1000);
    ASSERT_TRUE(click("highlightRow_1"));
    settle();
    ASSERT_TRUE(click("highlightSessionTag"));
    // s2 has no topic in this fixture, so the tag asks for the session itself and not for a topic
    // page.
    ASSERT_EQ(app.shownSessions.size(), 1u);
    EXPECT_EQ(app.shownSessions[0].value("title", ""), "Design review");

    ASSERT_TRUE(click("sortFilterButtonFace"));
    settle();
    // The chip's number is the grouping mode it stands for; the check below expects Sessions after
    // chip 1.
    ASSERT_TRUE(click("sortFilterChip_1"));
    settle();
    EXPECT_EQ(model_->groupMode(), HighlightsScreenModel::Sessions);
    EXPECT_TRUE(item("sessionHeader_s1"));
    EXPECT_TRUE(item("sessionHeader_s2"));
    // The popover may be gone from the item tree or merely hidden, and either counts as closed.
    EXPECT_FALSE(item("sortFilterPopover") && item("sortFilterPopover")->isVisible());
    for (bool dark : {false, true}) {
        setDark(dark);
        picture(dark ? "highlights_by_session_dark" : "highlights_by_session_light");
    }

    ASSERT_TRUE(click("sortFilterButtonFace"));
    settle();
    ASSERT_TRUE(click("sortFilterChip_1"));
    settle();
    EXPECT_EQ(model_->groupMode(), HighlightsScreenModel::Sessions) << "the selected chip closes the menu too";
    finish();
}

TEST_F(AppHighlightsScreenQml, APhoneSizedWindowOpensTheDetailsInASheet) {
    app.list = {make("a", "s1", 9'000)};
    // The service and the window both get the narrow width. The test never calls setCompact(), so
    // compact() being true shows that the page passes the layout's answer on to the model.
    layout_.checkScreenSize(500);
    show(500, 800);
    ASSERT_TRUE(model_->compact());
    ASSERT_TRUE(click("highlightRow_0"));
    settle();
    QQuickItem *card = item("highlightDetailCard");
    EXPECT_FALSE(card && card->isVisible());
    QQuickItem *panel = item("highlightSheetPanel");
    ASSERT_TRUE(panel && panel->isVisible()) << "the sheet is open";
    // The lookup starts at the panel, since the wide layout's detail card can hold items of the
    // same names. The panel contains both the chip and the icon buttons and hides the ones its
    // layout does not use.
    QQuickItem *chip = findItem(panel, "highlightShareChip");
    ASSERT_TRUE(chip) << "the sheet's panel has the share chip";
    EXPECT_TRUE(chip->isVisible());
    EXPECT_FALSE(findItem(panel, "highlightShareButton")->isVisible()) << "and no icon buttons";
    picture("highlights_sheet_light");
    finish();
}

// Titles, main ideas, session and topic names are model output or the user's own text: markup in
// them is shown as written, never rendered (no styling, no remote image).
TEST_F(AppHighlightsScreenQml, StoredTextIsShownAsWrittenNotAsMarkup) {
    const QString markup = QStringLiteral("<b>Budget</b> <img src=\"http://127.0.0.1:9/x.png\">");
    app.sessions[0]["title"] = markup.toStdString();
    Highlight h = make("a", "s1");
    h.title = markup;
    h.mainIdea = markup;
    app.list = {h};
    show(1000);
    ASSERT_TRUE(click("highlightRow_0"));
    settle();
    QStringList shown;
    // A std::function is used because the walk calls itself. It picks visible items that have a
    // textFormat and show the literal "<b>". Qt's default format detects markup by itself, so each
    // such item must be set to plain text.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
        if (i->isVisible() && i->property("textFormat").isValid() && i->property("text").toString().contains(QStringLiteral("<b>"))) {
            shown << i->objectName();
            EXPECT_EQ(i->property("textFormat").toInt(), int(Qt::PlainText)) << "rendered as markup: " << i->objectName().toStdString();
        }
        for (QQuickItem *child : i->childItems()) walk(child);
    };
    walk(window_->contentItem());
    // Guards against a walk that finds nothing: with no matching item the format check inside it
    // would never run, and the test would pass without having checked anything.
    EXPECT_GE(shown.size(), 3) << "row title, detail title, session title: " << shown.join(", ").toStdString();
    finish();
}

// The session card of the topic details screen, over a row map of the store's list.
TEST_F(AppHighlightsScreenQml, TheSessionCardSharesTitleAndMainIdea) {
    // The card is fed a plain map. An empty cleanedQuote makes it show the raw quote, an empty
    // aiInsight shows the placeholder sentence, and 65000 ms read as 01:05.
    LoadedQml loaded = loadQml(R"(
        SessionHighlightDetailCard {
            objectName: "card"
            width: 480
            highlight: ({ title: "Budget", mainIdea: "Cut travel.", rawQuote: "we cut travel", cleanedQuote: "",
                          aiInsight: "", timeIndex: 65000 })
        })", QSize(520, 600));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    // Handing the window over lets item(), click() and settle() work on the loaded card. engine_
    // stays null, which is why the theme is reached through loaded.engine below.
    window_.reset(loaded.window.release());
    // The signals are declared in QML and have no C++ member to point to, so the spies name them
    // by their signature.
    QSignalSpy shared(loaded.root.get(), SIGNAL(shareRequested(QString)));
    QSignalSpy deleted(loaded.root.get(), SIGNAL(deleteRequested()));
    settle();
    EXPECT_EQ(item("highlightCardTime")->property("text").toString(), "01:05");
    EXPECT_EQ(item("highlightCardTitle")->property("textFormat").toInt(), int(Qt::PlainText)) << "a model title is not markup";
    ASSERT_TRUE(click("highlightCardShare"));
    ASSERT_EQ(shared.count(), 1);
    EXPECT_EQ(shared.first().first().toString(), "Budget\n\nCut travel.");
    ASSERT_TRUE(click("highlightCardDelete"));
    EXPECT_EQ(deleted.count(), 1) << "the owner confirms";
    QStringList sections;
    for (QQuickItem *i : loaded.rootItem()->findChildren<QQuickItem *>("highlightSectionText")) sections << i->property("text").toString();
    EXPECT_EQ(sections, QStringList({"Cut travel.", "we cut travel", "No analysis available."}));
    for (bool dark : {false, true}) {
        if (auto *theme = loaded.engine->singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        settle();
        picture(dark ? "highlight_session_card_dark" : "highlight_session_card_light");
    }
    // The window goes first, then the card, while `loaded` still holds the engine. finish() comes
    // last so that warnings logged during destruction are counted too.
    window_.reset();
    root_ = std::move(loaded.root);
    root_.reset();
    finish();
}

// The App's navigation: the session's page shows it selected.
TEST(AppHighlightsScreenApp, TheSessionTagSelectsTheSessionOnTheSessionsPage) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    // The preferences live on this test's stack and are published as the shared instance. The
    // instance must be cleared before the function returns, or later tests would reach a destroyed
    // object.
    PreferencesStore::setInstance(&prefs);
    registry().removeAll();
    // The registry takes ownership, so `dashboard` and `history` are valid until removeAll().
    // Registering them under their service names is what lets appSources() find them.
    auto *dashboard = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>()));
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(session_history_wiring::storeOptions(session_history_wiring::storeNeighbours(nullptr, nullptr, nullptr, nullptr)))));
    const nlohmann::ordered_json session = {{"id", 2}, {"firestore_id", "s2"}, {"title", "Design review"}};
    // The session is in no list of the store. The JSON handed over is what gets selected, which
    // the comparison of the whole object below confirms.
    HighlightsScreenModel::appSources()->showSession(session);
    EXPECT_EQ(dashboard->navigationIndex(), DashboardController::Sessions);
    ASSERT_TRUE(history->selectedSession());
    EXPECT_EQ(*history->selectedSession(), session);
    // The controllers go while the preferences are still published, so their destructors can still
    // use them.
    registry().removeAll();
    PreferencesStore::setInstance(nullptr);
}

}  // namespace
