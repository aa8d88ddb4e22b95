// The signed-in user's frame in QML: each of its files loads without a QML warning in the light and
// the dark theme, and the main window frames its pages by width, opens the start sheet and the
// settings dialog, and hands the sidebar's toggle to its controller.
#include "controllers/dashboard_controller.h"
#include "controllers/session_controller.h"
#include "controllers/sidebar_controller.h"
#include "main/app_frame.h"
#include "main/app_shell.h"
#include "main/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "utils/theme_service.h"
#include "utils/toast_service.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// File-level state, because a Qt message handler is a plain function pointer and cannot carry a
// fixture with it.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Keeps warnings and worse, and passes every message on to the handler that was there before, so
// normal test output is not lost.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

// Registers the controllers that the shell's QML uses, then loads a QML file into a real window.
// Tests drive the controllers or the items, call settle() so bindings and queued work catch up,
// and then check both sides.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        g_warnings.clear();
        // Installed before the controllers and the QML exist, so warnings from their construction
        // are collected too.
        g_previous = qInstallMessageHandler(collect);
        // The registry takes ownership and put() hands back a plain pointer. These pointers are
        // valid until removeAll() in TearDown.
        session_ = registry().put(std::make_unique<SessionController>());
        dashboard_ = registry().put(std::make_unique<DashboardController>());
        sidebar_ = registry().put(std::make_unique<SidebarController>(), ServiceRegistry::Kind::Permanent);
        theme_ = registry().put(std::make_unique<ThemeService>());
        AppFrame::create(nullptr, nullptr);
        AppShell::create(nullptr, nullptr);
        engine_.addImportPath("qrc:/");
    }
    void TearDown() override {
        // The window goes first: its items are bound to controllers that removeAll() destroys, and
        // bindings that outlived them could touch dead objects or log warnings.
        window_.reset();
        qInstallMessageHandler(g_previous);
        ToastService::dismissAll();
        registry().removeAll();
        PreferencesStore::setInstance(nullptr);
    }
    // Narrows the collected messages to those that mention a qrc path or QML, so an unrelated
    // warning, for instance from the platform plugin, does not fail a test.
    QStringList qmlWarnings() const {
        QStringList out;
        for (const QString &w : g_warnings)
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
        return out;
    }
    // Shows `file` in a window of `width` × 800.
    QQuickItem *show(const QString &file, int width) {
        // Replacing the window also deletes the item shown before, because show() makes the item a
        // child of its window.
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(width, 800);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/" + file));
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function
        // that returns a value. Callers must check for null themselves.
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        QObject *object = component.create();
        EXPECT_TRUE(object) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(object);
        // A root that is not an Item, such as a popup, has no size or visual parent to set. It
        // gives null even though it loaded.
        if (!item) return nullptr;
        // Two different parents are needed: the visual one puts the item in the scene, the QObject
        // one makes the window delete it.
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        item->setSize(QSizeF(width, 800));
        window_->show();
        settle();
        return item;
    }
    // The item's width is not bound to the window, so both have to change or the layout would keep
    // its old width.
    void resize(QQuickItem *item, int width) {
        window_->resize(width, 800);
        item->setWidth(width);
        settle();
    }
    // Lets pending work finish without moving virtual time. Several rounds are needed because a
    // callback or event handled in one round can queue more for the next.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock_->advance(0ms);
            QCoreApplication::processEvents();
        }
    }
    // Depth-first search of the visual tree, returning the first match, hidden or not. Tests rely
    // on the latter to look up an item and then assert that it is not visible.
    static QQuickItem *find(QQuickItem *item, const QString &name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child, name)) return found;
        return nullptr;
    }
    // Starts at the window's content item rather than the loaded root, so it also finds popup
    // contents, which Qt Quick Controls places in an overlay beside that root.
    QQuickItem *findInWindow(const QString &name) { return find(window_->contentItem(), name); }

    // The clock is declared first and outlives the rest; engine_ comes before window_, so the QML
    // items are destroyed while their engine still exists.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    SessionController *session_ = nullptr;
    DashboardController *dashboard_ = nullptr;
    SidebarController *sidebar_ = nullptr;
    ThemeService *theme_ = nullptr;
};

struct FileCase {
    const char *file;
    bool dark;
};

// ShellFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AppMainShellQmlFiles : public ShellFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(AppMainShellQmlFiles, LoadWithoutWarnings) {
    // The theme is set before loading, so the file's first bindings are already evaluated in the
    // theme under test.
    rozi::test::runTask(theme_->updateThemeMode(GetParam().dark ? ThemeMode::Dark : ThemeMode::Light));
    QQuickItem *item = show(GetParam().file, 1280);
    if (item) {
        // The running and paused looks too.
        session_->setState(true, false, 0);
        settle();
        session_->setState(true, true, 0);
        settle();
    }
    // Destroys the items before the warnings are read, so those raised while the QML is torn down
    // count as well.
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Pairs each file with both themes: 19 files give 38 cases. A new QML file is covered once its
// path under qrc:/Rozi/ is added here.
std::vector<FileCase> fileCases() {
    std::vector<FileCase> out;
    for (const char *f : {"screens/AdaptiveDashboard.qml", "screens/HomeScreen.qml", "screens/StandInPage.qml",
                          "components/EnhancedNavButton.qml", "components/ExpandedSidebar.qml",
                          "components/SessionActionControl.qml", "components/SidebarListRow.qml",
                          "components/SidebarNavRow.qml", "dialogs/SettingsCategories.qml",
                          "dialogs/SettingsCategoryScreen.qml", "screens/settings/SystemSettingsScreen.qml",
                          "screens/settings/SupportLegalScreen.qml", "screens/settings/TranscriptionSettingsScreen.qml",
                          "components/SpeechOptionCard.qml", "components/DesktopSpeechDefaultCard.qml",
                          "dialogs/SessionStopSheet.qml", "dialogs/SessionEndProgressDialog.qml", "dialogs/ResumeErrorDialog.qml",
                          "screens/settings/AccountSettingsScreen.qml"})
        for (bool dark : {false, true}) out.push_back({f, dark});
    return out;
}

INSTANTIATE_TEST_SUITE_P(AppMain, AppMainShellQmlFiles, ::testing::ValuesIn(fileCases()), [](const auto &info) {
    // Test names may hold only letters, digits and underscores: "screens/HomeScreen.qml" in the
    // dark theme becomes "screens_HomeScreen_qml_dark". The theme suffix keeps the two cases of a
    // file apart.
    std::string name = std::string(info.param.file) + (info.param.dark ? "_dark" : "_light");
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

using AppMainShell = ShellFixture;

TEST_F(AppMainShell, NarrowWindowShowsTheMobileBarAndWideningLeavesTheSettingsPage) {
    QQuickItem *dashboard = show("screens/AdaptiveDashboard.qml", 700);
    ASSERT_TRUE(dashboard);
    QQuickItem *bar = findInWindow("mobileBottomBar");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(findInWindow("navigationRail")->isVisible());
    // Page 5 can be selected while the window is narrow. Widening from 700 to 1100 has to move the
    // selection to page 1 by itself; the test does not set the index again.
    dashboard_->setNavigationIndex(5);
    settle();
    EXPECT_EQ(dashboard_->navigationIndex(), 5);
    resize(dashboard, 1100);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(dashboard_->navigationIndex(), 1);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, StartOpensTheSheetAndTheToggleExpandsTheSidebar) {
    prefs_->setInt("quick_start_hint_shown_count", 3);
    QQuickItem *dashboard = show("screens/AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    QQuickItem *start = nullptr;
    // Several items may share this object name, as different layouts can each have a start button.
    // The visible one is the one a user could press.
    for (QQuickItem *candidate : dashboard->findChildren<QQuickItem *>("startSessionButton"))
        if (candidate->isVisible()) start = candidate;
    ASSERT_TRUE(start);
    EXPECT_EQ(start->property("text").toString(), "Start Session");
    // Emits the button's signal directly. No mouse event is sent, so position, overlap and enabled
    // state are not tested.
    QMetaObject::invokeMethod(start, "clicked");
    settle();
    QObject *sheet = dashboard->findChild<QObject *>("startSessionSheet");
    ASSERT_TRUE(sheet);
    // A popup turns visible when its opening transition starts and "opened" only when that ends.
    // Virtual time does not move in settle(), so either one counts.
    EXPECT_TRUE(sheet->property("opened").toBool() || sheet->property("visible").toBool());

    QQuickItem *toggle = findInWindow("sidebarToggle");
    ASSERT_TRUE(toggle);
    QMetaObject::invokeMethod(toggle, "clicked");
    settle();
    EXPECT_TRUE(sidebar_->expanded());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, SettingsOpenOnTheClampedCategory) {
    // The valid categories are 0 to 8: 12 is cut to 8, -3 is raised to 0, and an empty QVariant
    // counts as 0.
    EXPECT_EQ(AppShell::categoryIndexFor(QVariant(12)), 8);
    EXPECT_EQ(AppShell::categoryIndexFor(QVariant(-3)), 0);
    EXPECT_EQ(AppShell::categoryIndexFor(QVariant()), 0);
    // 22 is halfway through the collapse; a value past its end, such as 100, stays at 1.
    EXPECT_DOUBLE_EQ(AppShell::titleCollapseFor(22), 0.5);
    EXPECT_DOUBLE_EQ(AppShell::titleCollapseFor(100), 1);

    QQuickItem *dashboard = show("screens/AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    AppShell::instance()->openSettings(12);
    settle();
    // The dialog is a popup, not an Item, so it is looked up among the QObject children. Its
    // contents are items in the window's visual tree and are found there.
    QObject *dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QQuickItem *categories = findInWindow("settingsCategories");
    ASSERT_TRUE(categories);
    // The out-of-range 12 given to openSettings() arrives in QML already clamped.
    EXPECT_EQ(categories->property("selectedIndex").toInt(), 8);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

}  // namespace

TEST_F(AppMainShell, StopSheetEndsTheSessionBehindTheProgressDialog) {
    QQuickItem *dashboard = show("screens/AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    session_->setState(true, false, 0);
    settle();
    session_->showStopDialog();
    settle();
    QObject *sheet = dashboard->findChild<QObject *>("sessionStopSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("opened").toBool() || sheet->property("visible").toBool());
    QObject *resume = dashboard->findChild<QObject *>("stopSheetResumeButton");
    ASSERT_TRUE(resume);
    EXPECT_FALSE(resume->property("visible").toBool()) << "a running session is not resumed";
    QObject *end = dashboard->findChild<QObject *>("stopSheetEndButton");
    ASSERT_TRUE(end);
    QMetaObject::invokeMethod(end, "clicked");
    // Ending runs asynchronously. Both conditions are awaited because the session can be over
    // while the progress dialog is still held open; checking the dialog on the first alone would
    // be a race.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return !session_->hasOngoingSession() && !session_->isEndingWithDialog();
    }));
    QObject *progress = dashboard->findChild<QObject *>("sessionEndProgressDialog");
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->property("opened").toBool());
    EXPECT_EQ(session_->sessionStatus(), "Ready");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, StopSheetDeletesOnlyOnTheSecondPress) {
    QQuickItem *dashboard = show("screens/AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    session_->setState(true, false, 0);
    session_->showStopDialog();
    settle();
    QObject *sheet = dashboard->findChild<QObject *>("sessionStopSheet");
    QObject *remove = dashboard->findChild<QObject *>("stopSheetDeleteButton");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->property("text").toString(), "Delete Session");
    // The first press only arms the deletion and changes the button's text. The session is deleted
    // by a second press on the same button.
    QMetaObject::invokeMethod(remove, "clicked");
    settle();
    EXPECT_EQ(remove->property("text").toString(), "Press again to delete session");
    EXPECT_TRUE(sheet->property("visible").toBool()) << "the first press keeps the sheet open";
    QMetaObject::invokeMethod(remove, "clicked");
    // Waits for the sheet to hide and for the deletion to finish, as either may come first.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return !sheet->property("visible").toBool() && !session_->isDeletingSession();
    }));
    // The armed state must not survive the deletion, or the next sheet would delete on its first
    // press.
    EXPECT_FALSE(session_->deleteConfirmationArmed());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}
