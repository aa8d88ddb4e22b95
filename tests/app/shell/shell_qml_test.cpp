// The signed-in user's frame in QML: each of its files loads without a QML warning in the light and
// the dark theme, and the main window frames its pages by width, opens the start sheet and the
// settings dialog, and hands the sidebar's toggle to its controller.
#include "shell/shell_services.h"
#include "support/highlight_capture_sources_twin.h"
#include "features/assistant/llm_model_requests.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_palette.h"
#include "features/sessions/sessions_top_bar_model.h"
#include "features/sessions/transcript_import_dialog_state.h"
#include "shell/dashboard_controller.h"
#include "shell/live_session_wiring.h"
#include "features/chat/feedback_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/live_session/session_controller.h"
#include "features/sharing/share_controller.h"
#include "shell/sidebar_controller.h"
#include "shell/settings_wiring.h"
#include "shell/sidebar_session_list.h"
#include "shell/app_frame.h"
#include "shell/app_shell.h"
#include "features/sessions/transcript_screen.h"
#include "support/calendar_connect_card_twin.h"
#include "support/calendar_connection_twin.h"
#include "support/transcript_screen_sources_twin.h"
#include "shell/transcript_screen_wiring.h"
#include "shell/sharing_wiring.h"
#include "features/live_session/live_session_view_sources.h"
#include "shell/start_sheet_wiring.h"
#include "features/history/session_history_controller.h"
#include "features/sharing/share_management_model.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "features/calendar/calendar_connect_card_model.h"
#include "features/calendar/calendar_connection_service.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/engines/speech_model_assets.h"
#include "core/config/deployment_config.h"
#include "fake_model_server.h"
#include "support/test_certificate.h"
#include <QCryptographicHash>
#include <QSslConfiguration>
#include "core/config/settings.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "support/run_task.h"
#include "support/session_tracker_twin.h"
#include "support/transcript_import_twin.h"
#include "features/speech/models/transcription_settings_model.h"
#include "features/settings/meeting_settings_model.h"
#include "features/settings/system_settings_model.h"
#include "support/qml_driving.h"
#include "support/session_history_neighbours_twin.h"
#include "support/session_services_twin.h"
#include "app/features/history/session_history_fixture.h"
#include "features/history/session_history_controller.h"
#include "features/meeting_ai/recap_draft_registry.h"
#include "shell/meeting_ai_wiring.h"
#include "shell/session_recap_wiring.h"
#include "shell/session_history_wiring.h"
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Filled by collect(), emptied by SetUp() and read through qmlWarnings(). It stands at file scope
// because a Qt message handler is a plain function without a context argument, so it can't reach
// the fixture.
QStringList g_warnings;
// The handler that was in place before SetUp() put collect() there. collect() passes messages on
// to it and TearDown() installs it again, so a test leaves the process's message handling as it
// found it.
QtMessageHandler g_previous = nullptr;

// Keeps warnings and worse, leaving out debug and info messages, and then hands each message on
// whatever its type, so the test's output still shows it. No choice between QML and other warnings
// is made here; qmlWarnings() does that when it reads the list.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

// Records a QML signal's text argument.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    // The recorder belongs to `parent` and goes with it; `into` is only borrowed and has to live
    // as long as the signal can still fire.
    SignalRecorder(QObject *parent, QStringList *into) : QObject(parent), into_(into) {}
public slots:
    // A slot that can be named in a string-based connect: a signal declared in QML has no C++
    // member to point at, so the test connects to it with SIGNAL() and SLOT().
    void record(const QString &value) { *into_ << value; }

private:
    // Borrowed from the test that made the recorder; values are appended in the order the signal
    // fired.
    QStringList *into_;
};

// The sessions list's actions as a tile's swipe sees them: the sessions asked to be deleted and
// those asked to be filed under a topic (with topics offered or not).
class RecordingListActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool topicActionsAvailable MEMBER topicActionsAvailable CONSTANT)
    Q_PROPERTY(int topicsRevision READ topicsRevision CONSTANT)
public:
    // Whether topics are offered is fixed here, because QML sees the property as CONSTANT and
    // would not notice a later change. A test that needs the other answer hands the page a second
    // object instead of flipping this one.
    explicit RecordingListActions(bool offersTopics = false) : topicActionsAvailable(offersTopics) {}
    bool topicActionsAvailable = false;
    // The firestore ids in the order of the calls, duplicates included, so comparing the whole
    // list also catches an action that ran twice.
    QStringList deleted;
    QStringList assigned;
    // Constant, so the page gets no sign that `rows` changed: fill the rows before the page is
    // given this object.
    int topicsRevision() const { return 0; }
    // The session comes from QML as a map. A map without "firestore_id" is recorded as an empty
    // string, so a call with the wrong session still shows up in the list.
    Q_INVOKABLE void deleteSessionFromList(const QVariantMap &session) { deleted << session.value("firestore_id").toString(); }
    Q_INVOKABLE void assignTopicFromSwipe(const QVariantMap &session) { assigned << session.value("firestore_id").toString(); }
    Q_INVOKABLE QVariantList topicRows() const { return rows; }
    // With no key for any session and no suggested name below, a swiped tile counts as filed under
    // nothing and without a proposal.
    Q_INVOKABLE QString topicKeyOf(const QVariantMap &) const { return {}; }
    Q_INVOKABLE QString suggestedTopicName(const QVariantMap &, bool) const { return {}; }
    // The live tile's chip: shown, and the running session's topic.
    QVariantList rows;
    // A null string and an empty one differ here: null, the default, hides the live tile's chip,
    // while an empty key that is not null would show the chip without naming a topic.
    QString liveKey;
    Q_INVOKABLE bool liveTopicShown() const { return !liveKey.isNull(); }
    Q_INVOKABLE QString liveTopicKey() const { return liveKey; }
};

// The start sheet's neighbours: the fixture's dashboard and controller, and the speech providers and
// session store a test registers.
class FixtureStartSheetNeighbours final : public start_sheet_wiring::AppNeighbours {
public:
    // The dashboard is wrapped by the App's own adapter for the start sheet. Without a dashboard
    // the neighbour stays null, and dashboard() then answers null.
    FixtureStartSheetNeighbours(DashboardController *dashboard, SessionController *session)
        : dashboard_(dashboard ? live_session_wiring::startSheetDashboard(*dashboard) : nullptr), session_(session) {}
    StartSheetController::Dashboard *dashboard() const override { return dashboard_; }
    SessionController *sessionController() const override { return session_; }
    bool cloudSyncEnabled() const override { return false; }
    // The provider manager is looked up at each call and not when the fixture is built, since a
    // test registers its manager after SetUp(). Without one the answer is a null string.
    QString selectedProviderId() const override {
        const auto *providers = registry().find<STTProviderManager>();
        return providers ? providers->selectedProviderId() : QString();
    }
    // False as well when no manager is registered, so the sheet treats the language as one that
    // has to be chosen.
    bool providerDetectsLanguage() const override {
        const auto *providers = registry().find<STTProviderManager>();
        return providers && providers->selectedProviderAutoDetectsLanguage();
    }
    // `context` is the receiver, so Qt drops the connection when that object goes. Without a
    // manager an empty connection comes back, and a manager registered later is not followed by
    // this call.
    QMetaObject::Connection watchSelectedProvider(QObject *context, std::function<void()> onChange) override {
        auto *providers = registry().find<STTProviderManager>();
        if (!providers) return {};
        return QObject::connect(providers, &STTProviderManager::selectedProviderIdChanged, context, [onChange] { onChange(); });
    }
    // Answers nothing when there is no store, no current session, no "id" in it or an "id" that is
    // null; the early returns keep the conversion below from meeting those.
    std::optional<QString> currentSessionId() const override {
        const auto *history = registry().find<SessionHistoryController>();
        if (!history || !history->currentSession()) return std::nullopt;
        const auto id = history->currentSession()->find("id");
        if (id == history->currentSession()->end() || id->is_null()) return std::nullopt;
        // The id may be text or a number in the JSON. Text is taken as it is, because dump() would
        // put quotes around it; a number goes through dump(), so 7 becomes "7".
        return id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString::fromStdString(id->dump());
    }
    // True selects the session now running, false clears the selection. Without a registered store
    // the call does nothing.
    void selectSession(bool current) override {
        if (auto *history = registry().find<SessionHistoryController>())
            history->setSelectedSession(current ? history->currentSession() : std::nullopt);
    }
    // Finishes at once and stores nothing; these tests do not look at the stored meeting language.
    QCoro::Task<void> storeMeetingLanguage(QString, QString) override { co_return; }

private:
    // Guarded pointers: the objects belong elsewhere, and after they are deleted these read as
    // null instead of dangling.
    QPointer<StartSheetController::Dashboard> dashboard_;
    QPointer<SessionController> session_;
};

// Each test gets a fresh fixture: its own preferences file, services, QML engine and window.
// SetUp() puts the services into process-wide places, TearDown() empties those again, and in
// between a test loads a page with show(), drives it, lets it settle() and checks qmlWarnings() at
// its end.
class ShellFixture : public ::testing::Test {
protected:
    // The order matters. The registry is emptied and the preferences installed before any service
    // is made, the message handler is put in before the services so that their warnings count, and
    // the start sheet's neighbours come last because they need the dashboard and the session made
    // above them.
    void SetUp() override {
        registry().removeAll();
        // The file lies in the fixture's own temporary directory, so no stored setting carries
        // over from one test to the next.
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);  // a returning user; the first run has its own test
        // The controls as the App draws them: its own style, set once before the first QML loads.
        static const bool styled = (RoziStyle::apply(), true);
        (void)styled;
        // Cleared before the handler goes in, so that the list starts empty even when an earlier
        // test left warnings in it.
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collect);
        // The other devices of the account, as the start asks about them (none unless a test says).
        rozi::test::SessionServicesTwin sessionServices;
        // Answers with the fixture's twin. A test sets otherDevices_.active to make the account
        // look busy on another device; the address stays valid as long as the fixture does.
        sessionServices.activeSessionGuard = [this]() -> live_session::ActiveSessionGuard * { return &otherDevices_; };
        // The registry owns the controller and put() hands back a plain pointer, which name() also
        // records as the shell's session. The same steps follow for the other named services, and
        // all these pointers end with the registry's clearing in TearDown().
        session_ = ShellServicesHost::app().name(&ShellServices::session, registry().put(std::make_unique<SessionController>(std::move(sessionServices))));
        dashboard_ = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>()));
        sidebar_ = ShellServicesHost::app().name(&ShellServices::sidebar, registry().put(std::make_unique<SidebarController>(), ServiceRegistry::Kind::Permanent));
        // Registered like the others and kept in a member, so that a test can switch the mode with
        // updateThemeMode() before or while a page shows.
        theme_ = registry().put(std::make_unique<ThemeService>());
        ComponentTheme::instance()->follow(theme_, nullptr);  // as start-up makes the controls follow it
        // The two QML singletons are made here without an engine, before a page asks for them. The
        // tests reach the shell afterwards through AppShell::instance().
        AppFrame::create(nullptr, nullptr);
        AppShell::create(nullptr, nullptr);
        // From here on, sources are installed in process-wide places that outlive the fixture.
        // Each of them has its counterpart in TearDown(); a new one added here needs one there
        // too.
        ShareManagementModel::setAppSources(shareManagementSources());  // as start-up installs it
        LiveSessionViewSources::app().setSessionController(session_);  // as start-up installs them
        // Replaces what the start sheet knows of the rest of the App by the fixture's own
        // dashboard and session.
        start_sheet_wiring::installNeighbours(std::make_shared<FixtureStartSheetNeighbours>(dashboard_, session_));
        start_sheet_wiring::installPickerVisibility(live_session_wiring::startSheetPickerVisibility());  // as start-up does
        // Lets `import Rozi` in a page resolve to the module compiled into the test's resources.
        engine_.addImportPath("qrc:/");
    }
    // The window goes first, so the page's bindings and items are destroyed while the services
    // they read still exist. The process-wide sources are cleared next, then the message handler
    // is restored, and the registry is emptied before the preferences are taken away.
    void TearDown() override {
        window_.reset();
        ShareManagementModel::setAppSources(nullptr);
        start_sheet_wiring::installNeighbours(nullptr);
        start_sheet_wiring::installPickerVisibility(nullptr);
        LiveSessionViewSources::app().clear();
        // Warnings that arise after this line, while the services are destroyed, go to the former
        // handler and are no longer collected.
        qInstallMessageHandler(g_previous);
        ToastService::dismissAll();
        registry().removeAll();
        // Only the global pointer is cleared here; the store itself is deleted later with the
        // member `prefs_`.
        PreferencesStore::setInstance(nullptr);
    }
    // Picks out the warnings that have to do with QML, so a remark of the platform or the network
    // does not fail a page. A message such as "qrc:/Rozi/HomeScreen.qml:12: TypeError" is kept for
    // its path. Tests print the joined list when it is not empty.
    QStringList qmlWarnings() const {
        QStringList out;
        for (const QString &w : g_warnings)
            if (w.contains("qrc:/") || w.contains("QML") || w.contains("qml")) out << w;
        return out;
    }
    // Shows `file` in a window of `width` × 800.
    // `beforeShow` runs once the page exists and before its window shows its first frame.
    QQuickItem *show(const QString &file, int width, const std::function<void()> &beforeShow = {}) {
        // A second show() in one test replaces the window, and with it the former page. Item
        // pointers taken from the former page are dead from here on and must be looked up again.
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(width, 800);
        QQmlComponent component(&engine_, QUrl("qrc:/Rozi/" + file));
        // EXPECT and not ASSERT, since this function returns a value and ASSERT needs a void one.
        // A caller that needs the page therefore asserts the returned pointer itself.
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        QObject *object = component.create();
        EXPECT_TRUE(object) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(object);
        // A file whose root is an object but no item, such as a popup, can't be put in a window:
        // it has been created, which is all the loading test needs, and the caller gets null.
        if (!item) return nullptr;
        // Both parents are needed: the parent item makes the page part of the window's scene, and
        // the QObject parent has the page deleted with the window.
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        // The page's size is not bound to the window's, so it is set by hand. Whoever changes the
        // window's size later has to change the page's as well, as resize() does.
        item->setSize(QSizeF(width, 800));
        // At this point the page lies in the window with its size, so findInWindow() works
        // already, but no frame has been drawn and no event turn has run for it.
        if (beforeShow) beforeShow();
        window_->show();
        settle();
        return item;
    }
    // Changes the width of window and page together and keeps the height of 800. Crossing a
    // layout's threshold this way shows the change of frame within one page instead of loading it
    // anew.
    void resize(QQuickItem *item, int width) {
        window_->resize(width, 800);
        item->setWidth(width);
        settle();
    }
    // Runs four short rounds of due work and posted events, enough for bindings, queued calls and
    // the loaders they start. The virtual time does not move on, so anything that waits for a
    // delay or an animation needs spinUntil() or its own clock_->advance().
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock_->advance(0ms);
            QCoreApplication::processEvents();
        }
    }
    // Searches the visual tree depth first, starting with the item itself, and returns the first
    // match whether it is visible or not; the caller checks visibility. Popups and other objects
    // that are no items are not found this way, for those the tests use findChild(). A null item
    // gives null, so calls can be nested.
    static QQuickItem *find(QQuickItem *item, const QString &name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child, name)) return found;
        return nullptr;
    }
    // Starts at the window's content item, which includes what popups put into the window's
    // overlay. A window must exist, so this can't be called before show() or after
    // window_.reset().
    QQuickItem *findInWindow(const QString &name) { return find(window_->contentItem(), name); }
    // The keychain-backed speech settings and the provider manager, as the transcription page reads them.
    void registerSpeechSettings(InMemorySecureStorage &keychain) {
        // The keychain is installed first because the services made below are to work on it. It is
        // only borrowed from the test, and TearDown() does not undo this or the provider list, so
        // a test that calls this ends with STTProviderRegistry::clear() and
        // SecureStorage::setInstance(nullptr).
        SecureStorage::setInstance(&keychain);
        STTProviderRegistry::initializeProviders();
        auto *storage = registry().put(std::make_unique<SecureStorageService>(&keychain));
        auto *manager = registry().put(std::make_unique<STTProviderManager>(storage));
        TranscriptionSettingsModel::setAppServices({.providers = manager, .storage = storage});  // as start-up installs them
        // Waits for the stored choice and keys to be read, so a page opened next does not start on
        // a manager that is still loading.
        rozi::test::runTask(manager->waitUntilLoaded());
    }
    // Press and release are sent straight to the window, past the window system, and delivered
    // before the calls return. The settling afterwards lets the closing that the key set off run.
    void pressEscape() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &press);
        QCoreApplication::sendEvent(window_.get(), &release);
        settle();
    }

    // Members are destroyed in the reverse of this order: the clock, declared first, outlasts the
    // window, the engine and the preferences.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    // Declared before `window_`, so the pages of the window are destroyed before the engine that
    // made them.
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    // Stands for the account's other devices. It holds no active session unless a test sets one,
    // as the test of the other-device question does.
    rozi::test::ActiveSessionGuardTwin otherDevices_;
    // This pointer and the three after it are borrowed from the registry and valid from SetUp()
    // until TearDown() empties it.
    SessionController *session_ = nullptr;
    DashboardController *dashboard_ = nullptr;
    SidebarController *sidebar_ = nullptr;
    ThemeService *theme_ = nullptr;
};

// One run of the loading test: a file of the module and the theme it is loaded in.
struct FileCase {
    const char *file;
    bool dark;
};

// Joins the shell's fixture with a parameter, so each pair of file and theme becomes a test of its
// own with fresh services.
class AppMainShellQmlFiles : public ShellFixture, public ::testing::WithParamInterface<FileCase> {};

// Loads one file by itself, in a window 1280 wide, and takes it through the idle, running and
// paused session. What fails it is a load error or any QML warning from loading, the state changes
// or the destruction of the page.
TEST_P(AppMainShellQmlFiles, LoadWithoutWarnings) {
    // The theme is set before the file is loaded, so the first evaluation of its bindings already
    // reads the colours under test.
    rozi::test::runTask(theme_->updateThemeMode(GetParam().dark ? ThemeMode::Dark : ThemeMode::Light));
    QQuickItem *item = show(GetParam().file, 1280);
    // Files whose root is not an item give null here; for them only loading and creation are
    // checked.
    if (item) {
        // The running and paused looks too.
        session_->setState(true, false, 0);
        settle();
        session_->setState(true, true, 0);
        settle();
    }
    // The page is destroyed before the warnings are read, so that bindings which complain while
    // their objects go are counted too.
    window_.reset();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Crosses the list of files with both themes: "HomeScreen.qml" gives one case for light and one
// for dark. A new file of the frame is covered in both as soon as its name is added here.
std::vector<FileCase> fileCases() {
    std::vector<FileCase> out;
    for (const char *f : {"AdaptiveDashboard.qml", "HomeScreen.qml", "StandInPage.qml",
                          "EnhancedNavButton.qml", "ExpandedSidebar.qml",
                          "SessionActionControl.qml", "SidebarListRow.qml",
                          "SidebarNavRow.qml", "SettingsCategories.qml",
                          "SettingsCategoryScreen.qml", "SystemSettingsScreen.qml",
                          "SupportLegalScreen.qml", "TranscriptionSettingsScreen.qml",
                          "SpeechOptionCard.qml", "DesktopSpeechDefaultCard.qml",
                          "SpeechApiKeyField.qml", "SpeechProviderConfigForm.qml",
                          "ByokDataControllerNotice.qml", "SessionCloudUploadSection.qml",
                          "SessionStopSheet.qml", "SessionEndProgressDialog.qml", "ResumeErrorDialog.qml",
                          "GpuMemoryDialog.qml", "SessionConflictDialog.qml",
                          "AccountSettingsScreen.qml", "StartSessionSheet.qml",
                          "PickerVisibilityDialog.qml", "LanguageCard.qml",
                          "LanguageSelectionFrame.qml", "RoziLanguageSelectionScreen.qml",
                          "MeetingLanguageSelectionScreen.qml", "GeneralSettingsScreen.qml",
                          "MeetingSettingsScreen.qml", "AutomationSettingsScreen.qml",
                          "CalendarSettingsSection.qml", "CalendarConnectCard.qml", "CalendarAdminConsentPanel.qml",
                          "PlannedSessionsSection.qml", "PlannedSessionPageLayer.qml", "PlannedEditorPage.qml",
                          "PlannedWeekPage.qml", "PlannedSessionCard.qml", "PlanTimeFields.qml", "PlannedBackArrow.qml",
                          "PlanDeleteDialog.qml", "PlannedCalendarWarning.qml", "PlannedPlanActions.qml", "NotesFormatButton.qml",
                          "PersonalizationSettingsScreen.qml", "CustomSessionTypeDialog.qml",
                          "CustomSessionTypeList.qml", "CustomSessionTypePromptSection.qml",
                          "SessionContextList.qml", "SessionContextEditor.qml", "CompanyContextsSection.qml", "SessionFilterButton.qml",
                          "MergeSessionsScreen.qml", "MergeConfigurationScreen.qml",
                          "SessionsTopBar.qml", "SessionsSplitTopBar.qml", "SessionActionsMenuButton.qml",
                          "SessionTopBarActions.qml", "TranscriptImportDialog.qml", "AudioImportDialog.qml", "OnlineVideoImportDialog.qml",
                          "LayoutModePickerButton.qml",
                          "ThemeToggleButton.qml", "ImportExportSettingsScreen.qml",
                          "MeetingHistoryImportSheet.qml", "MeetingSourceConnectCard.qml",
                          "NavAccountSwitcher.qml", "WarningBanner.qml", "TextSelectionMenu.qml",
                          "OrgTeamAdminLink.qml",
                          "DeferredLoader.qml", "ChattingScreen.qml",
                          "TranscriptScreen.qml", "SessionTile.qml", "SessionDateHeader.qml",
                          "SessionBulkActionsBar.qml",
                          "StoredTranscriptView.qml", "SlimAudioPlayer.qml", "SessionNotesTab.qml",
                          "TranscriptEditScreen.qml", "NotesEditScreen.qml", "SummaryEditScreen.qml",
                          "TranscriptCleanupDisclaimerDialog.qml", "SessionHighlightTimeChip.qml",
                          "EditorFindPanel.qml", "EditQuestionDialog.qml", "SessionTextEditScreen.qml"})
        for (bool dark : {false, true}) out.push_back({f, dark});
    return out;
}

// Googletest takes only letters, digits and underscores in a test's name, and names must be
// unique. So "HomeScreen.qml" in dark becomes "HomeScreen_qml_dark"; a file listed twice would
// give the same name twice.
INSTANTIATE_TEST_SUITE_P(AppMain, AppMainShellQmlFiles, ::testing::ValuesIn(fileCases()), [](const auto &info) {
    std::string name = std::string(info.param.file) + (info.param.dark ? "_dark" : "_light");
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

using AppMainShell = ShellFixture;

// The settings page belongs to the narrow frame: asked for in the wide one (the tray's Settings
// tab), the frame turns to Sessions, and the page it shows and the rail's selection say so too.
TEST_F(AppMainShell, TheSettingsPageAskedForInTheWideFrameShowsSessions) {
    // At 1280 the wide frame shows, which has no settings page in its navigation.
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    QQuickItem *pages = findInWindow("dashboardPages");
    ASSERT_TRUE(pages);
    dashboard_->setNavigationIndex(5);
    // Not even for the turn before the dashboard goes back: no empty settings page is shown.
    EXPECT_EQ(pages->property("currentIndex").toInt(), 1);
    // The controller still holds the index that was asked for; the dashboard writes the corrected
    // one back in a later event turn, which runs here.
    settle();
    // Three places have to agree again: the controller's index, the dashboard's own property that
    // the rail follows, and the index of the page stack.
    EXPECT_EQ(dashboard_->navigationIndex(), 1);
    EXPECT_EQ(dashboard->property("navIndex").toInt(), 1);
    EXPECT_EQ(pages->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Starts at 700, where the bottom bar leads and index 5, the settings page, is a valid place to
// be. Widening to 1100 swaps the frame, and because the wide one has no such page the index falls
// from 5 back to 1.
TEST_F(AppMainShell, NarrowWindowShowsTheMobileBarAndWideningLeavesTheSettingsPage) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 700);
    ASSERT_TRUE(dashboard);
    QQuickItem *bar = findInWindow("mobileBottomBar");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    // The desktop frame's rail is not shown (nor built) in the narrow frame.
    QQuickItem *rail = findInWindow("navigationRail");
    EXPECT_TRUE(!rail || !rail->isVisible());
    dashboard_->setNavigationIndex(5);
    settle();
    EXPECT_EQ(dashboard_->navigationIndex(), 5);
    // Widens the same page and does not load a new one, so the index chosen in the narrow frame is
    // still set when the wide frame takes over.
    resize(dashboard, 1100);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(dashboard_->navigationIndex(), 1);
    // Looked up only after the widening, since the rail need not exist before it.
    QQuickItem *railAccount = findInWindow("railAccountTile");
    ASSERT_TRUE(railAccount) << "the collapsed rail shows who is signed in";
    EXPECT_TRUE(railAccount->isVisible());
    EXPECT_FALSE(railAccount->property("expanded").toBool());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The account tile makes only the layout it shows: the sidebar's row with the name and e-mail
// address beside the avatar, or the rail's column; a change of form swaps one for the other.
TEST_F(AppMainShell, TheAccountTileMakesOnlyTheLayoutItShows) {
    // The tile is loaded alone, without the sidebar around it, and its "expanded" property is set
    // directly.
    QQuickItem *tile = show("NavAccountSwitcher.qml", 240);
    ASSERT_TRUE(tile);
    // Collects the texts the tile shows at the moment of the call, so a layout that was left
    // behind would add its texts a second time and the count of "Personal" would be 2.
    auto texts = [&] {
        QStringList out;
        for (QQuickItem *item : tile->findChildren<QQuickItem *>())
            if (item->inherits("QQuickText") && item->isVisible()) out << item->property("text").toString();
        return out;
    };
    // Goes there and back again, so both directions of the swap are tried and the layout made a
    // second time is checked as well.
    for (bool expanded : {true, false, true}) {
        SCOPED_TRACE(expanded ? "sidebar" : "rail");
        tile->setProperty("expanded", expanded);
        settle();
        // The event processing in settle() does not deliver deferred deletions by itself. Without
        // this line the layout that was swapped out would still be among the children and there
        // would be two avatars.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the other layout goes
        EXPECT_EQ(find(tile, "navAccountName") != nullptr, expanded);
        // Exactly one avatar stands for exactly one layout, whichever form the tile has.
        EXPECT_EQ(tile->findChildren<QQuickItem *>("nav-avatar").size(), 1);
        EXPECT_EQ(texts().count("Personal"), 1) << texts().join(", ").toStdString();
        if (expanded) {
            EXPECT_DOUBLE_EQ(tile->implicitWidth(), 240);
            EXPECT_GE(tile->implicitHeight(), 28 + 12);
        } else {
            EXPECT_DOUBLE_EQ(tile->implicitWidth(), 88);
            EXPECT_GT(tile->implicitHeight(), 28 + 4 + 13);
        }
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A tap on the sidebar row of "Weekly sync" opens it on the sessions page in the details overlay,
// whose Details tab shows its recap, to-do and detailed notes from the App's own session store;
// while the finalize job drafts a recap for it, the draft shows instead.
// A sidebar section whose rows do not all fit in its share of the sidebar fades out at its bottom;
// one whose rows fit does not.
TEST_F(AppMainShell, ASidebarSectionCutShorterThanItsRowsFadesOutAtItsBottom) {
    QTemporaryDir databases;
    auto account = std::make_shared<rozi::test::ScriptedAccount>();
    account->uid = "u1";
    // The App's real session store runs here over a database in a temporary directory, signed in
    // as "u1", with scripted cloud parts in place of the network. Several tests below build their
    // store in the same steps.
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, std::make_shared<rozi::test::ScriptedCloudSync>(), std::make_shared<rozi::test::ScriptedKeptBackEdits>()};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = databases.path();
    // The store is named for the shell as well as registered, so code that reaches it either way
    // meets the same one.
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(std::move(options))));
    // The tables exist only once this has finished; the inserts below write to them directly.
    rozi::test::runTask(history->initDatabase());
    // Adds sessions for the numbers from `from` up to but not including `to`. Called with (0, 2)
    // and then (2, 40) it leaves 40 sessions without giving an id twice.
    auto insert = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            SQLite::Statement q(history->database(),
                                "INSERT INTO sessions(user_id, firestore_id, date, title, duration) VALUES ('u1', ?, ?, ?, 5)");
            q.bind(1, ("cloud-" + std::to_string(i)).c_str());
            // The day runs from 01 to 28 and starts over, so it is valid in any month: number 0
            // gives "2026-12-01", 27 gives "2026-12-28" and 28 gives "2026-12-01" again. The text
            // is a temporary, which is fine because bind() with a plain string copies it.
            q.bind(2, QStringLiteral("2026-12-%1T10:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')).toStdString().c_str());
            q.bind(3, ("Session " + std::to_string(i)).c_str());
            q.exec();
        }
    };
    insert(0, 2);
    // The rows were written past the store, which learns of them only by loading.
    rozi::test::runTask(history->loadSessions());
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(transcriptScreenEnvironment({.store = history}))));
    // The sections with session rows belong to the expanded sidebar. The check before the toggle
    // keeps this right whichever state the controller starts in.
    if (!sidebar_->expanded()) sidebar_->toggleExpanded();
    dashboard_->setNavigationIndex(4);
    ASSERT_TRUE(show("AdaptiveDashboard.qml", 1280));
    // Looks the fade up anew at each call, as the list may be rebuilt between two of them. It
    // gives null while the list or its fade is missing, so a waiting condition can test it first.
    auto fade = [&] {
        QQuickItem *list = findInWindow("sidebarList_sessions");
        return list ? find(list, "sectionListBottomFade") : nullptr;
    };
    // Rows are numbered from 0, so a visible row 1 means that both sessions have arrived in the
    // sidebar.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        QQuickItem *row = findInWindow("sidebarSessionRow_1");
        return row && row->isVisible();
    }));
    ASSERT_TRUE(fade());
    EXPECT_FALSE(fade()->isVisible()) << "two sessions and View all fit";
    // Adds 38 more rows to the two that are there and loads again, which makes the section longer
    // than its share of the sidebar.
    insert(2, 40);
    rozi::test::runTask(history->loadSessions());
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return fade() && fade()->isVisible();
    })) << "forty sessions do not fit in an 800 pixel window";
    QQuickItem *list = findInWindow("sidebarList_sessions");
    // Compares the lower edge of the fade with that of the list in the list's own coordinates,
    // allowing half a pixel for rounding.
    EXPECT_NEAR(fade()->mapToItem(list, QPointF(0, fade()->height())).y(), list->height(), 0.5) << "over the list's bottom edge";
    EXPECT_EQ(fade()->height(), 22);
}

// Follows one stored session from the sidebar to the details overlay. First it waits for the row,
// taps it and reads recap, to-do and notes from the overlay; then it runs a recap draft through
// the session controller's board and checks that the draft covers the stored recap only while its
// lease lasts.
TEST_F(AppMainShell, TappingASidebarSessionShowsItsRecapAndToDos) {
    QTemporaryDir databases;
    auto account = std::make_shared<rozi::test::ScriptedAccount>();
    account->uid = "u1";
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, std::make_shared<rozi::test::ScriptedCloudSync>(), std::make_shared<rozi::test::ScriptedKeptBackEdits>()};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = databases.path();
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(std::move(options))));
    rozi::test::runTask(history->initDatabase());
    {
        // Recap, to-dos and notes are bound and not written into the statement, since they hold
        // quotes and line breaks. The to-dos are stored as a JSON array, the other two as
        // Markdown.
        SQLite::Statement q(history->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, title, duration, session_type, transcript, recap, "
                            "user_todos, meeting_minutes) VALUES ('u1', 'cloud-ws', '2026-12-17T10:00:00', 'Weekly sync', 5, "
                            "'business_meetings', 'Speaker 1: the budget', ?, ?, ?)");
        q.bind(1, "## Overview\nBudget review.");
        q.bind(2, R"([{"id":"b1","text":"Send the budget","dueDate":"tomorrow","completed":false,"is_exported":false}])");
        q.bind(3, "# Weekly sync\n\n## Agenda\n- Budget");
        q.exec();
    }
    rozi::test::runTask(history->loadSessions());
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(transcriptScreenEnvironment({.store = history}))));
    if (!sidebar_->expanded()) sidebar_->toggleExpanded();
    // Starts on another page than the sessions page, so that index 1 after the tap shows that the
    // tap moved the dashboard.
    dashboard_->setNavigationIndex(4);
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // The label is checked together with the visibility: a row may be there before it has its
    // session's title.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        QQuickItem *row = findInWindow("sidebarSessionRow_0");
        return row && row->isVisible() && row->property("label").toString() == "Weekly sync";
    }));
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sidebarSessionRow_0"));
    EXPECT_EQ(dashboard_->navigationIndex(), 1);
    // The selection travels from the overlay's session back to the sidebar, so it is waited for
    // rather than expected right after the click.
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        settle();
        QQuickItem *row = findInWindow("sidebarSessionRow_0");
        return row && row->property("isSelected").toBool();
    })) << "the tapped row shows open";
    // The text an item shows (rich text as plain text), "" while it is missing or hidden; `within`
    // names the item to search under (a to-do row) when the name repeats.
    const auto shownText = [&](const char *name, const char *within = nullptr) {
        // Without `within` the whole window is searched and the first item of that name wins. With
        // it the search starts at the named row, and a row that does not exist gives a null item
        // and so an empty text.
        QQuickItem *item = within ? find(findInWindow(within), name) : findInWindow(name);
        if (!item || !item->isVisible()) return QString();
        // Recap and notes are shown as rich text. Passing the text through a document strips the
        // markup, so a heading reads "Overview" whatever tags surround it, and a plain text such
        // as "Send the budget" comes out unchanged.
        QTextDocument document;
        document.setHtml(item->property("text").toString());
        return document.toPlainText();
    };
    const auto shown = [&](const char *name) {
        QQuickItem *item = findInWindow(name);
        return item && item->isVisible();
    };
    // Recap and to-do list fill in separately; only when both show are the single texts worth
    // checking.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return shownText("sessionRecapText").contains("Overview") &&
               shownText("todoItemText", "todoItem_0") == "Send the budget";
    }));
    // The Sessions page shows the session in its details overlay, on the Details tab.
    EXPECT_TRUE(shown("sessionDetailsOverlay"));
    EXPECT_TRUE(shown("sessionDetailsTab"));
    EXPECT_TRUE(shownText("sessionRecapText").contains("Budget review."));
    EXPECT_EQ(shownText("todoItemDue", "todoItem_0"), "Due: tomorrow");
    // The notes are laid into their view when the window next polishes it.
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return shownText("sessionNotesText").contains("Agenda");
    }));
    EXPECT_FALSE(shown("sessionSummaryProgress"));

    // The finalize job's draft for the session shows while it streams, and the stored recap after.
    RecapDraftBoard *drafts = session_->recapDrafts();
    // The draft is tied to the session by its cloud id; the other two ways of naming it are left
    // empty. The lease returned here is what update() and finish() need to reach this draft and no
    // other.
    const RecapDraftLease lease = *drafts->beginResolved(std::nullopt, QStringLiteral("cloud-ws"), std::nullopt);
    // The draft's text replaces the stored recap on the page without touching the store, which is
    // why the old recap can come back afterwards.
    drafts->update(lease, "## Overview\nDrafting the recap");
    settle();
    EXPECT_TRUE(shownText("sessionRecapText").contains("Drafting the recap"));
    EXPECT_FALSE(shownText("sessionRecapText").contains("Budget review."));
    EXPECT_TRUE(shown("sessionSummaryProgress"));
    // Ends the lease. No recap was stored by this test, so the overlay has to return to the one in
    // the database.
    drafts->finish(lease);
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return shownText("sessionRecapText").contains("Budget review.");
    }));
    EXPECT_FALSE(shown("sessionSummaryProgress"));
    EXPECT_EQ(shownText("todoItemText", "todoItem_0"), "Send the budget");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A recap made on request goes to the App's session store: title and recap, a null title keeping
// the stored one; a session that is not there fails rather than reporting it stored.
TEST_F(AppMainShell, AManualRecapIsStoredThroughTheSessionStore) {
    // The path from the recap service's sources down to the database row: three saves through the
    // App's own function, for a null title, a new title and a session that does not exist, with
    // the columns read back in between.
    QTemporaryDir databases;
    auto account = std::make_shared<rozi::test::ScriptedAccount>();
    account->uid = "u1";
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, std::make_shared<rozi::test::ScriptedCloudSync>(), std::make_shared<rozi::test::ScriptedKeptBackEdits>()};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = databases.path();
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(std::move(options))));
    rozi::test::runTask(history->initDatabase());
    // The row has an old recap and a title, so it can be told apart whether a save replaced the
    // one and kept the other.
    SQLite::Statement insert(history->database(),
                             "INSERT INTO sessions(user_id, firestore_id, date, title, duration, session_type, transcript, recap) "
                             "VALUES ('u1', '', '2026-12-17T10:00:00', 'Weekly sync', 5, 'business_meetings', 'Speaker 1: hi', 'old')");
    insert.exec();
    // Read from the same connection right after the insert, so it is the id of this row. The cloud
    // id is empty, which leaves the local id as the only way to name the session.
    const qint64 id = history->database().getLastInsertRowid();
    // Reads a column straight from the database and not through the store, so a value that only
    // reached the store's memory would not pass. The column's name has to be put into the text
    // because a bound parameter can't stand for a name; the id is bound.
    const auto stored = [&](const char *column) {
        SQLite::Statement q(history->database(), std::string("SELECT ") + column + " FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
    };
    // The recap service as the App registers it stores the result.
    ShellServicesHost::app().name(&ShellServices::summaries, registry().put(std::make_unique<MeetingSummaryService>(assistant::makeLlmModelRequests(), meetingSummaryEnvironment({.history = history}))));
    // Taken after the service was registered above, and it is the App's own set of sources, so its
    // save() runs through the wiring in use there.
    const std::shared_ptr<ManualRecapRegenerator::Sources> env = manualRecapRegenerationSources();
    // No title is given, so the recap changes from "old" to the new text while "Weekly sync"
    // stays.
    EXPECT_TRUE(rozi::test::runTask(env->save(QVariant(id), "## Overview\nNew.", std::nullopt)));
    EXPECT_EQ(stored("recap"), "## Overview\nNew.");
    EXPECT_EQ(stored("title"), "Weekly sync");
    EXPECT_TRUE(rozi::test::runTask(env->save(QVariant(id), "## Overview\nNewer.", QString("Budget sync"))));
    EXPECT_EQ(stored("title"), "Budget sync");
    // The table holds one row, so this id matches none. The save has to end in an exception, for a
    // caller would otherwise report a recap as stored that went nowhere.
    EXPECT_THROW(rozi::test::runTask(env->save(QVariant(qint64(id + 100)), "## Overview\nLost.", std::nullopt)), std::exception);
}

// A session selected outside the sidebar (the highlights page's session tag, the search) shows as
// the open row while the sessions section is selected.
TEST_F(AppMainShell, ASessionSelectedElsewhereIsTheSidebarsOpenRow) {
    QTemporaryDir databases;
    auto account = std::make_shared<rozi::test::ScriptedAccount>();
    account->uid = "u1";
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, std::make_shared<rozi::test::ScriptedCloudSync>(), std::make_shared<rozi::test::ScriptedKeptBackEdits>()};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = databases.path();
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(std::move(options))));
    rozi::test::runTask(history->initDatabase());
    SQLite::Statement insert(history->database(),
                             "INSERT INTO sessions(user_id, firestore_id, date, title, duration, session_type, transcript) "
                             "VALUES ('u1', '', '2026-12-17T10:00:00', 'Weekly sync', 5, 'business_meetings', 'Speaker 1: hi')");
    insert.exec();
    rozi::test::runTask(history->loadSessions());
    // The list model is used without QML here. It is made after the store was registered and
    // loaded, and shows the one session at once.
    SidebarSessionList list;
    // A row counts as open only while the section is the selected one; without this the selection
    // below would change nothing in the row.
    list.setSectionSelected(true);
    ASSERT_EQ(list.count(), 1);
    EXPECT_FALSE(list.rows()[0].toMap().value("open").toBool());
    // The store takes the selection as JSON, the form in which it also hands it out.
    history->setSelectedSession(history->sessions()[0].toJson());
    EXPECT_TRUE(list.rows()[0].toMap().value("open").toBool());
    history->setSelectedSession(std::nullopt);
    EXPECT_FALSE(list.rows()[0].toMap().value("open").toBool());

    // Off the sessions page no row is open, yet the section's header still follows the selection;
    // a refresh that changes neither signals nothing.
    list.setSectionSelected(false);
    // Made after the section was deselected, so the change that step may signal is not counted.
    QSignalSpy changed(&list, &SidebarSessionList::changed);
    // The row stays closed because the section is not selected, but hasSelection() turns true,
    // which is a change of its own and is signalled once.
    history->setSelectedSession(history->sessions()[0].toJson());
    EXPECT_FALSE(list.rowAt(0).toMap().value("open").toBool());
    EXPECT_TRUE(list.hasSelection());
    EXPECT_EQ(changed.count(), 1) << "the header shows the selection";
    // Sends the store's signal by hand without having changed anything. The list has to compare
    // before it signals, or the sidebar would be rebuilt at each refresh of the store.
    emit history->sessionsChanged();
    EXPECT_EQ(changed.count(), 1) << "nothing changed";
    history->setSelectedSession(std::nullopt);
    EXPECT_FALSE(list.hasSelection());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(list.rowAt(1).isValid()) << "one row only";
}

// The dialogs only the page's own actions open, and the bottom bar's settings page, are built after
// the first frame rather than before it: the dialogs stay closed, the page shows at its index.
TEST_F(AppMainShell, TheClosedDialogsAndTheSettingsPageAreBuiltAfterTheFirstFrame) {
    // Loads the narrow frame, waits until the background has built the dialogs, checks that none
    // of them shows, and then goes to the settings page at index 5 and into one of its categories.
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 700);
    ASSERT_TRUE(dashboard);
    // Dialogs a user opens from the page itself; a name that never turns up makes the wait below
    // run out.
    const char *dialogs[] = {"unifiedSettingsDialog", "startSessionSheet", "whatsNewDialog", "searchOverlay",
                             "audioImportDialog"};
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        for (const char *name : dialogs)
            if (!dashboard->findChild<QObject *>(name)) return false;
        return true;
    }));
    // The wait above has seen each of these names, so the lookups here can be used without a null
    // check.
    for (const char *name : dialogs)
        EXPECT_FALSE(dashboard->findChild<QObject *>(name)->property("visible").toBool()) << name;
    dashboard_->setNavigationIndex(5);
    settle();
    QQuickItem *page = findInWindow("settingsPage");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    // The page was built in the background and has to fill the page area all the same.
    EXPECT_DOUBLE_EQ(page->width(), findInWindow("dashboardPages")->width());
    // The page's list has no back button: its title stands in line with the cards, 16 from the
    // edge, and moves beside the back button once a category is open.
    QQuickItem *title = findInWindow("settingsCompactTitle");
    ASSERT_TRUE(title);
    EXPECT_FALSE(rozi::test::itemShown(window_.get(), "settings-overlay-back-button"));
    EXPECT_DOUBLE_EQ(title->x(), 16);
    EXPECT_DOUBLE_EQ(findInWindow("settingsCategoryRow_profile")->x(), 16);
    // A real click on the row's place in the window, so this also fails when something lies over
    // the list.
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "settingsCategoryRow_profile"));
    settle();
    EXPECT_TRUE(rozi::test::itemShown(window_.get(), "settings-overlay-back-button"));
    EXPECT_DOUBLE_EQ(title->x(), 48);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A media file handed over from a window drop opens the audio import dialog with that file chosen;
// closing it lets the window hand over the next one (a WAV recording after an M4A one). The
// online-video entry says it is not available.
TEST_F(AppMainShell, ADroppedMediaFileOpensTheImportDialogWithItChosen) {
    QTemporaryDir files;
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // Two files one after the other: the second round fails if closing the dialog does not make
    // the window ready for the next drop.
    for (const QString name : {QStringLiteral("Planning call.m4a"), QStringLiteral("Standup.wav")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = files.filePath(name);
        {
            // The inner block closes the file at its end, so its one byte is written before the
            // dialog looks at the path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Sends the signal the window's drop handler gives for a dropped file. The real drop, with
        // its mime data, is tried in the next test.
        QMetaObject::invokeMethod(AppShell::instance()->dropObject(), "importDialogRequested", Q_ARG(QString, path));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "audioImportFileName"); }));
        EXPECT_EQ(rozi::test::findItem(window_.get(), "audioImportFileName")->property("text").toString(), name);
        EXPECT_TRUE(rozi::test::findItem(window_.get(), "audioImportConfirm")->isEnabled());
        EXPECT_FALSE(rozi::test::itemShown(window_.get(), "audioImportFileProblem"));
        ASSERT_TRUE(rozi::test::clickItem(window_.get(), "audioImportCancel"));
        // Waits for the dialog to be gone before the next round; otherwise the next wait for the
        // file name could be met by the dialog that is still closing.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !rozi::test::itemShown(window_.get(), "audioImportFileName"); }));
    }

    // Parameters of a QML function are plain variants to the meta-object system, so the text has
    // to be wrapped in a QVariant; passed as a QString the call would find no matching method.
    QMetaObject::invokeMethod(dashboard, "openMediaImport", Q_ARG(QVariant, QVariant(QStringLiteral("import_online_video"))));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "onlineVideoImportUnavailable"); }));
    EXPECT_EQ(rozi::test::findItem(window_.get(), "onlineVideoImportUnavailable")->property("text").toString(), "Import unavailable");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A file dropped on a files section of a page (a topic's files) reaches that section. The window's
// own drop target lies over every page, so while such a section is shown it must let the drag
// through instead of taking it and then ignoring it.
TEST_F(AppMainShell, AFileDroppedOnAPagesFilesSectionReachesTheSection) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    QQuickItem *pages = findInWindow("dashboardPages");
    ASSERT_TRUE(pages);
    // A files section is written inline here and not taken from a topic's page, so the test needs
    // no stored topic. Its "got" property records the paths it was handed.
    QQmlComponent scopeComponent(&engine_);
    scopeComponent.setData("import QtQuick\nimport Rozi\n"
                           "AttachmentDropScope { width: 300; height: 200; property var got: []\n"
                           "  onPathsDropped: paths => got = paths\n  Text { text: \"Files\" } }",
                           QUrl("qrc:/Rozi/pageFilesSection.qml"));
    // Owned by the test, not by the window, so that it can be deleted further down while the
    // window lives on.
    std::unique_ptr<QObject> scopeObject(scopeComponent.create());
    auto *scope = qobject_cast<QQuickItem *>(scopeObject.get());
    ASSERT_TRUE(scope) << scopeComponent.errorString().toStdString();
    // The URL given above lets the inline text resolve its imports as a file of the module would.
    scope->setParentItem(pages->parentItem());  // in the page area, under the window's drop target
    scope->setPosition(QPointF(200, 200));
    settle();

    // Only the path travels with the drag; no such file has to exist.
    const QString path = QDir::temp().filePath(QStringLiteral("plan.pdf"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // The middle of the 300 by 200 section, turned into window coordinates, because drag events
    // are sent to the window.
    const QPoint at = scope->mapToScene(QPointF(150, 100)).toPoint();
    // A drop goes to the target that took the drag before, so the enter event has to be sent
    // first. The event object is kept to read whether somebody accepted it.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the section takes the drag";
    EXPECT_TRUE(scope->property("dragging").toBool()) << "the section invites the drop";
    EXPECT_FALSE(findInWindow("dropOverlay")) << "no window overlay is made for the section's drag";
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &drop);
    // The drop's handler reaches the section's property through QML; the turn lets the section
    // leave its "dragging" look as well.
    settle();
    EXPECT_EQ(scope->property("got").toStringList(), QStringList{path});
    EXPECT_FALSE(scope->property("dragging").toBool());
    // Removes the only files section shown, which has to give the window its own drop target back.
    scopeObject.reset();
    settle();
    EXPECT_TRUE(findInWindow("dashboardDropArea")->isEnabled()) << "without a files section the window takes drops again";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Two ways from the main window: the start button opens the start sheet, and the sidebar's toggle
// reaches the sidebar controller.
TEST_F(AppMainShell, StartOpensTheSheetAndTheToggleExpandsTheSidebar) {
    // Stored before the page is made, so the page reads this count when it loads.
    prefs_->setInt("quick_start_hint_shown_count", 3);
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    QQuickItem *start = nullptr;
    // The page holds more than one button of this name for its different frames; the one a user
    // can press is the one that is visible.
    for (QQuickItem *candidate : dashboard->findChildren<QQuickItem *>("startSessionButton"))
        if (candidate->isVisible()) start = candidate;
    ASSERT_TRUE(start);
    EXPECT_EQ(start->property("text").toString(), "Start Session");
    // Sends the button's signal directly. That runs its handler, but does not show that a pointer
    // could reach the button.
    QMetaObject::invokeMethod(start, "clicked");
    settle();
    QObject *sheet = dashboard->findChild<QObject *>("startSessionSheet");
    ASSERT_TRUE(sheet);
    // A popup is "visible" as soon as it starts to open, and "opened" only when its entering
    // animation has ended, so either answer will do here.
    EXPECT_TRUE(sheet->property("opened").toBool() || sheet->property("visible").toBool());

    QQuickItem *toggle = findInWindow("sidebarToggle");
    ASSERT_TRUE(toggle);
    QMetaObject::invokeMethod(toggle, "clicked");
    settle();
    EXPECT_TRUE(sidebar_->expanded());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Opens the sheet by the dashboard's signal, looks at what it shows closed up and unfolded, and
// then lays the picker dialog over it. The two are closed one after the other, top first.
TEST_F(AppMainShell, TheStartSheetShowsTheConfigurationAndThePickerDialogOpensOverIt) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    emit dashboard_->startSheetRequested();
    settle();
    // A missing object counts as not visible, so the checks for hidden parts below also hold when
    // such a part was not made at all.
    auto visible = [&](const char *name) {
        QObject *o = dashboard->findChild<QObject *>(name);
        return o && o->property("visible").toBool();
    };
    EXPECT_TRUE(visible("startSheetTypeDropdown"));
    EXPECT_TRUE(visible("startSheetStartButton"));
    EXPECT_FALSE(visible("start-sheet-plan-picker"));   // no plans
    EXPECT_FALSE(visible("startSheetCalendarChip"));  // no calendar
    EXPECT_FALSE(visible("startSheetMoreSection"));
    // The sheet's own selector: the transcript import dialog of the Sessions page has one too.
    QObject *sheet = dashboard->findChild<QObject *>("startSessionSheet");
    ASSERT_TRUE(sheet);
    QObject *more = sheet->findChild<QObject *>("session-config-more-options");
    ASSERT_TRUE(more);
    // Unfolds the rest of the sheet; the language dropdown belongs to that part.
    QMetaObject::invokeMethod(more, "clicked");
    settle();
    EXPECT_TRUE(visible("startSheetLanguageDropdown"));
    QQuickItem *cancel = dashboard->findChild<QQuickItem *>("startSheetCancelButton");
    QQuickItem *startButton = dashboard->findChild<QQuickItem *>("startSheetStartButton");
    ASSERT_TRUE(cancel && startButton);
    EXPECT_EQ(cancel->y(), startButton->y()) << "side by side at this width";
    EXPECT_LT(cancel->x(), startButton->x());

    // The way the start sheet itself asks for the dialog is a signal of this object, called here
    // by its name.
    QMetaObject::invokeMethod(AppShell::instance()->pickerDialogsObject(), "showSessionTypes");
    // The dialog is first made and then opened, which takes more event turns than a single
    // settle() runs.
    for (int i = 0; i < 3; ++i) settle();
    QObject *picker = dashboard->findChild<QObject *>("pickerVisibilityDialog");
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->property("visible").toBool());
    EXPECT_TRUE(findInWindow("picker-visibility-row-business_meetings") != nullptr ||
                dashboard->findChild<QObject *>("pickerVisibilityRows") != nullptr);
    QObject *cancelPicker = dashboard->findChild<QObject *>("pickerVisibilityCancel");
    ASSERT_TRUE(cancelPicker);
    // Closes the picker alone; the sheet below is cancelled in a step of its own afterwards.
    QMetaObject::invokeMethod(cancelPicker, "clicked");
    settle();
    EXPECT_FALSE(picker->property("visible").toBool());
    QMetaObject::invokeMethod(cancel, "clicked");
    settle();
    // Asked of the controller and not of the QML popup, whose closing animation may still be
    // running.
    EXPECT_FALSE(AppShell::instance()->startSheet()->isOpen());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Opens the layout menu twice: closed without a pick it must report nothing, and after a pick it
// reports exactly that mode.
TEST_F(AppMainShell, TheLayoutMenuMarksTheCurrentModeAndReportsOnlyAPick) {
    QQuickItem *button = show("LayoutModePickerButton.qml", 300);
    ASSERT_TRUE(button);
    // The button does not store the mode itself: it shows what it is given and only reports what
    // was chosen.
    button->setProperty("mode", "chatOnly");
    QStringList chosen;
    // The recorder is a child of the button and goes with it, while the list it writes to belongs
    // to the test.
    QObject::connect(button, SIGNAL(modeChosen(QString)), new SignalRecorder(button, &chosen), SLOT(record(QString)));
    QMetaObject::invokeMethod(button, "clicked");
    settle();
    // The entries are looked up in the window, since an open menu puts them in the window's popup
    // layer and not under the button.
    QQuickItem *fullWidth = findInWindow("layoutModeEntry-chatOnly");
    QQuickItem *balanced = findInWindow("layoutModeEntry-balanced");
    ASSERT_TRUE(fullWidth && balanced);
    EXPECT_TRUE(fullWidth->property("current").toBool());
    EXPECT_FALSE(balanced->property("current").toBool());
    QObject *menu = button->findChild<QObject *>("layoutModeMenu");
    ASSERT_TRUE(menu);
    // Closing the menu by itself must not count as choosing the entry that is marked as current.
    QMetaObject::invokeMethod(menu, "close");
    settle();
    EXPECT_TRUE(chosen.isEmpty());
    QMetaObject::invokeMethod(button, "clicked");
    settle();
    // Another mode than the current one, so the value that is reported can't be the one that was
    // set.
    QMetaObject::invokeMethod(findInWindow("layoutModeEntry-chatFocus"), "clicked");
    settle();
    EXPECT_EQ(chosen, QStringList{"chatFocus"});
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, TheMeetingSettingsHostTheMicrophoneChoiceAndScrollToItOnRequest) {
    // At 700 by 800 the page is longer than the window, which leaves room for the scrolling
    // checked below.
    QQuickItem *screen = show("MeetingSettingsScreen.qml", 700);
    ASSERT_TRUE(screen);
    QQuickItem *card = findInWindow("microphoneSettingsSection");
    ASSERT_TRUE(card);
    EXPECT_TRUE(find(card, "microphoneSelectionSection"));
    // The page's scrolling view has no name to look for, so it is found by its class among the
    // direct children.
    QQuickItem *scroller = nullptr;
    for (QQuickItem *child : screen->childItems())
        if (child->inherits("QQuickFlickable")) scroller = child;
    ASSERT_TRUE(scroller);
    EXPECT_DOUBLE_EQ(scroller->property("contentY").toDouble(), 0);
    // The property is the request to scroll. At first the view stands at 0, so any positive
    // position afterwards comes from this line.
    screen->setProperty("scrollToMicrophone", true);
    settle();
    EXPECT_GT(scroller->property("contentY").toDouble(), 0);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The first part checks the two pure functions, the second that a dialog opened with a number out
// of range lands on the same clamped category.
TEST_F(AppMainShell, SettingsOpenOnTheClampedCategory) {
    // Nine categories, 0 to 8: 12 is held at 8, -3 at 0, and an invalid variant, which means no
    // category was asked for, also gives 0.
    EXPECT_EQ(AppShell::categoryIndexFor(QVariant(12)), 8);
    EXPECT_EQ(AppShell::categoryIndexFor(QVariant(-3)), 0);
    EXPECT_EQ(AppShell::categoryIndexFor(QVariant()), 0);
    // The title's collapse is a share between 0 and 1: 22 gives the half, and 100 stays at 1
    // instead of growing further.
    EXPECT_DOUBLE_EQ(AppShell::titleCollapseFor(22), 0.5);
    EXPECT_DOUBLE_EQ(AppShell::titleCollapseFor(100), 1);

    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // The same 12 as above, now sent through the dialog.
    AppShell::instance()->openSettings(12);
    settle();
    QObject *dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QQuickItem *categories = findInWindow("settingsCategories");
    ASSERT_TRUE(categories);
    EXPECT_EQ(categories->property("selectedIndex").toInt(), 8);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A start that found no speech model sends the user to Speech & AI (its toast's button asks the session).
TEST_F(AppMainShell, TheSessionsRequestForSpeechSettingsOpensSpeechAndAi) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // Given as the session controller gives it; the button of the toast only leads to this signal.
    emit session_->speechSettingsRequested();
    settle();
    QObject *dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QQuickItem *categories = findInWindow("settingsCategories");
    ASSERT_TRUE(categories);
    // The category is compared by its id, so the check does not depend on the order of the
    // categories.
    EXPECT_EQ(categories->property("openCategoryId").toString(), "speech_ai");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The rail's settings button gives no category: from 1000 wide the first category over the window
// blurred behind the dialog, below it the list of categories (no blur: the page covers the window).
TEST_F(AppMainShell, SettingsWithoutACategoryShowTheFirstOrTheListOverTheBlurredWindow) {
    // One width on each side of the threshold of 1000. show() replaces the window at the second
    // round, and with it the dialog the first one left open.
    for (int width : {1280, 900}) {
        SCOPED_TRACE(width);
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", width);
        ASSERT_TRUE(dashboard);
        QQuickItem *button = findInWindow("railSettings");
        ASSERT_TRUE(button);
        QMetaObject::invokeMethod(button, "clicked");
        settle();
        QQuickItem *categories = findInWindow("settingsCategories");
        ASSERT_TRUE(categories);
        EXPECT_TRUE(categories->isVisible());
        // Index 0 in both layouts, but the compact one opens nothing: its openCategoryId stays
        // empty and so the list shows.
        EXPECT_EQ(categories->property("selectedIndex").toInt(), 0);
        EXPECT_EQ(categories->property("openCategoryId").toString(), "") << "the compact layout lists the categories";
        QQuickItem *blur = findInWindow("settingsBlur");
        ASSERT_TRUE(blur);
        if (width >= 1000) {
            // A plain window holds the overlay in its content, so the page under the dialog is blurred.
            EXPECT_TRUE(blur->isVisible());
            // The blur reads the dashboard as its source, so it is the page under the dialog that
            // is drawn blurred and not the dialog itself.
            EXPECT_EQ(blur->property("from").value<QObject *>(), dashboard);
            EXPECT_DOUBLE_EQ(blur->property("deviation").toDouble(), 5);
            EXPECT_DOUBLE_EQ(blur->width(), width);
        } else {
            EXPECT_FALSE(blur->isVisible());
            // Escape first leaves the open category, then closes the dialog.
            categories->setProperty("openCategoryId", "help");
            // The category was opened by setting the property; the turn lets its page replace the
            // list before the key is sent.
            settle();
            pressEscape();
            EXPECT_EQ(categories->property("openCategoryId").toString(), "");
            QObject *dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
            ASSERT_TRUE(dialog);
            EXPECT_TRUE(dialog->property("visible").toBool());
            // With the category closed the same key now reaches the dialog itself.
            pressEscape();
            EXPECT_FALSE(dialog->property("visible").toBool());
        }
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

// Declared ahead because its definition stands further down, in a later part of the same unnamed
// namespace.
void openSettingsDialog(QQuickItem *page, int category);

// An import started from Settings → Import and export closes the dialog onto the sessions page,
// where the progress tile shows.
TEST_F(AppMainShell, AnImportStartedInTheSettingsClosesThemOntoTheSessionsPage) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // Starts away from the sessions page, so that index 1 at the end can only come from the
    // import.
    dashboard_->setNavigationIndex(0);
    openSettingsDialog(dashboard, 6);
    // The dialog is looked up within the wait, since it may not have been built yet when the first
    // turn runs.
    QObject *dialog = nullptr;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    QQuickItem *screen = findInWindow("importExportSettingsScreen");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(findInWindow("meetingHistoryImportSection"));
    // Sends the signal the screen gives when an import has begun; no import runs here.
    QMetaObject::invokeMethod(screen, "importStarted");
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return !dialog->property("visible").toBool();
    }));
    EXPECT_EQ(dashboard_->navigationIndex(), 1);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The Omi panel's cloud-sync warning offers the way to the switch: its button shows the Privacy &
// System category, where Cloud Sync is turned on, in the wide and the compact layout.
TEST_F(AppMainShell, TheOmiCloudSyncWarningOpensThePrivacySettingsWithTheCloudSyncSwitch) {
    // Both layouts are tried because they show a category in different ways: the wide one follows
    // the selected index, the compact one the id of the open category.
    for (int width : {1280, 900}) {
        SCOPED_TRACE(width);
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", width);
        ASSERT_TRUE(dashboard);
        openSettingsDialog(dashboard, 5);
        // Assigned within the waiting condition, so after the wait it is the button that was seen
        // visible.
        QQuickItem *button = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            button = findInWindow("omiOpenCloudSyncSettings");
            return button && button->isVisible();
        })) << "cloud sync is off: the warning and its button show";
        EXPECT_EQ(button->property("text").toString(), "Open Cloud Sync settings");
        QMetaObject::invokeMethod(button, "clicked");
        settle();
        QQuickItem *categories = findInWindow("settingsCategories");
        ASSERT_TRUE(categories);
        // Index and id are both checked: each layout reads only one of them, and the link has to
        // set the two.
        EXPECT_EQ(categories->property("selectedIndex").toInt(), 7);
        EXPECT_EQ(categories->property("openCategoryId").toString(), "privacy");
        QQuickItem *toggle = nullptr;
        // A category's page may exist more than once in the dialog, so the switch counts only
        // where it is visible.
        for (QQuickItem *candidate : categories->findChildren<QQuickItem *>("cloudSyncSwitch"))
            if (candidate->isVisible()) toggle = candidate;
        EXPECT_TRUE(toggle) << "the Cloud Sync switch is on the page now shown";
        // The Omi panel may be gone or merely hidden; both are right, and the first half keeps a
        // missing button from being read.
        EXPECT_FALSE(findInWindow("omiOpenCloudSyncSettings") && findInWindow("omiOpenCloudSyncSettings")->isVisible());
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

// The amber banner over the main window: the remote notice moves the frame down and is not
// clickable; an audio warning opens the sessions settings scrolled to the microphone, as a dialog in
// both frames.
TEST_F(AppMainShell, AnAudioWarningOpensTheSessionsSettingsAtTheMicrophone) {
    // The settings are process-wide. An ASSERT leaves the test early, and the destructor clears
    // both warnings even then, so the next test does not start with a banner.
    struct Reset {
        ~Reset() {
            Settings::instance().updateAudioWarningKind(std::nullopt);
            Settings::instance().updateWarningBannerText(QString());
        }
    } reset;
    for (int width : {1280, 700}) {
        SCOPED_TRACE(width);
        // Set before the page is made, so the banner is there from the first frame.
        Settings::instance().updateWarningBannerText("Scheduled maintenance");
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", width);
        ASSERT_TRUE(dashboard);
        QQuickItem *banner = findInWindow("warningBanner");
        ASSERT_TRUE(banner);
        EXPECT_TRUE(banner->isVisible());
        QQuickItem *pages = findInWindow("dashboardPages");
        ASSERT_TRUE(pages);
        // The page area starts 40 pixels down in the scene, which is the banner's height; without
        // the notice it would start at the top.
        EXPECT_DOUBLE_EQ(pages->mapToScene(QPointF(0, 0)).y(), 40) << "the frame starts under the banner";
        // The notice alone has no action. The icon comes only with the audio warning set next.
        EXPECT_FALSE(findInWindow("warning-banner-audio-action-icon")->isVisible());

        Settings::instance().updateAudioWarningKind(AudioWarningKind::VeryLowInput);
        settle();
        EXPECT_TRUE(findInWindow("warning-banner-audio-action-icon")->isVisible());
        QObject *warning = dashboard->findChild<QObject *>("dashboardWarningBanner");
        ASSERT_TRUE(warning);
        QMetaObject::invokeMethod(warning, "audioActionRequested");
        settle();
        QObject *dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->property("visible").toBool());
        QQuickItem *categories = findInWindow("settingsCategories");
        ASSERT_TRUE(categories);
        EXPECT_EQ(categories->property("selectedIndex").toInt(), 2);
        // Below 1000 the compact layout has to open the category as well; in the wide one the
        // selected index is enough.
        if (width < 1000) EXPECT_EQ(categories->property("openCategoryId").toString(), "sessions");
        QQuickItem *meeting = nullptr;
        // The visible copy of the screen is preferred; if none is visible yet, the first one in
        // the window is taken, as its property can be read all the same.
        for (QQuickItem *candidate : categories->findChildren<QQuickItem *>("meetingSettingsScreen"))
            if (candidate->isVisible()) meeting = candidate;
        if (!meeting) meeting = findInWindow("meetingSettingsScreen");
        ASSERT_TRUE(meeting);
        EXPECT_TRUE(meeting->property("scrollToMicrophone").toBool());
        EXPECT_EQ(dashboard_->navigationIndex(), 1) << "the mobile frame opens the dialog, not the settings page";
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
        // Clears the audio warning only, so the second width again begins with the plain notice.
        Settings::instance().updateAudioWarningKind(std::nullopt);
    }
}

// The rail keeps the logo and toggle at the top and who is signed in with the session control at the
// bottom; its navigation is centred in the whole rail from 756·s high, else it fills the room between
// header and foot and scrolls there. In an 800×600 window (560 high under the menu bar, less the
// title-bar row's 28) every button fits whole.
TEST_F(AppMainShell, TheRailCentresItsNavigationWhenTallEnoughElseScrollsBetweenHeaderAndFoot) {
    // The text scale belongs to a process-wide object, so it is put back to 1 when the test is
    // left, also by a failed ASSERT.
    struct Reset {
        ~Reset() { ComponentTheme::instance()->setTextScale(1); }
    } reset;
    struct Case {
        int height;
        double scale;
        bool roomy;
    };
    // The threshold is 756 times the text scale. 756 is just enough at scale 1 and 755 is not; 800
    // is enough at 1, but at 1.1 the rail would need 831.6. The value 532 is the 560 of the small
    // window less the row of 28, and 420 is too short for the buttons.
    for (Case c : {Case{800, 1.0, true}, Case{756, 1.0, true}, Case{755, 1.0, false}, Case{800, 1.1, false},
                   Case{532, 1.0, false}, Case{420, 1.0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.height << " high at text scale " << c.scale);
        ComponentTheme::instance()->setTextScale(c.scale);
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
        ASSERT_TRUE(dashboard);
        // show() makes the page 800 high; window and page are then brought to the height of the
        // case, both by hand because they are not bound to each other.
        window_->resize(1280, c.height);
        dashboard->setHeight(c.height);
        settle();
        QQuickItem *rail = findInWindow("navigationRail");
        ASSERT_TRUE(rail);
        QQuickItem *header = find(rail, "railHeader");
        QQuickItem *foot = find(rail, "railFoot");
        QQuickItem *nav = find(rail, "railNavigation");
        QQuickItem *column = find(rail, "railNavColumn");
        QQuickItem *account = find(rail, "railAccountTile");
        ASSERT_TRUE(header && foot && nav && column && account);
        // Turns an item's upper edge into the rail's coordinates, so header, navigation and foot
        // can be compared though they have different parents.
        auto top = [&](QQuickItem *item) { return item->mapToItem(rail, QPointF(0, 0)).y(); };
        EXPECT_DOUBLE_EQ(rail->height(), c.height);
        EXPECT_DOUBLE_EQ(top(header), 0);
        EXPECT_DOUBLE_EQ(top(foot) + foot->height(), rail->height()) << "the foot sits at the bottom";
        EXPECT_TRUE(account->isVisible());
        EXPECT_GE(top(account), top(foot)) << "the account switcher is in the foot";
        // The account tile was found in the rail; here it is made sure that it does not scroll
        // with the navigation.
        EXPECT_EQ(find(column, "railAccountTile"), nullptr);
        EXPECT_EQ(rail->property("roomy").toBool(), c.roomy);
        if (c.roomy) {
            // Compares the middle of the buttons with the middle of the rail and not of the room
            // between header and foot, which differ when those two are not equally high.
            EXPECT_NEAR(top(column) + column->height() / 2, rail->height() / 2, 1) << "centred in the whole rail";
            EXPECT_FALSE(nav->property("interactive").toBool());
            EXPECT_GE(top(column), top(header) + header->height());
            EXPECT_LE(top(column) + column->height(), top(foot));
        } else {
            // Without the room to centre, the navigation begins where the header ends and ends
            // where the foot begins, leaving no gap and no overlap.
            EXPECT_DOUBLE_EQ(top(nav), header->height());
            EXPECT_DOUBLE_EQ(top(nav) + nav->height(), top(foot));
        }
        if (c.height == 532) {
            // The navigation needs no scrolling: each button, its label too, lies whole above the foot.
            EXPECT_FALSE(nav->property("interactive").toBool());
            int buttons = 0;
            for (QQuickItem *button : column->childItems()) {
                if (button->objectName().isEmpty()) continue;  // the repeater
                ++buttons;
                // Mapped into the navigation's view: a top below 0 or a bottom beyond its height
                // would mean that part of the button or its label is cut.
                const QRectF at = button->mapRectToItem(nav, QRectF(0, 0, button->width(), button->height()));
                EXPECT_GE(at.top(), 0) << button->objectName().toStdString();
                EXPECT_LE(at.bottom(), nav->height()) << button->objectName().toStdString() << " runs under the foot";
            }
            // Makes sure the loop really looked at the five buttons and did not pass by finding
            // none.
            EXPECT_EQ(buttons, 5);
        }
        if (c.height == 420) {
            // Too short for the buttons: the navigation scrolls to its last button.
            EXPECT_TRUE(nav->property("interactive").toBool());
            // What the content is longer than the view is also the farthest the view can scroll.
            // Setting contentY to it shows the end of the list.
            const double overflow = nav->property("contentHeight").toDouble() - nav->height();
            ASSERT_GT(overflow, 0);
            nav->setProperty("contentY", overflow);
            settle();
            QQuickItem *search = find(column, "railSearch");
            ASSERT_TRUE(search);
            // At that position the lower edge of the last button meets the lower edge of the view,
            // within a pixel.
            EXPECT_NEAR(search->mapToItem(nav, QPointF(0, search->height())).y(), nav->height(), 1);
        }
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

// The rail's buttons, top to bottom, each named for assistive technology by its label. Sessions
// stands for the live session: the recording icon tinted green while it records, the pause icon
// tinted amber while it is paused; no other button takes a live tint, and only the button of the
// page shown is selected.
TEST_F(AppMainShell, TheRailsSessionsButtonStandsForTheLiveSessionAndTheShownPageIsSelected) {
    // The rail shows only while the sidebar is collapsed, so an expanded one is folded before the
    // page loads.
    if (sidebar_->expanded()) sidebar_->toggleExpanded();
    dashboard_->setNavigationIndex(1);
    ASSERT_TRUE(show("AdaptiveDashboard.qml", 1280));
    QQuickItem *column = findInWindow("railNavColumn");
    ASSERT_TRUE(column);
    QStringList order, names;
    for (QQuickItem *button : column->childItems()) {
        order << button->objectName();
        // Asked of the accessibility interface, since that is the name a screen reader speaks; the
        // item's own label is not looked at here.
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        names << (access ? access->text(QAccessible::Name) : QString());
    }
    EXPECT_EQ(order, QStringList({"railNav_1", "railNav_2", "railNav_3", "railSettings", "railSearch"}));
    EXPECT_EQ(names, QStringList({"Sessions", "Topics", "Highlights", "Settings", "Search"}));
    // A button's label is its tooltip while the pointer rests on it, and only then.
    {
        QQuickItem *topics = column->childItems().value(1);
        ASSERT_TRUE(topics);
        // The tooltip is an attached property, which can't be read with property(). QQmlProperty
        // resolves its name with the imports of the button's own QML context.
        const auto attached = [&](const char *name) { return QQmlProperty(topics, name, qmlContext(topics)).read(); };
        const auto moveTo = [&](QPointF at) {
            // A move without any button pressed, sent to the window in scene coordinates, is what
            // sets and clears the hover.
            QMouseEvent move(QEvent::MouseMove, at, topics->window()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(topics->window(), &move);
        };
        const QPointF centre = topics->mapToScene(QPointF(topics->width() / 2, topics->height() / 2));
        // The pointer comes to rest in two steps, first a pixel beside the centre and then on it,
        // so there is a real move within the button.
        for (const QPointF &at : {centre + QPointF(1, 1), centre}) moveTo(at);
        ASSERT_TRUE(topics->property("hovered").toBool());
        EXPECT_EQ(attached("ToolTip.text").toString(), "Topics");
        EXPECT_EQ(attached("ToolTip.delay").toInt(), 500);
        // The tip opens once its delay has passed.
        EXPECT_TRUE(rozi::test::spinUntil([&] { return attached("ToolTip.visible").toBool(); }));
        // Off the rail, over no other button: the tip closes, and none other opens.
        moveTo(topics->mapToScene(QPointF(topics->width() + 200, topics->height() / 2)));
        EXPECT_FALSE(topics->property("hovered").toBool());
        // Closing has no delay: the tip has to be gone directly after the move, without waiting.
        EXPECT_FALSE(attached("ToolTip.visible").toBool());
        for (QQuickItem *button : column->childItems()) EXPECT_FALSE(button->property("hovered").toBool());
    }
    struct Case {
        const char *name;
        bool active, paused;
        char16_t icon;
        bool tintActive, tintPaused;
    };
    // The rows build on one another like a real session: idle, recording, paused, stopped. The
    // last equals the first, so a tint or icon that stuck would be noticed.
    for (const Case &c : {Case{"idle", false, false, 0xE55A, false, false}, Case{"recording", true, false, 0xE55A, true, false},
                          Case{"paused", true, true, 0xE07F, false, true}, Case{"stopped", false, false, 0xE55A, false, false}}) {
        SCOPED_TRACE(c.name);
        session_->setState(c.active, c.paused, 0);
        settle();
        for (QQuickItem *button : column->childItems()) {
            SCOPED_TRACE(button->objectName().toStdString());
            // Only the first button may react to the session; for the others both tints are
            // expected to be false in each state.
            const bool sessions = button->objectName() == "railNav_1";
            EXPECT_EQ(button->property("isActive").toBool(), sessions && c.tintActive);
            EXPECT_EQ(button->property("isPaused").toBool(), sessions && c.tintPaused);
            if (sessions) EXPECT_EQ(button->property("iconText").toString(), QString(QChar(c.icon)));
        }
    }
    // Begins with other pages than the one that is shown and ends on it again, so each step is a
    // change.
    for (int page : {2, 3, 1}) {
        SCOPED_TRACE(page);
        dashboard_->setNavigationIndex(page);
        settle();
        QStringList selected;
        for (QQuickItem *button : column->childItems())
            if (button->property("isSelected").toBool()) selected << button->objectName();
        // The whole list of selected buttons is compared, so a second one left selected fails as
        // well: for page 2 it has to be just "railNav_2".
        EXPECT_EQ(selected, QStringList({"railNav_" + QString::number(page)}));
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The wide settings dialog's content is cut to the frame's rounded corners: the category sidebar's
// fill does not show in the corners' cut-off.
TEST_F(AppMainShell, TheWideSettingsDialogClipsItsContentToTheRoundedCorners) {
    // The sidebar's fill and the surface under the dialog differ between the themes, so the
    // corners are looked at in both.
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
        ASSERT_TRUE(dashboard);
        QQuickItem *button = findInWindow("railSettings");
        ASSERT_TRUE(button);
        QMetaObject::invokeMethod(button, "clicked");
        settle();
        QQuickItem *frame = findInWindow("settingsFrame");
        ASSERT_TRUE(frame);
        // Looks at the pixels that were really drawn, as clipping can't be read from a property. A
        // platform without rendering gives a null image, and the test is then skipped.
        const QImage image = window_->grabWindow();
        if (image.isNull()) GTEST_SKIP() << "no rendering on this platform";
        // Items are measured in logical pixels and the image in device pixels: at a ratio of 2 the
        // point x = 21 is column 42.
        const double scale = image.devicePixelRatio();
        const QPointF corner = frame->mapToScene(QPointF(0, 0));
        auto pixel = [&](double x, double y) { return image.pixelColor(QPoint(int(x * scale), int(y * scale))); };
        // The reference colour is taken from the sidebar itself, 20 pixels in from its left edge
        // and half way down, far from the corners.
        const QColor sidebar = pixel(corner.x() + 20, corner.y() + frame->height() / 2);
        // The two corners on the left, one pixel inside the frame, at the top and at the bottom.
        // With rounded corners these points lie outside the curve and must not have the sidebar's
        // colour.
        for (double y : {corner.y() + 1, corner.y() + frame->height() - 2}) {
            const QColor cut = pixel(corner.x() + 1, y);
            EXPECT_NE(cut.rgb(), sidebar.rgb()) << "corner at y " << y << " shows the sidebar's fill "
                                                << sidebar.name().toStdString();
        }
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

}  // namespace

// The dialogs the shell or the session asks for are built after the page's first frame; a request
// that comes before it builds its dialog at once, which then shows. A GPU notice already up when
// the page is made opens its dialog too.
TEST_F(AppMainShell, ARequestBeforeTheFirstFrameStillOpensItsDialog) {
    // `beforePage` runs before the page is made, `beforeShow` when it exists but has not drawn a
    // frame; both may be empty, and a row fills in what its dialog needs.
    struct Case {
        const char *dialog;
        std::function<void()> beforePage;
        std::function<void()> beforeShow;
    };
    const Case cases[] = {
        {"sessionStopSheet", [&] { session_->setState(true, false, 0); }, [&] { session_->showStopDialog(); }},
        {"resumeErrorDialog", {}, [&] { emit session_->resumeErrorRequested(); }},
        {"pickerVisibilityDialog", {},
         [&] { QMetaObject::invokeMethod(AppShell::instance()->pickerDialogsObject(), "showSessionTypes"); }},
        {"gpuMemoryDialog", [&] { session_->setGpuMemoryNotice({QStringLiteral("3.5"), QStringLiteral("6.0")}); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        // An empty function must not be called, as that throws. The second one is passed on to
        // show(), which makes the same check.
        if (c.beforePage) c.beforePage();
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280, c.beforeShow);
        ASSERT_TRUE(dashboard);
        // The dialog is looked up anew in each round, because before the request was handled there
        // may have been none.
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            settle();
            QObject *dialog = dashboard->findChild<QObject *>(c.dialog);
            return dialog && (dialog->property("opened").toBool() || dialog->property("visible").toBool());
        }));
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

// The sessions page's controller over a scripted store: its sessions, the selection (set through
// the screen, then told to it as the store does) and whether the window is extra-large.
struct ScriptedSessionsStore {
    using Json = nlohmann::ordered_json;
    // The screen gets a reference to this vector, not a copy. After changing it a test calls
    // watchers.listChanged(), for nothing else tells the screen.
    std::vector<Json> sessions;
    // Set by the screen through setSelectedSession, or by a test directly, which then has to call
    // watchers.selectionChanged() itself.
    std::optional<Json> selected;
    // Read whenever the screen asks. Changing it signals nothing, so a test sets it before a
    // change that makes the page look again.
    bool xl = false;
    // Empty until a TranscriptScreen was made over environment() and has handed its callbacks
    // over; calling one earlier would throw.
    TranscriptScreen::Watchers watchers;
    // Ties a screen to this struct. The functions keep its address, so it has to stay where it is,
    // uncopied and unmoved, while the screen uses it.
    TranscriptScreenTwin environment() {
        TranscriptScreenTwin e;
        e.sessions = [this]() -> const std::vector<Json> & { return sessions; };
        e.selectedSession = [this] { return selected; };
        // Stores first and tells afterwards, so that the screen reads the new selection when it is
        // called back.
        e.setSelectedSession = [this](std::optional<Json> s) {
            selected = std::move(s);
            watchers.selectionChanged();
        };
        e.isXlDesktop = [this] { return xl; };
        e.watch = [this](QObject *, TranscriptScreen::Watchers w) { watchers = std::move(w); };
        return e;
    }
};

// The calendar panel heads the sessions view that shows: the empty view's while there are no
// sessions, the list's header once there are, the empty view's again when the last one goes. The
// hidden view holds none.
TEST_F(AppMainShell, ThePlannedPanelIsBuiltInTheSessionsViewThatShowsOnly) {
    // The page is taken from no sessions to one and back to none, and after each step the names of
    // the views that hold a panel are read.
    ScriptedSessionsStore store;
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(store.environment())));
    QQuickItem *page = show("TranscriptScreen.qml", 1000);
    ASSERT_TRUE(page);
    // The views that hold a panel, by name.
    auto holders = [&] {
        // Lets the change of view happen and then delivers the deferred deletions, so that a panel
        // of the view just left is not found any more.
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList found;
        // A std::function and not a plain lambda, because it has to call itself for the children.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("planned-sessions-section")) {
                QQuickItem *view = item->parentItem();
                // Climbs from the panel to the nearest of the two views. A panel that lies in
                // neither is reported as "elsewhere" and fails the comparison.
                while (view && view->objectName() != QLatin1String("sessionsEmptyView") && view->objectName() != QLatin1String("sessionsList"))
                    view = view->parentItem();
                found << (view ? view->objectName() : QStringLiteral("elsewhere"));
            }
            for (QQuickItem *child : item->childItems()) walk(child);
        };
        walk(page);
        // All holders are joined into one text, so a panel in both views reads as two names and
        // does not match the single one expected.
        return found.join(", ").toStdString();
    };
    EXPECT_EQ(holders(), "sessionsEmptyView");
    store.sessions = {{{"id", 1}, {"firestore_id", "fs-1"}, {"title", "Weekly sync"}, {"date", "2023-11-14T21:00:00Z"}, {"duration", 5}}};
    // The screen is told by hand, as the scripted store does not notice that its vector was
    // changed.
    store.watchers.listChanged();
    EXPECT_EQ(holders(), "sessionsList");
    store.sessions.clear();
    store.watchers.listChanged();
    EXPECT_EQ(holders(), "sessionsEmptyView");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The empty view is made once the sessions view has its width, so that its texts are laid out at
// that width only; it is there as soon as the width is, its card centred at most 400 wide.
TEST_F(AppMainShell, TheEmptyViewIsMadeAtTheViewsWidth) {
    ScriptedSessionsStore store;
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(store.environment())));
    // Width 0 stands for the moment before the page has been laid out; the check after it shows
    // that no empty view is made that early.
    QQuickItem *page = show("TranscriptScreen.qml", 0);
    ASSERT_TRUE(page);
    EXPECT_FALSE(find(page, "sessionsEmptyView"));
    page->setWidth(1000);
    // Looked up without an event turn in between: the view has to be there in the very call that
    // gives the page its width.
    QQuickItem *card = find(page, "sessionsEmptyCard");
    ASSERT_TRUE(card);
    // The card takes its largest width, 400, and is centred: (1000 - 400) / 2 puts it at 300.
    EXPECT_EQ(card->width(), 400);
    EXPECT_EQ(card->x(), 300);
    QQuickItem *hint = find(page, "sessionsEmptyStartHint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->width(), 352);
    // The start button's badge is drawn inside the hint, on its first line, where it names the button.
    window_->resize(1000, 800);
    settle();
    const QImage image = window_->grabWindow();
    if (image.isNull()) GTEST_SKIP() << "no rendering on this platform";
    const double scale = image.devicePixelRatio();
    // The hint's area in the scene; the loops below walk it in device pixels, which is why its
    // edges are multiplied by the scale.
    const QRectF box = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height()));
    // Counts the pixels of exactly the badge's fill and notes the first row in which one appears.
    // Blended pixels at its edges are not counted.
    int badge = 0, badgeTop = -1;
    for (int y = int(box.top() * scale); y < int(box.bottom() * scale); ++y)
        for (int x = int(box.left() * scale); x < int(box.right() * scale); ++x)
            if (image.pixelColor(x, y).rgb() == QColor(0xE2, 0x65, 0x15).rgb()) {
                ++badge;
                if (badgeTop < 0) badgeTop = y;
            }
    // The least number of filled pixels grows with the square of the scale, since both directions
    // have more pixels: 200 at scale 1, 800 at scale 2.
    EXPECT_GT(badge, int(200 * scale * scale)) << "the badge's orange fill";
    // The first filled row has to lie within 8 logical pixels of the hint's top, so a badge that
    // slipped to a lower line is caught.
    EXPECT_LT(badgeTop, int((box.top() + 8) * scale)) << "the badge sits on the first line";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The sessions page lists each stored session as a tile with its title and meta line, top to bottom;
// a tap opens the session (the open tile takes the light open fill 0xFFF5F0 and the details stand-in
// stacks over the list), and the stand-in's close button clears the selection.
TEST_F(AppMainShell, SessionTilesShowTheirTextsAndATapOpensTheSessionOverTheList) {
    using Json = nlohmann::ordered_json;
    // One long walk over the same two tiles: their texts, a tap that opens and closes a session,
    // the swipe to delete, and the swipe to file under a topic. The later parts rely on the
    // earlier ones leaving the selection empty and the tiles closed.
    ScriptedSessionsStore store;
    store.sessions = {
        {{"id", 1}, {"firestore_id", "fs-1"}, {"title", "Follow-up call"}, {"date", "2023-11-14T22:00:00Z"}, {"duration", 3}},
        {{"id", 2}, {"firestore_id", "fs-2"}, {"title", "Weekly sync"}, {"date", "2023-11-14T21:00:00Z"}, {"duration", 5}}};
    // Another name for the store's own selection, so the checks see what the screen wrote there.
    std::optional<Json> &selected = store.selected;
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(store.environment())));
    QQuickItem *page = show("TranscriptScreen.qml", 1000);
    ASSERT_TRUE(page);
    // The list places its tiles when the window polishes its items, so their positions are read
    // only after the layout came to rest.
    rozi::test::settleLayout(window_.get());
    std::vector<QQuickItem *> tiles;
    // Gathers visible tiles only; a list may keep hidden ones for later use.
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->objectName() == "sessionTile" && item->isVisible()) tiles.push_back(item);
        for (QQuickItem *child : item->childItems()) collect(child);
    };
    collect(window_->contentItem());
    // The order of child items need not be the order on the screen, so the tiles are sorted by
    // their height in the window before "first" and "second" mean anything.
    std::sort(tiles.begin(), tiles.end(), [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->property("title").toString(), "Follow-up call");
    EXPECT_EQ(tiles[1]->property("title").toString(), "Weekly sync");
    EXPECT_TRUE(tiles[0]->property("meta").toString().contains(" • 3 minutes")) << tiles[0]->property("meta").toString().toStdString();
    // In the list layout nothing is open yet; the details overlay comes with the tap below.
    EXPECT_EQ(page->property("layout").toString(), "list");

    // A click in the upper left part of the first tile, sent through the window as a user's would
    // be.
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, tiles[0]->mapToScene(QPointF(40, 20)).toPoint());
    settle();
    ASSERT_TRUE(selected.has_value());
    // The selection is the whole session row, so its cloud id is read out of the JSON.
    EXPECT_EQ((*selected)["firestore_id"], "fs-1");
    QQuickItem *card = find(tiles[0], "sessionTileCard");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->property("color").value<QColor>(), QColor(0xFF, 0xF5, 0xF0));
    // No store here: the overlay ends on its load-failure card, whose "Close" closes the details.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return rozi::test::itemShown(window_.get(), "sessionLoadClose");
    }));
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionLoadClose"));
    settle();
    EXPECT_FALSE(selected.has_value());

    // Without the list actions a tile cannot be swiped; with them, the uncovered "Delete" asks them
    // to delete that session.
    QQmlExpression canSwipe(qmlContext(tiles[1]), tiles[1], "swipe.enabled");
    // Without an object for the actions there is nothing a swipe could ask for, so it has to be
    // switched off.
    page->setProperty("actions", QVariant::fromValue<QObject *>(nullptr));
    settle();
    EXPECT_FALSE(canSwipe.evaluate().toBool());
    RecordingListActions actions;
    page->setProperty("actions", QVariant::fromValue<QObject *>(&actions));
    settle();
    EXPECT_TRUE(canSwipe.evaluate().toBool());
    QQmlExpression open(qmlContext(tiles[1]), tiles[1], "swipe.open(SwipeDelegate.Right)");
    // Opens the side under the tile by the delegate's own method; dragging it open by hand is
    // tried further down.
    open.evaluate();
    ASSERT_FALSE(open.hasError()) << open.error().toString().toStdString();
    settle();
    rozi::test::settleLayout(window_.get());
    // The side slides in with an animation, and it can be clicked at its final place only when
    // that is over.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return QQmlExpression(qmlContext(tiles[1]), tiles[1], "swipe.complete").evaluate().toBool();
    }));
    rozi::test::settleLayout(window_.get());
    // The uncovered side is made by the delegate on demand, so it is fetched after the swipe was
    // opened.
    auto *deleteSide = qobject_cast<QQuickItem *>(QQmlExpression(qmlContext(tiles[1]), tiles[1], "swipe.rightItem").evaluate().value<QObject *>());
    ASSERT_TRUE(deleteSide);
    EXPECT_EQ(deleteSide->objectName(), "sessionTileDeleteSide");
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, deleteSide->mapToScene(QPointF(deleteSide->width() / 2, deleteSide->height() / 2)).toPoint());
    settle();
    // The second tile was swiped, so its id is asked for, once, and the first session is left
    // alone.
    EXPECT_EQ(actions.deleted, QStringList{"fs-2"});

    // A drag to the left past half the delete side leaves it open; a short one springs back.
    auto dragLeft = [&](QQuickItem *tile, int by) {
        // Starts in the middle of the tile, 20 pixels down, so there is room to both sides.
        const QPoint start = tile->mapToScene(QPointF(tile->width() / 2, 20)).toPoint();
        QTest::mousePress(window_.get(), Qt::LeftButton, {}, start);
        // Moves in ten equal steps, for 150 pixels by 15 at a time, as a drag has to be seen as a
        // movement and not as one jump.
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(window_.get(), start - QPoint(by * step / 10, 0));
        QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, start - QPoint(by, 0));
    };
    auto swipeComplete = [&](QQuickItem *tile) {
        return QQmlExpression(qmlContext(tile), tile, "swipe.complete").evaluate().toBool();
    };
    // 30 pixels are too little and the tile springs back; the 150 of the next drag pass the half
    // of the delete side and it stays open.
    dragLeft(tiles[0], 30);
    settle();
    EXPECT_FALSE(QQmlExpression(qmlContext(tiles[0]), tiles[0], "swipeOpen").evaluate().toBool());
    dragLeft(tiles[0], 150);
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return swipeComplete(tiles[0]);
    }));

    // A swipe to the right asks for a topic only where topics are offered, only past the middle of
    // the topic side, and the tile always springs back in place.
    auto dragRight = [&](QQuickItem *tile, int by) {
        const QPoint start = tile->mapToScene(QPointF(tile->width() / 2, 20)).toPoint();
        QTest::mousePress(window_.get(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(window_.get(), start + QPoint(by * step / 10, 0));
        QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, start + QPoint(by, 0));
    };
    // How far the card has been pushed aside: 0 at rest, positive while it is pulled to the right.
    auto cardX = [&](QQuickItem *tile) { return find(tile, "sessionTileCard")->mapToItem(tile, QPointF(0, 0)).x(); };
    auto settledBack = [&](QQuickItem *tile) {
        // The spring back is animated, so the card's position is waited for, with half a pixel
        // allowed.
        return rozi::test::spinUntil([&] {
            settle();
            return std::abs(cardX(tile)) < 0.5;
        });
    };
    // The first tile was left open by the drag before; it is closed without an animation so that
    // it can't take part in what follows.
    QQmlExpression(qmlContext(tiles[0]), tiles[0], "closeSwipeNow()").evaluate();
    // The same far pull as the one that counts below, but the actions in use offer no topics.
    dragRight(tiles[1], 150);
    EXPECT_TRUE(settledBack(tiles[1]));
    EXPECT_TRUE(actions.assigned.isEmpty()) << "no topics offered: nothing to choose";
    // A second object that offers topics, since the property can't change on the first; its lists
    // start empty too.
    RecordingListActions filing(true);
    page->setProperty("actions", QVariant::fromValue<QObject *>(&filing));
    settle();
    rozi::test::settleLayout(window_.get());
    // Topics are offered now, but the pull ends before the middle of the topic side.
    dragRight(tiles[1], 30);
    EXPECT_TRUE(settledBack(tiles[1]));
    EXPECT_TRUE(filing.assigned.isEmpty()) << "a short pull springs back without a choice";
    const QPoint start = tiles[1]->mapToScene(QPointF(tiles[1]->width() / 2, 20)).toPoint();
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, start);
    // The pointer goes 150 pixels to the right with the button still down, so the tile can be
    // looked at in mid pull.
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(window_.get(), start + QPoint(15 * step, 0));
    settle();
    auto *topicSide = qobject_cast<QQuickItem *>(QQmlExpression(qmlContext(tiles[1]), tiles[1], "swipe.leftItem").evaluate().value<QObject *>());
    ASSERT_TRUE(topicSide);
    EXPECT_EQ(topicSide->objectName(), "sessionTileTopicSide");
    // The pointer moved 150 pixels, yet the card stops at the topic side's width of 96, with half
    // a pixel allowed.
    EXPECT_LE(cardX(tiles[1]), 96.5) << "pulled no further than the topic side";
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, start + QPoint(150, 0));
    EXPECT_TRUE(settledBack(tiles[1]));
    // The choice is asked for on release and once only, though the pull passed the middle well
    // before.
    EXPECT_EQ(filing.assigned, QStringList{"fs-2"});
    EXPECT_TRUE(filing.deleted.isEmpty());
    // Selection beginning during a pull past the middle ends it without asking for a topic.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(window_.get(), start + QPoint(15 * step, 0));
    settle();
    // Past 48, the half of the 96 wide side, so this pull would have asked for a topic if it had
    // simply been released.
    ASSERT_GT(cardX(tiles[1]), 48);
    // Selection mode begins while the button is still down, as when another part of the page
    // switches it on.
    registry().find<TranscriptScreen>()->enterMultiSelect("fs-1");
    settle();
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, start + QPoint(150, 0));
    settle();
    // Still the single entry of the pull before, so the release added nothing.
    EXPECT_EQ(filing.assigned, QStringList{"fs-2"}) << "not once selection began";
    registry().find<TranscriptScreen>()->exitMultiSelect();
    EXPECT_TRUE(settledBack(tiles[1]));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The transcript import opened from the list layout's bar stays open when a selection on an
// extra-large window turns the page into the split layout (whose bars are new ones), and the
// split layout's bar opens the same dialog.
// Share counts as the sharing service would give them: what the tiles follow, answered at once.
class ScriptedShareCounts final : public SessionShareCounts {
public:
    // What the service knows. An id that is missing here stands for a count that has not come yet,
    // which is different from a count of 0.
    std::map<QString, qint64> counts;
    // One entry for each call of follow(). The guarded pointers turn null when a follower's token
    // is deleted, which is how live() tells ended followings from running ones.
    std::vector<QPointer<QObject>> tokens;
    // The token is a child of `owner`, so following ends when the tile goes. It carries the
    // identifier as its name for the test to read, and a known count is reported before the
    // function returns.
    QObject *follow(const QString &identifier, QObject *owner, std::function<void(qint64)> onCount) override {
        auto *token = new QObject(owner);
        token->setObjectName(identifier);
        tokens.emplace_back(token);
        if (auto it = counts.find(identifier); it != counts.end()) onCount(it->second);
        return token;
    }
    // The number of followings whose token still exists.
    int live() const {
        return int(std::count_if(tokens.begin(), tokens.end(), [](const QPointer<QObject> &t) { return !t.isNull(); }));
    }
};

// A tile's icon carries the share badge of a session shared with the user, and its share line
// tells who shared it, or how many people the user shared an own session with; the counts are
// followed only while the tiles show.
TEST_F(AppMainShell, SessionTilesTellWhoSharedTheSessionOrWithHowManyPeople) {
    using Json = nlohmann::ordered_json;
    ScriptedSessionsStore store;
    auto counts = std::make_shared<ScriptedShareCounts>();
    // 3 and 1 try the plural and the singular, 0 means the session is shared with nobody, and
    // "fs-6" is left out on purpose.
    counts->counts = {{"fs-1", 3}, {"fs-2", 1}, {"fs-3", 0}};
    const struct {
        const char *id;
        Json extra;
        const char *line;
        bool badge;
    } cases[] = {
        {"fs-1", Json::object(), "Shared with 3 people", false},
        {"fs-2", Json::object(), "Shared with 1 person", false},
        {"fs-3", Json::object(), "", false},
        {"fs-6", Json::object(), "", false},  // no count has come
        {"fs-4", Json{{"is_shared", true}, {"share_meta", {{"ownerName", "Ana Ortiz"}}}}, "Shared by Ana Ortiz", true},
        {"fs-5", Json{{"is_shared", true}, {"share_meta", Json::object()}}, "Shared by someone", true},
    };
    // The minute counts down from 50, so the rows get the times 21:50, 21:49 and so on and stand
    // in the order of the list, the newest first.
    int minute = 50;
    for (const auto &c : cases) {
        Json row{{"firestore_id", c.id}, {"title", std::string("Session ") + c.id},
                 {"date", "2023-11-14T21:" + std::to_string(minute--) + ":00Z"}, {"duration", 3}};
        // Lays the case's own fields over the common ones; an empty object adds nothing.
        row.update(c.extra);
        store.sessions.push_back(row);
    }
    TranscriptScreenTwin environment = store.environment();
    // Set before the environment is moved into the screen; afterwards this variable must not be
    // used any more.
    environment.shareCounts = counts;
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(std::move(environment))));
    QQuickItem *page = show("TranscriptScreen.qml", 1000);
    ASSERT_TRUE(page);
    rozi::test::settleLayout(window_.get());
    settle();
    // The tiles are kept by their session's id, so the checks do not depend on where the list puts
    // them.
    std::map<QString, QQuickItem *> tiles;
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->objectName() == "sessionTile" && item->isVisible()) tiles[item->property("identifier").toString()] = item;
        for (QQuickItem *child : item->childItems()) collect(child);
    };
    collect(window_->contentItem());
    for (const auto &c : cases) {
        // A map's index operator makes a null entry for an id without a tile; the assertion after
        // it stops the test with that id.
        QQuickItem *tile = tiles[QString::fromUtf8(c.id)];
        ASSERT_TRUE(tile) << c.id;
        QQuickItem *line = find(tile, "sessionTileShareLine");
        QQuickItem *text = find(tile, "sessionTileShareText");
        ASSERT_TRUE(line && text) << c.id;
        EXPECT_EQ(text->property("text").toString(), QString::fromUtf8(c.line)) << c.id;
        // The first character is the terminating zero when the expected text is empty, and in that
        // case the whole line has to be hidden.
        EXPECT_EQ(line->isVisible(), *c.line != 0) << c.id;
        QQuickItem *icon = find(tile, "sessionTileIcon");
        ASSERT_TRUE(icon) << c.id;
        // Searched under the icon, because the badge belongs on it and not somewhere else in the
        // tile.
        QQuickItem *badge = find(icon, "sessionSharedBadge");
        ASSERT_TRUE(badge) << c.id;
        EXPECT_EQ(badge->isVisible(), c.badge) << c.id;
    }
    // Only the own sessions' counts are followed, once each, and not past the page.
    QStringList followed;
    // Tokens that are gone are passed over, so this is what is followed at this moment; an id
    // followed twice would appear twice.
    for (const auto &token : counts->tokens)
        if (token) followed << token->objectName();
    followed.sort();
    // The sessions shared with the user, "fs-4" and "fs-5", are absent: who shared them stands in
    // their own row and needs no count.
    EXPECT_EQ(followed, (QStringList{"fs-1", "fs-2", "fs-3", "fs-6"}));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join('\n').toStdString();
    // Deletes the page while window and counts live on. The tokens belong to objects of the page,
    // so none may be left.
    delete page;
    settle();
    EXPECT_EQ(counts->live(), 0);
}

// Opens the import from the list's bar, changes the page to the split layout under it, and checks
// that the dialog is still there. Then it cancels and opens the dialog again from the new bar.
TEST_F(AppMainShell, TheTranscriptImportOutlivesTheSessionsPagesLayoutChange) {
    using Json = nlohmann::ordered_json;
    ScriptedSessionsStore store;
    store.sessions = {{{"id", 1}, {"firestore_id", "fs-1"}, {"title", "Weekly sync"}, {"date", "2023-11-14T21:00:00Z"}}};
    // The window counts as extra-large from the start, but the split layout also needs a selected
    // session, so the page begins with the list.
    store.xl = true;
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(store.environment())));
    QQuickItem *page = show("TranscriptScreen.qml", 1600);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->property("layout").toString(), "list");
    // Finds the bar under the named layout, since both layouts have one of the same name. An
    // ASSERT in here ends only this function; the wait for the dialog after each call then fails
    // the test.
    const auto openFromBar = [&](const char *layout) {
        QQuickItem *host = findInWindow(layout);
        ASSERT_TRUE(host);
        QQuickItem *actions = find(host, "sessionTopBarActions");
        ASSERT_TRUE(actions);
        ASSERT_TRUE(QMetaObject::invokeMethod(actions, "run", Q_ARG(QVariant, QVariant(QStringLiteral("import_transcript")))));
    };
    openFromBar("sessionsListLayout");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "transcriptImportField"); }));

    // Selects as another part of the App would, past the page: the value is set and then told.
    store.selected = store.sessions[0];
    store.watchers.selectionChanged();
    // Waits for the new bar and not only for the layout's name, which changes before the new items
    // show.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return page->property("layout").toString() == "split" && rozi::test::itemShown(window_.get(), "sessionsSplitTopBar");
    }));
    // The old layout's items go as the event loop deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    ASSERT_TRUE(rozi::test::itemShown(window_.get(), "transcriptImportField")) << "the dialog went with the old bar";
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "transcriptImportCancel"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    openFromBar("sessionsSplitLayout");
    EXPECT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The split layout's list is made with the calendar invitation above it: the list's header grows
// while the view makes it, and the page goes on showing the list and the session (keeping the list
// at its top from inside the header's own making broke the view and crashed the App).
TEST_F(AppMainShell, TheSplitLayoutIsMadeWithTheCalendarInvitationAboveItsList) {
    using Json = nlohmann::ordered_json;
    // Taken from the service when it starts to listen, so that the test can play the server's
    // answer later.
    CalendarConnectionService::SnapshotHandler snapshot;
    // The connection service runs for real on scripted answers: signed in as "u1", the region
    // ready, and a listener the test controls.
    CalendarConnectionTwin::Script c;
    c.currentUid = [] { return QStringLiteral("u1"); };
    c.regionalReadyFor = [](QString) { return true; };
    c.listen = [&snapshot](QString, CalendarConnectionService::SnapshotHandler onSnapshot,
                           CalendarConnectionService::ErrorHandler) -> std::function<void()> {
        // Keeps the callback for the test. What is returned is the function to stop listening,
        // which has nothing to do here.
        snapshot = std::move(onSnapshot);
        return [] {};
    };
    CalendarConnectionService connections(c);
    // Starts the service, which has to register its listener within this call, as the next line
    // asserts.
    connections.onInit();
    ASSERT_TRUE(snapshot);
    snapshot({}, false);  // the server's answer: no calendar connected
    // The invitation card gets its own sources: the service above, no calendar controller, and an
    // event log that takes everything and keeps nothing.
    CalendarConnectCardTwin::Script card;
    card.connections = [&connections] { return &connections; };
    card.controller = [] { return nullptr; };
    card.logEvent = [](QString, QString) -> QCoro::Task<void> { co_return; };
    card.currentUid = [] { return QStringLiteral("u1"); };
    // The sources are process-wide and refer to the local service, so they have to be taken back
    // before it goes; Restore below sees to it at the end of the test.
    CalendarConnectCardModel::setAppSources(card);
    struct Restore {
        ~Restore() { CalendarConnectCardModel::setAppSources({}); }
    } restore;

    ScriptedSessionsStore store;
    store.sessions = {{{"id", 1}, {"firestore_id", "fs-1"}, {"title", "Weekly sync"}, {"date", "2023-11-14T21:00:00Z"}}};
    store.xl = true;
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(store.environment())));
    QQuickItem *page = show("TranscriptScreen.qml", 1600);
    ASSERT_TRUE(page);
    // The list layout is shown to the end first, so the selection makes the split layout out of a
    // finished page.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return rozi::test::itemShown(window_.get(), "sessionTile");
    }));
    store.selected = store.sessions[0];
    store.watchers.selectionChanged();
    // The new layout, a tile in its list and the details' end state all have to show: a list that
    // broke while it was made would leave the tile out.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return page->property("layout").toString() == "split" && rozi::test::itemShown(window_.get(), "sessionsSplitTopBar") &&
               rozi::test::itemShown(window_.get(), "sessionTile") && rozi::test::itemShown(window_.get(), "sessionLoadClose");
    }));
    QQuickItem *list = findInWindow("sessionsList");
    ASSERT_TRUE(list);
    // A list view places its header above position 0. A view that starts more than 100 pixels
    // above 0 therefore shows the invitation and not only the first tile.
    EXPECT_LT(list->property("contentY").toDouble(), -100) << "the invitation above the list is in view";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    window_.reset();  // the cards go before the connection service they watch
}

// System back reaches the sessions page's guard wherever focus is on the page: Escape from a control
// in the open details, or the mouse's back button over them, closes the session in the list layout
// (details over the list) and in the split layout (the details pane) alike; with nothing open the
// key is left to the window.
TEST_F(AppMainShell, SystemBackClosesTheOpenSessionFromAnywhereOnTheSessionsPageInEitherLayout) {
    using Json = nlohmann::ordered_json;
    ScriptedSessionsStore store;
    store.sessions = {{{"id", 1}, {"firestore_id", "fs-1"}, {"title", "Weekly sync"}, {"date", "2023-11-14T21:00:00Z"}}};
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(store.environment())));
    QQuickItem *page = show("TranscriptScreen.qml", 1600);
    ASSERT_TRUE(page);
    // Keys go to the focused item, and an item has the active focus only in an active window.
    window_->requestActivate();
    struct Case {
        const char *layout;
        bool mouse;
        const char *over;  // where the back button is pressed: the details' "Close", or a tile of the list pane
    };
    // The key and the mouse button are tried in both layouts. The last row presses the mouse
    // button over the list pane, away from the details it is to close.
    const Case cases[] = {{"list", false, "sessionLoadClose"},
                          {"list", true, "sessionLoadClose"},
                          {"split", false, "sessionLoadClose"},
                          {"split", true, "sessionLoadClose"},
                          {"split", true, "sessionTile"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + (c.mouse ? " mouse over " : " key from ") + c.over);
        // Set before the selection is told, because the page reads it when it chooses the layout
        // for the opened session.
        store.xl = std::string(c.layout) == "split";
        store.selected = store.sessions[0];
        store.watchers.selectionChanged();
        // No store here: the details end on their load-failure card, whose "Close" takes the focus.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return page->property("layout").toString() == c.layout && rozi::test::itemShown(window_.get(), "sessionLoadClose");
        }));
        QQuickItem *close = findInWindow("sessionLoadClose");
        ASSERT_TRUE(close);
        // Puts the focus deep inside the details, which is where it stands after a click there;
        // the key has to find its way up to the page from that place.
        close->forceActiveFocus();
        settle();
        ASSERT_TRUE(close->hasActiveFocus());
        if (c.mouse) {
            QQuickItem *target = findInWindow(c.over);
            ASSERT_TRUE(target);
            // The middle of the target in window coordinates. The back button is pressed there
            // with no regard to where the focus is.
            const QPoint over = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
            QTest::mouseClick(window_.get(), Qt::BackButton, {}, over);
            settle();
        } else {
            pressEscape();
        }
        EXPECT_FALSE(store.selected.has_value());
        // Without a selection the page returns to the list even when the window is extra-large, so
        // each case starts from the same layout.
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return page->property("layout").toString() == "list";
        }));
    }
    // Nothing open: the page lets the key go.
    page->forceActiveFocus();
    // Sent by hand and not with pressEscape(), because the event object is needed afterwards to
    // see that nobody took the key.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &press);
    EXPECT_FALSE(press.isAccepted());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A session opened from the list closes back to the list by the details' ← button, by Escape
// (wherever the click that opened it left the focus) and by the Sessions item of the rail or the
// bottom bar, each leaving the list where it was scrolled; another session opens from it afterwards.
TEST_F(AppMainShell, EscapeAndTheSessionsNavigationItemCloseTheOpenSessionBackToTheListAsTheBackButtonDoes) {
    QTemporaryDir databases;
    auto account = std::make_shared<rozi::test::ScriptedAccount>();
    account->uid = "u1";
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, std::make_shared<rozi::test::ScriptedCloudSync>(), std::make_shared<rozi::test::ScriptedKeptBackEdits>()};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = databases.path();
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(std::move(options))));
    rozi::test::runTask(history->initDatabase());
    // Thirty sessions make a list much longer than the window. Days run from 01 to 28 and start
    // over, so two dates appear twice.
    for (int i = 0; i < 30; ++i) {
        SQLite::Statement q(history->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript) VALUES ('u1', ?, ?, ?, 5, 'Speaker 1: hello')");
        q.bind(1, ("cloud-" + std::to_string(i)).c_str());
        q.bind(2, QStringLiteral("2026-11-%1T10:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')).toStdString().c_str());
        q.bind(3, ("Session " + std::to_string(i)).c_str());
        q.exec();
    }
    rozi::test::runTask(history->loadSessions());
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(transcriptScreenEnvironment({.store = history}))));
    // With the sidebar collapsed the wide frame shows its rail, whose Sessions item is clicked
    // below.
    if (sidebar_->expanded()) sidebar_->toggleExpanded();
    dashboard_->setNavigationIndex(1);
    // The rail of the desktop frame, and the bottom bar of the narrow one.
    struct Frame {
        int width;
        const char *sessionsItem;
    };
    // The sessions item has a name of its own in each frame; the rest of the test is the same for
    // both.
    for (const Frame &frame : {Frame{1280, "railNav_1"}, Frame{700, "mobileNav_1"}}) {
        SCOPED_TRACE(frame.sessionsItem);
        ASSERT_TRUE(show("AdaptiveDashboard.qml", frame.width));
        window_->requestActivate();
        QQuickItem *list = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            list = findInWindow("sessionsList");
            // The list has to be more than twice as long as its view, so that the 300 pixels
            // scrolled next are well within its range.
            return list && list->isVisible() && list->property("contentHeight").toDouble() > 2 * list->height();
        }));
        // The user scrolls the list down a little.
        list->setProperty("userScrolled", true);
        // Moves the view as a drag would. The property set before it marks the movement as the
        // user's own, which a plain change of contentY does not do.
        list->setProperty("contentY", list->property("contentY").toDouble() + 300);
        settle();
        // The position that was really reached; each way back has to end on exactly this value.
        const double scrolled = list->property("contentY").toDouble();
        // A tile the user sees in the list's viewport.
        const auto tileInView = [&]() -> QQuickItem * {
            // The part of the list that is on the screen, in scene coordinates. A tile counts only
            // when it lies in it completely, so its middle can be clicked.
            const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            QQuickItem *found = nullptr;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                // Stops the walk at the first hit; the remaining calls return at once.
                if (found) return;
                if (item->objectName() == "sessionTile" && item->isVisible()) {
                    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                    if (view.contains(box)) found = item;
                }
                for (QQuickItem *child : item->childItems()) walk(child);
            };
            walk(list);
            return found;
        };
        // A way out of the details: its name for the trace and the step that takes it.
        struct Case {
            const char *way;
            std::function<void()> leave;
        };
        const Case cases[] = {
            {"Escape", [&] { pressEscape(); }},
            {"the back button", [&] { ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionDetailsBack")); }},
            {"the Sessions item", [&] { ASSERT_TRUE(rozi::test::clickItem(window_.get(), frame.sessionsItem)); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.way);
            rozi::test::settleLayout(window_.get());
            // Looked up in each round, as the list may have made its tiles anew after the last
            // visit.
            QQuickItem *tile = tileInView();
            ASSERT_TRUE(tile);
            const QPoint middle = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint();
            QTest::mouseClick(window_.get(), Qt::LeftButton, {}, middle);
            // Store, overlay and back button have to agree that the session is open before it is
            // left again.
            ASSERT_TRUE(rozi::test::spinUntil([&] {
                settle();
                return history->selectedSession().has_value() && rozi::test::itemShown(window_.get(), "sessionDetailsOverlay") &&
                       rozi::test::itemShown(window_.get(), "sessionDetailsBack");
            }));
            c.leave();
            // The selection in the store and the overlay on the screen both have to go; the
            // overlay closes a little later than the selection.
            EXPECT_TRUE(rozi::test::spinUntil([&] {
                settle();
                return !history->selectedSession().has_value() && !rozi::test::itemShown(window_.get(), "sessionDetailsOverlay");
            })) << "the details close";
            EXPECT_EQ(dashboard_->navigationIndex(), 1);
            EXPECT_TRUE(list->isVisible());
            // Compared exactly: opening and closing must not move the list even by a pixel.
            EXPECT_EQ(list->property("contentY").toDouble(), scrolled) << "the list stays where it was scrolled";
        }
        // With nothing open the Sessions item keeps the list as it is.
        ASSERT_TRUE(rozi::test::clickItem(window_.get(), frame.sessionsItem));
        settle();
        EXPECT_FALSE(history->selectedSession().has_value());
        EXPECT_EQ(list->property("contentY").toDouble(), scrolled);
        window_.reset();
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The live tile carries the running session's topic chip: below the title on a narrow card, at the
// right of the row on a wide one, drawn in both themes (pictures into ROZI_SCREENSHOT_DIR).
TEST_F(AppMainShell, TheLiveTilesTopicChipSitsBelowTheTitleWhenNarrowAndAtTheRightWhenWide) {
    ScriptedSessionsStore store;
    store.sessions = {{{"id", 1}, {"firestore_id", "fs-1"}, {"title", "Weekly sync"}, {"date", "2023-11-14T21:00:00Z"}, {"duration", 5}}};
    TranscriptScreenTwin screen = store.environment();
    // The live session is none of the stored ones, so its tile stands beside the tile of "Weekly
    // sync" and is told apart by its title.
    screen.currentSession = [] { return std::optional<nlohmann::ordered_json>(nlohmann::ordered_json{{"id", 7}, {"title", "Budget review"}}); };
    screen.sessionActiveHere = [] { return true; };
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(std::move(screen))));
    RecordingListActions actions(true);
    // One own topic with a colour and one team topic without, in the form in which the page's chip
    // reads them.
    actions.rows = {QVariantMap{{"key", "own-1"}, {"name", "Budget"}, {"isTeam", false}, {"iconText", QString(QChar(0xE0D7))},
                                {"iconIsEmoji", false}, {"hasColor", true}, {"color", QColor("#fde68a")}},
                    QVariantMap{{"key", "team-topic:acme:t1"}, {"name", "Launch"}, {"isTeam", true}, {"iconText", QString(QChar(0xE0D7))},
                                {"iconIsEmoji", false}, {"hasColor", false}, {"color", QColor()}}};
    // Names the own topic; being not null it also makes the chip show.
    actions.liveKey = "own-1";
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Sets the theme of the controls directly, without the theme service, since only the
        // drawing is of interest here.
        ComponentTheme::instance()->setDark(dark);
        for (const int width : {460, 1000}) {
            SCOPED_TRACE(width);
            QQuickItem *page = show("TranscriptScreen.qml", width, [&] {});
            ASSERT_TRUE(page);
            // The chip needs the actions for its topics, so they are handed to the page before it
            // is looked for.
            page->setProperty("actions", QVariant::fromValue<QObject *>(&actions));
            settle();
            rozi::test::settleLayout(window_.get());
            QQuickItem *chip = nullptr;
            ASSERT_TRUE(rozi::test::spinUntil([&] {
                // The width is part of the condition: the chip may be visible before it has been
                // given a size, and its box would then be empty.
                settle();
                chip = findInWindow("sessionsLiveTileTopicChip");
                return chip && chip->isVisible() && chip->width() > 0;
            }));
            QQuickItem *label = nullptr;
            std::function<void(QQuickItem *)> findTitle = [&](QQuickItem *item) {
                // The title is found by its text because it has no name of its own; the first
                // visible item that reads "Budget review" is taken.
                if (!label && item->property("text").toString() == "Budget review" && item->isVisible()) label = item;
                for (QQuickItem *child : item->childItems()) findTitle(child);
            };
            findTitle(window_->contentItem());
            ASSERT_TRUE(label);
            // Both boxes are taken in scene coordinates, so they can be compared whatever
            // containers they lie in.
            const QRectF chipBox = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
            const QRectF titleBox = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
            // Wide: the chip begins where the title ends and shares its row. Narrow: the chip
            // begins under the title. Half a pixel is allowed for rounding.
            if (width > 500) {
                EXPECT_GE(chipBox.left(), titleBox.right() - 0.5) << "at the right of the row";
                EXPECT_LT(chipBox.top(), titleBox.bottom());
            } else {
                EXPECT_GE(chipBox.top(), titleBox.bottom() - 0.5) << "below the title";
            }
            EXPECT_TRUE(chip->property("selectedKey").toString() == "own-1");
            // Pictures are only made when the variable names a directory, and the checks do not
            // depend on them.
            if (const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR"); !out.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(out));
                window_->grabWindow().save(QString::fromLocal8Bit(out) + QStringLiteral("/live-tile-chip-%1-%2.png")
                                                                            .arg(width)
                                                                            .arg(dark ? "dark" : "light"));
            }
            window_.reset();
        }
    }
    // The controls' theme is process-wide, so it is set back to light for the tests that follow.
    ComponentTheme::instance()->setDark(false);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// While the session open on the sessions page is the live one, the details overlay shows the live
// view where the chat goes (beside the content), with the highlight button enabled: a click starts
// one capture on the App's highlight store. Without a live session the overlay shows no live view.
TEST_F(AppMainShell, TheSessionsPageShowsTheLiveViewWithTheHighlightButtonOnlyWhileASessionIsLive) {
    // The open session and the running one are both id 7, so only the session's state decides
    // whether the live view shows.
    const std::optional<nlohmann::ordered_json> live = nlohmann::ordered_json{{"id", 7}};
    // The store's live row, which the live overlay waits for.
    QTemporaryDir databases;
    auto account = std::make_shared<rozi::test::ScriptedAccount>();
    account->uid = "u1";
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, std::make_shared<rozi::test::ScriptedCloudSync>(), std::make_shared<rozi::test::ScriptedKeptBackEdits>()};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = databases.path();
    auto *history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::make_unique<SessionHistoryController>(std::move(options))));
    rozi::test::runTask(history->initDatabase());
    // Puts the running session into the store as its current one, with the same id as above.
    history->setCurrentSession(nlohmann::ordered_json{{"id", 7}, {"title", "Live one"}, {"transcript", ""}});
    TranscriptScreenTwin screen;
    screen.currentSession = [live] { return live; };
    screen.selectedSession = [live] { return live; };
    // The answer follows the real session controller, which the loop below switches on and off.
    screen.sessionActiveHere = [this] { return session_->isActive(); };
    // A change of the controller's state is passed on as a change of the list, which makes the
    // page ask again whether its session is live.
    screen.watch = [this](QObject *context, TranscriptScreen::Watchers w) {
        QObject::connect(session_, &SessionController::stateChanged, context, [f = w.listChanged] { f(); });
    };
    ShellServicesHost::app().name(&ShellServices::transcriptScreen, registry().put(std::make_unique<TranscriptScreen>(std::move(screen))));
    auto *highlights = ShellServicesHost::app().name(&ShellServices::highlights, registry().put(std::make_unique<HighlightController>()));
    // What a capture needs to begin: an active session, its row, some transcript and a signed-in
    // user.
    HighlightCaptureSourcesTwin::Script capture;
    capture.isSessionActive = [this] { return session_->isActive(); };
    capture.currentSession = [] { return std::optional<nlohmann::ordered_json>(nlohmann::ordered_json{{"id", 7}}); };
    capture.liveTranscript = [] { return QStringLiteral("Let's go through the budget."); };
    capture.signedInUid = [] { return QStringLiteral("u1"); };
    highlights->setCaptureSources(capture);
    dashboard_->setNavigationIndex(1);
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // The chat page keeps its own (hidden) copy of the button: look inside the sessions page's live view.
    const auto liveButton = [&]() -> QQuickItem * { return find(findInWindow("liveSessionChatLoader"), "chatHighlightButton"); };
    const auto shown = [](QQuickItem *item) { return item && item->isVisible(); };
    struct Case {
        const char *name;
        bool live;
    };
    // Off, on and off again, so the live view has to go as well as come. After the loop the
    // session is started once more for the click.
    for (const Case &c : {Case{"not_live", false}, Case{"live", true}, Case{"stopped_again", false}}) {
        SCOPED_TRACE(c.name);
        session_->setState(c.live, false, 0);
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return shown(findInWindow("sessionDetailsOverlay")) && shown(liveButton()) == c.live;
        }));
        EXPECT_EQ(shown(findInWindow("liveSessionChatLoader")), c.live);
        // The button works on the highlight store of the shell; it has to be the one registered
        // here in each state.
        EXPECT_EQ(AppShell::instance()->property("highlights").value<QObject *>(), highlights);
    }
    session_->setState(true, false, 0);
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return shown(liveButton());
    }));
    QQuickItem *button = liveButton();
    EXPECT_TRUE(button->property("isEnabled").toBool());
    // Nothing is pending before the click, so the 1 afterwards is this click's own.
    EXPECT_EQ(highlights->pendingCaptureCount(), 0);
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    settle();
    EXPECT_EQ(highlights->pendingCaptureCount(), 1) << "one click, one capture";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// Takes a running session through the stop sheet: the sheet opens without an offer to resume, its
// end button starts the ending, and when the session is over the progress dialog has closed again.
TEST_F(AppMainShell, StopSheetEndsTheSessionBehindTheProgressDialog) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // The arguments are active, paused and the elapsed time: a session that runs and is not
    // paused.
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
    // The session ends in several steps behind the progress dialog, so both flags are waited for:
    // no session left, and no ending under way.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return !session_->hasOngoingSession() && !session_->isEndingWithDialog();
    }));
    QObject *progress = dashboard->findChild<QObject *>("sessionEndProgressDialog");
    ASSERT_TRUE(progress);
    // Found but not open: the dialog exists from the start of the page and closes itself when the
    // ending is done.
    EXPECT_FALSE(progress->property("opened").toBool());
    EXPECT_EQ(session_->sessionStatus(), "Ready");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The GPU memory dialog opens with the controller's amounts, offers its four answers in order and
// closes on any of them; "Open Settings" opens the settings dialog.
TEST_F(AppMainShell, GpuMemoryDialogShowsTheAmountsAndClosesOnEachAnswer) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // Built in the background after the page's first frame.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return dashboard->findChild<QObject *>("gpuMemoryDialog") != nullptr;
    }));
    QObject *dialog = dashboard->findChild<QObject *>("gpuMemoryDialog");
    EXPECT_FALSE(dialog->property("visible").toBool());
    // The two arrays belong together by their index, and the order is the one the buttons have
    // from top to bottom.
    const char *answers[] = {"gpuMemoryUseRecommendedButton", "gpuMemoryOpenSettingsButton", "gpuMemoryDismissButton",
                             "gpuMemoryContinueAnywayButton"};
    const char *labels[] = {"Use recommended model", "Open Settings", "Dismiss", "Continue Anyway"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(answers[i]);
        // The notice takes the available amount first and the required one second. It is set anew
        // in each round because the answer before has cleared it.
        session_->setGpuMemoryNotice({QStringLiteral("3.5"), QStringLiteral("6.0")});
        settle();
        EXPECT_TRUE(dialog->property("visible").toBool());
        QQuickItem *message = findInWindow("gpuMemoryMessage");
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->property("text").toString().startsWith(
            "The large model requires 6.0GB VRAM but your GPU has 3.5GB available.\n\nRecommendations:"));
        QQuickItem *button = findInWindow(answers[i]);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->property("text").toString(), labels[i]);
        // The first button has none before it, so the comparison starts with the second.
        if (i > 0) EXPECT_GT(button->y(), findInWindow(answers[i - 1])->y()) << "the answers stand in order";
        QMetaObject::invokeMethod(button, "clicked");
        settle();
        // The answer has to clear the notice in the controller and not only close the dialog,
        // which would otherwise open again.
        EXPECT_TRUE(session_->gpuMemoryNotice().isEmpty());
        EXPECT_FALSE(dialog->property("visible").toBool());
    }
    // Checked after the loop: the second answer opened the settings, and the rounds after it left
    // them open.
    QObject *settings = dashboard->findChild<QObject *>("unifiedSettingsDialog");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->property("visible").toBool()) << "opened by the second answer";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A start that finds the account's session live on another device asks over the dashboard; Cancel
// and Escape call the start off, "End & Start Here" lets it go on (to fail here for lack of
// capture, back to "Ready").
TEST_F(AppMainShell, TheOtherDeviceQuestionOpensOverTheDashboardAndItsAnswerDecidesTheStart) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    struct Case {
        const char *name;
        const char *button;  // none: Escape
        bool goesOn;
    };
    // The case that goes on stands last, so the two before it are checked while no start has got
    // as far as setting a status.
    for (const Case &c : {Case{"Cancel", "sessionConflictCancel", false}, Case{"Escape", nullptr, false},
                          Case{"End & Start Here", "sessionConflictEndAndStart", true}}) {
        SCOPED_TRACE(c.name);
        // Set for each start, so that each one finds the account busy.
        otherDevices_.active = QVariantMap{{"sessionId", "s-other"}, {"deviceType", "Ada's iPhone"}, {"isStale", false}};
        // The start runs until it needs the answer and then waits. The task is kept, and its
        // isReady() tells whether the start has come to an end.
        QCoro::Task<void> start = session_->startSession({});
        QObject *dialog = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            dialog = dashboard->findChild<QObject *>("sessionConflictDialog");
            return dialog && dialog->property("opened").toBool();
        }));
        // The dialog is open, and the start is still waiting for it.
        EXPECT_FALSE(start.isReady());
        QQuickItem *message = findInWindow("sessionConflictMessage");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->property("text").toString(),
                  "A session is currently active on Ada's iPhone. Would you like to end it and start a new session here?");
        EXPECT_EQ(dialog->property("headline").toString(), "Active Session Detected");
        EXPECT_EQ(dialog->property("closePolicy").toInt(), 0x10) << "only Escape closes it: a tap outside keeps it";
        QQuickItem *cancel = findInWindow("sessionConflictCancel");
        QQuickItem *end = findInWindow("sessionConflictEndAndStart");
        ASSERT_TRUE(cancel && end);
        // The harmless answer has the focus, so pressing Enter or Space without looking does not
        // end the other device's session.
        EXPECT_TRUE(cancel->hasActiveFocus());
        if (c.button) QMetaObject::invokeMethod(findInWindow(c.button), "clicked");
        else pressEscape();
        // After the answer the start may wait on the virtual clock, which settle() does not move;
        // half a second is added in each turn until it has ended.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock_->advance(500ms);
            settle();
            return start.isReady();
        }));
        EXPECT_FALSE(dialog->property("visible").toBool());
        EXPECT_TRUE(session_->sessionConflictDevice().isEmpty());
        EXPECT_FALSE(session_->isInitializing());
        EXPECT_EQ(session_->sessionStatus(), c.goesOn ? "Ready" : "") << "only the start that went on got to a status";
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The delete button takes two presses: the first only changes its label and arms the controller,
// the second deletes and closes the sheet.
TEST_F(AppMainShell, StopSheetDeletesOnlyOnTheSecondPress) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    session_->setState(true, false, 0);
    session_->showStopDialog();
    settle();
    QObject *sheet = dashboard->findChild<QObject *>("sessionStopSheet");
    QObject *remove = dashboard->findChild<QObject *>("stopSheetDeleteButton");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->property("text").toString(), "Delete Session");
    QMetaObject::invokeMethod(remove, "clicked");
    settle();
    EXPECT_EQ(remove->property("text").toString(), "Press again to delete session");
    EXPECT_TRUE(sheet->property("visible").toBool()) << "the first press keeps the sheet open";
    QMetaObject::invokeMethod(remove, "clicked");
    // Both the sheet and the deletion have to be finished before the armed state is read.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return !sheet->property("visible").toBool() && !session_->isDeletingSession();
    }));
    // The confirmation must not stay armed, or the next session could be deleted with a single
    // press.
    EXPECT_FALSE(session_->deleteConfirmationArmed());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A cloud service chosen on the transcription page: its key field, time limit and provider
// settings (OpenAI's voice detection card among them) show without a QML warning.
TEST_F(AppMainShell, TranscriptionPageShowsTheFormOfACloudServiceBeingSetUp) {
    InMemorySecureStorage keychain;
    // Needed before the page is made, as the page's model takes its services from there.
    registerSpeechSettings(keychain);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
        QQuickItem *page = show("TranscriptionSettingsScreen.qml", 1000);
        ASSERT_TRUE(page);
        // With no cloud service chosen its form stays hidden, so what shows below comes from the
        // choice.
        EXPECT_FALSE(findInWindow("cloudSettings")->isVisible());
        auto *model = page->property("model").value<QObject *>();
        ASSERT_TRUE(model);
        // The model is only known as a QObject here, so its methods are called by name with typed
        // arguments.
        QMetaObject::invokeMethod(model, "chooseOption", Q_ARG(QString, "cloud:openai"));
        settle();
        EXPECT_TRUE(findInWindow("cloudSettings")->isVisible());
        EXPECT_TRUE(findInWindow("speechApiKeyInput")->isVisible());
        EXPECT_FALSE(findInWindow("speechApiKeyTest")->isEnabled()) << "nothing to test without a key";
        EXPECT_TRUE(findInWindow("providerSettingsCard")->isVisible());
        EXPECT_TRUE(findInWindow("speechProviderVadCard")->isVisible());
        EXPECT_FALSE(findInWindow("transcriptionAdvancedSettings")->isVisible());
        // Typed into the model as the key field would do it. The value is no real key and is sent
        // nowhere; it only has to be not empty.
        QMetaObject::invokeMethod(model, "setApiKeyText", Q_ARG(QString, "sk-typed"));
        settle();
        EXPECT_TRUE(findInWindow("speechApiKeyTest")->isEnabled());
        EXPECT_EQ(findInWindow("speechApiKeyInput")->property("echoMode").toInt(), 2) << "masked";
        // The page is destroyed before its warnings are read and before the next theme is set.
        window_.reset();
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
    // Undone from the outside in: first the services that use the keychain, then the list of
    // providers, and last the pointer to the keychain, which is a local of this test.
    registry().removeAll();
    STTProviderRegistry::clear();
    SecureStorage::setInstance(nullptr);
}

// The contrast (WCAG 2) of the text drawn on `item` in `image`: its background is the colour most
// of its pixels have, its text the pixel farthest from that in luminance.
static double luminance(QRgb rgb) {
    // Turns one colour channel from its stored value into linear light: 0 gives 0 and 255 gives 1,
    // with the straight piece of the curve for very dark values.
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white has the luminance 1 and black 0. Green counts most and
    // blue least, as the eye sees them.
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
static double drawnTextContrast(const QImage &image, QQuickItem *item) {
    const qreal ratio = image.devicePixelRatio();
    // The item's box in device pixels, rounded outwards and cut to the picture, so that no pixel
    // outside the image is read.
    const QRect area = QRectF(item->mapToScene(QPointF(0, 0)) * ratio, item->size() * ratio).toAlignedRect() & image.rect();
    std::map<QRgb, int> counts;
    // The edges of a QRect are inclusive, hence the "<=". The alpha byte is set to opaque so that
    // equal colours are counted as one.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    // An item that lies outside the picture has no pixels. It gives 0, which is below any demanded
    // contrast and so fails the check.
    if (counts.empty()) return 0;
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
    const double lb = luminance(background);
    // 1 is the contrast of a colour with itself, the lowest there is.
    double best = 1;
    for (const auto &[rgb, n] : counts) {
        const double l = luminance(rgb);
        // Lighter over darker, each with 0.05 added: white on black gives 1.05 / 0.05 = 21.
        // Blended pixels at the edges of letters lie nearer to the background, so the greatest
        // value is that of the text's full colour.
        best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
    }
    return best;
}

// Speech & AI with the Whisper small model that the platform fetches: absent (its size and
// Download, not "In use"), downloading (its progress), failed (the reason) and present ("In use"),
// light and dark. With ROZI_SCREENSHOT_DIR set, each state is saved as a picture there.
// The speech options change with every download tick and every choice (here: the cloud services
// chosen in turn, each busy and then done), and the option cards are made anew, as are the fields of
// the chosen service's form. Each time, the freed cards are deleted at once and the page is
// laid out again at another width: a layout still holding a freed card or field would read it there
// (a crash). After it the cards of each group lie one below the other with their names.
TEST_F(AppMainShell, SpeechOptionCardsReplacedWhileThePageIsLaidOutAgainAreNeverReadOnceFreed) {
    InMemorySecureStorage keychain;
    registerSpeechSettings(keychain);
    QQuickItem *page = show("TranscriptionSettingsScreen.qml", 1000);
    ASSERT_TRUE(page);
    // Cast to its real type, because the signal below is named by its member and the options are
    // read directly.
    auto *model = qobject_cast<TranscriptionSettingsModel *>(page->property("model").value<QObject *>());
    ASSERT_TRUE(model);
    // The model loads its stored choice after the page is made; changing options before that would
    // mix the two.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        return model->loaded() && !model->options().isEmpty();
    }));
    // From now on each change of the options also lays the page out again, switching between the
    // two widths, at the moment when the old cards are replaced.
    const QMetaObject::Connection churn = rozi::test::layOutAgainOnReplace(model, &TranscriptionSettingsModel::optionsChanged, page, 1000, 900);
    QStringList cloud;
    // The ids are read from the model, so the test needs no provider's name and works with any
    // list of them.
    for (const QVariant &option : model->options())
        if (!option.toMap().value("local").toBool()) cloud << option.toMap().value("id").toString();
    // The rounds below alternate between the first two services, which only makes a change each
    // time if there are two.
    ASSERT_GE(cloud.size(), 2);
    for (int round = 0; round < 10; ++round) {
        // Round 0 takes the first service, round 1 the second, round 2 the first again, for ten
        // rounds.
        model->chooseOption(cloud[round % 2]);
        settle();
    }
    // Ended before the final checks, so that the page is at rest when the cards' positions are
    // read.
    QObject::disconnect(churn);
    settle();
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "on this device" : "cloud");
        QStringList names;
        QStringList titles;
        for (const QVariant &option : model->options()) {
            const QVariantMap map = option.toMap();
            if (map.value("local").toBool() != local) continue;
            // Names and titles are collected in the same loop, so the card at an index and the
            // title at that index belong to one option.
            names << "speech-option-" + map.value("id").toString();
            titles << map.value("title").toString();
        }
        ASSERT_FALSE(names.isEmpty());
        QQuickItem *first = findInWindow(names.first());
        ASSERT_TRUE(first);
        // Climbs from the first card to the box of its group, which is named for the local or the
        // cloud services.
        QQuickItem *group = first->parentItem();
        while (group && group->objectName() != "speechOptionGroup-" + QString(local ? "local" : "cloud")) group = group->parentItem();
        ASSERT_TRUE(group);
        // The helper answers with a description of what is wrong in the order or position of the
        // rows, or with an empty text; comparing with "" prints that description on a failure.
        EXPECT_EQ(rozi::test::rowsLaidOutIn(group, names).toStdString(), "");
        for (int i = 0; i < names.size(); ++i)
            EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(group, names[i]), titles[i])) << titles[i].toStdString();
    }
}

// Walks one model through its states against a local HTTPS server: absent, downloading, failed and
// present, once in each theme. Each round starts from an empty model directory and a new server,
// as the server is taken down to make the download fail.
TEST_F(AppMainShell, TranscriptionPageShowsTheFetchedModelAbsentDownloadingAndPresent) {
    InMemorySecureStorage keychain;
    registerSpeechSettings(keychain);
    // The download goes over HTTPS, so the local server needs a certificate, and the process is
    // made to trust it because the downloader makes its own connections.
    const auto cert = rozi::test::makeTestCertificate();
    ASSERT_TRUE(cert);
    rozi::test::trustProcessWide(*cert);
    QByteArray body("lmgg");
    body.append(QByteArray(3'000'000, 'w'));
    const QString models = dir_.filePath("models");
    // The files go into the fixture's directory, and no folder of installed models is searched, so
    // a model that happens to be on the machine is not found.
    SpeechModelAssets::Options options;
    options.workingDirectory = models;
    options.installedFolders = QStringList{};
    auto *assets = registry().put(std::make_unique<SpeechModelAssets>(options));
    // Sets all services again, because the set installed by registerSpeechSettings() has no model
    // files in it.
    TranscriptionSettingsModel::setAppServices({.providers = registry().find<STTProviderManager>(),
                                                .storage = registry().find<SecureStorageService>(),
                                                .speechModels = assets});  // as start-up installs them
    const QByteArray shots = qgetenv("ROZI_SCREENSHOT_DIR");
    auto shot = [&](const QString &name) {
        // Without the variable each call does nothing and the checks run just the same.
        if (shots.isEmpty()) return;
        QDir().mkpath(QString::fromLocal8Bit(shots));
        window_->grabWindow().save(QString::fromLocal8Bit(shots) + "/speech_ai_" + name + ".png");
    };
    // Reads the option out of the model at each call, for the list is replaced with each change.
    // An empty map comes back when the option is missing, and its values then match none of the
    // expected texts.
    auto option = [&](QQuickItem *page) {
        for (const QVariant &v : page->property("model").value<QObject *>()->property("options").toList())
            if (v.toMap().value("id") == "whisperRegular") return v.toMap();
        return QVariantMap();
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QString theme = dark ? "dark" : "light";
        rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
        // The second round would otherwise find the file that the first one put there.
        QDir(models).removeRecursively();
        auto server = std::make_unique<FakeModelServer>(cert->certificate, cert->key);
        FakeModelServer::File file;
        file.body = body;
        file.etag = "\"v1\"";
        // The server stops after half the body. The progress therefore stays at about 0.5, and the
        // state "downloading" lasts as long as the test needs it.
        file.stallAt = body.size() / 2;
        server->setFile("/whisper/resolve/r1/ggml-small-q8_0.bin", file);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.speechModelsRepository = server->url("/whisper");
        config.speechModelsRevision = "r1";
        // The App checks a model by size and hash. These are computed from the body above, so the
        // same bytes count as the right model, whether downloaded or put there by hand.
        config.speechModelFiles = {
            {"ggml-small-q8_0.bin", {body.size(), QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())}},
            {"ggml-base-q8_0.bin", {1'000'000, QString(64, QLatin1Char('0'))}}};
        // Installed before the page is made, so that its model reads the repository and the files
        // from this configuration.
        DeploymentConfig::setCurrent(config);

        QQuickItem *page = show("TranscriptionSettingsScreen.qml", 1000);
        ASSERT_TRUE(page);
        // "Download" is offered only when the model directory has been looked through and the file
        // was not there.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return option(page).value("action") == "Download";
        }));
        EXPECT_EQ(option(page).value("availability"), "") << "not in use without its file";
        EXPECT_TRUE(findInWindow("speech-option-size-whisperRegular")->isVisible());
        // Action labels are readable in both themes (WCAG AA for text: 4.5:1).
        EXPECT_GE(drawnTextContrast(window_->grabWindow(), findInWindow("speech-option-action-whisperRegular")), 4.5)
            << "Download, " << theme.toStdString();
        shot("absent_" + theme);

        // Pressed on the page and not in the model, so the button's connection is part of the
        // test.
        QMetaObject::invokeMethod(findInWindow("speech-option-action-whisperRegular"), "clicked");
        // 0.4 lies below the half at which the server stops, so this point is reached for certain
        // and is not passed again.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return assets->downloadProgress() > 0.4;
        }));
        EXPECT_TRUE(option(page).value("status").toString().startsWith("Downloading ")) << option(page).value("status").toString().toStdString();
        shot("downloading_" + theme);

        server.reset();  // the transfer breaks off
        // Two things are waited for: the transfer has ended, and the option tells of an error.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return !assets->isDownloading() && option(page).value("statusKind") == "error";
        }));
        ASSERT_EQ(option(page).value("action"), "Retry");
        EXPECT_GE(drawnTextContrast(window_->grabWindow(), findInWindow("speech-option-action-whisperRegular")), 4.5)
            << "Retry, " << theme.toStdString();
        shot("failed_" + theme);

        // Puts the complete file where a finished download would have left it, so the last state
        // needs no second transfer.
        QFile copy(models + "/ggml-small-q8_0.bin");
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(body);
        // Closed before the reload, so that all bytes are on the disk when the file is checked.
        copy.close();
        // The model does not watch the directory; it learns of the new file by looking again.
        QMetaObject::invokeMethod(page->property("model").value<QObject *>(), "reload");
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return option(page).value("availability") == "In use";
        }));
        EXPECT_FALSE(findInWindow("speech-option-action-whisperRegular")->isVisible());
        shot("present_" + theme);
        // The page goes while the services it shows are still there, and before the next round
        // empties the directory.
        window_.reset();
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
    // Configuration, providers and keychain are process-wide and not covered by TearDown(), so the
    // test puts them back itself, the services first.
    DeploymentConfig::resetToBuiltIn();
    registry().removeAll();
    STTProviderRegistry::clear();
    SecureStorage::setInstance(nullptr);
}

#include "shell_qml_test.moc"

namespace {

// The account section's dialogs (sign-out here and everywhere, password reset, e-mail change,
// deletion confirmation, deletion progress, password) open without warnings in both themes.
TEST_F(AppMainShell, AccountSectionDialogsOpenWithoutWarnings) {
    // Opens and closes each dialog of the section in turn on one page, so a warning that only
    // comes when a dialog is first shown or closed is seen.
    for (bool dark : {false, true}) {
        rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
        QQuickItem *screen = show("AccountSettingsScreen.qml", 900);
        ASSERT_TRUE(screen);
        for (const char *name : {"signOutDialog", "deleteAccountDialog", "deletionProgressDialog", "reauthenticationDialog",
                                 "signOutAllDevicesDialog", "changePasswordDialog", "changeEmailDialog"}) {
            // Dialogs are popups and not items, so they are searched among the objects and not in
            // the visual tree.
            QObject *dialog = screen->findChild<QObject *>(name);
            ASSERT_TRUE(dialog) << name;
            QMetaObject::invokeMethod(dialog, "open");
            settle();
            EXPECT_TRUE(dialog->property("opened").toBool() || dialog->property("visible").toBool()) << name;
            QMetaObject::invokeMethod(dialog, "close");
            settle();
        }
        // Closes the page before the theme changes for the second round.
        window_.reset();
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The sign-in method chip's marks are bundled and readable (the Apple mark in both theme colours).
TEST(AppMainShellAssets, TheSignInMarksAreBundled) {
    // Loaded from the resources as an image, which fails both when the file was not bundled and
    // when it can't be decoded.
    for (const char *file : {"google-icon-logo.svg", "apple-logo.svg", "apple-logo-dark.svg"}) {
        const QImage mark(QStringLiteral(":/Rozi/assets/images/") + file);
        EXPECT_FALSE(mark.isNull()) << file;
    }
    // One pixel of the two Apple marks is compared: if the same picture had been bundled under
    // both names, it would be equal.
    EXPECT_NE(QImage(":/Rozi/assets/images/apple-logo.svg").pixelColor(12, 12),
              QImage(":/Rozi/assets/images/apple-logo-dark.svg").pixelColor(12, 12));
}

// The account screen's sharing section: a spinner until the lists are known, then per tab its rows
// or its empty state; copying a link says which kind it was; a revocation asks first and tells its
// outcome.
TEST_F(AppMainShell, TheSharingSectionShowsEachTabsRowsOrItsEmptyStateAndRevokesAfterAsking) {
    // The overlay is where toasts arrive. It is a local made current for this test, and Reset
    // takes it back before it goes.
    ToastOverlay overlay;
    ToastOverlay::setCurrent(&overlay);
    struct Reset {
        ~Reset() { ToastOverlay::setCurrent(nullptr); }
    } reset;
    // Reads the toasts that are up as "title | description", so a whole expected list can be
    // compared at once.
    auto toasts = [&] {
        QStringList out;
        for (int row = 0; row < overlay.rowCount(); ++row)
            out << overlay.data(overlay.index(row), ToastOverlay::TitleRole).toString() + " | " +
                       overlay.data(overlay.index(row), ToastOverlay::DescriptionRole).toString();
        return out;
    };
    // Registered before the screen is made, so that the screen's model finds it.
    auto *shares = registry().put(std::make_unique<ShareController>());
    QQuickItem *screen = show("AccountSettingsScreen.qml", 900);
    ASSERT_TRUE(screen);
    // Found by its type, as the model is an object inside the page and has no name.
    auto *model = screen->findChild<ShareManagementModel *>();
    QQuickItem *spinner = findInWindow("shareListsSpinner");
    QQuickItem *empty = findInWindow("shareEmptyState");
    ASSERT_TRUE(model && spinner && empty);
    EXPECT_FALSE(spinner->isVisible()) << "the lists were asked for after the first frame";

    struct TabCase {
        int tab;
        const char *title;
        const char *text;
    };
    // Goes through the tabs in the order 1, 2, 0 and so ends on the user's own shares, where the
    // checks of the rows go on.
    for (TabCase c : {TabCase{1, "No active invitations", "Invitations to you will appear here"},
                      TabCase{2, "No links created", "Shares and links you create will appear here"},
                      TabCase{0, "No active invitations", "Shares and links you create will appear here"}}) {
        SCOPED_TRACE(c.tab);
        QMetaObject::invokeMethod(findInWindow("shareTab_" + QString::number(c.tab)), "clicked");
        settle();
        EXPECT_EQ(model->tab(), c.tab);
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(findInWindow("shareEmptyTitle")->property("text").toString(), c.title);
        EXPECT_EQ(findInWindow("shareEmptyText")->property("text").toString(), c.text);
    }

    // Forgets the lists, which is the state before they are first known: the section has to wait
    // again and must not claim that there is nothing.
    rozi::test::runTask(shares->resetUserData());
    settle();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(empty->isVisible());

    const QDateTime created(QDate(2026, 12, 16), QTime(12, 0));
    // The three lists in their order: shares the user gave, shares the user received, and links.
    // Each holds what the tab of the same place shows.
    shares->publishLists({{"s1", "session", "bob@example.com", {}, created}},
                         {{"r1", "topic", "", {{"title", "Roadmap"}}, created}},
                         {{"l1", "https://rozi.example/s/abc", true}, {"l2", "https://rozi.example/i/def", false}});
    settle();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(empty->isVisible());
    ASSERT_EQ(model->rows().size(), 1);
    const QVariantMap own = model->rows()[0].toMap();
    // The share has no title with it, so the row falls back to "Untitled".
    EXPECT_EQ(own["title"].toString(), "Untitled");
    EXPECT_EQ(own["subtitle"].toString(), "Invited bob@example.com");
    EXPECT_EQ(own["date"].toString(), "Dec 16, 2026");
    EXPECT_TRUE(own["session"].toBool());
    ASSERT_TRUE(findInWindow("shareRow_s1"));
    EXPECT_TRUE(find(findInWindow("shareRow_s1"), "shareRevoke")->isVisible());

    model->setTab(1);
    settle();
    const QVariantMap received = model->rows()[0].toMap();
    EXPECT_EQ(received["title"].toString(), "Roadmap");
    // The entry names nobody as its owner, and the row has to say so in words.
    EXPECT_EQ(received["subtitle"].toString(), "Shared by Unknown");
    EXPECT_FALSE(received["session"].toBool());
    EXPECT_FALSE(find(findInWindow("shareRow_r1"), "shareRevoke")->isVisible()) << "received shares are view-only";
    EXPECT_TRUE(find(findInWindow("shareRow_r1"), "shareViewOnly")->isVisible());

    model->setTab(2);
    settle();
    ASSERT_EQ(model->rows().size(), 2);
    // The first link is public and the second an invitation, which only shows in the text of the
    // toast.
    model->copyLink("l1");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://rozi.example/s/abc");
    model->copyLink("l2");
    EXPECT_EQ(toasts(), QStringList({"Link Copied | Public link copied. Anyone with it can open it.",
                                     "Link Copied | The invitation link has been copied to your clipboard"}));
    // Clears the two toasts, so that the lists compared below begin empty.
    ToastService::dismissAll();

    // Cancelled: nothing happens; confirmed: the revocation runs (no cloud here, so it fails).
    QObject *dialog = screen->findChild<QObject *>("revokeAccessDialog");
    ASSERT_TRUE(dialog);
    // The dialog is told the kind and the id of what is to be revoked and asks before doing it.
    QMetaObject::invokeMethod(dialog, "ask", Q_ARG(QVariant, "link"), Q_ARG(QVariant, "l2"));
    settle();
    EXPECT_TRUE(dialog->property("visible").toBool());
    QMetaObject::invokeMethod(dialog, "close");
    settle();
    // Closing the dialog must not count as an answer.
    EXPECT_TRUE(toasts().isEmpty());
    QMetaObject::invokeMethod(dialog, "ask", Q_ARG(QVariant, "link"), Q_ARG(QVariant, "l2"));
    settle();
    QObject *confirm = screen->findChild<QObject *>("revokeAccessConfirm");
    ASSERT_TRUE(confirm);
    QMetaObject::invokeMethod(confirm, "clicked");
    // The revocation runs as a task after the dialog was confirmed and needs a few turns until it
    // has failed.
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_EQ(toasts(), QStringList({"Error | Failed to revoke access"}));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A link's card tells its kind and state line by line; only links that can still be handed on
// offer "Copy Link".
TEST(AppMainShareLinkCard, EachLinksCardTellsItsStateLineByLine) {
    const QDateTime created(QDate(2026, 12, 16), QTime(12, 0));
    const QDateTime later(QDate(2026, 12, 18), QTime(9, 0));
    // Makes a link with the common fields; the cases below set only what they are about.
    auto link = [&](const char *id, bool isPublic) {
        ShareController::ShareLink l{id, QString("https://rozi.example/x/") + id, isPublic};
        l.createdAt = created;
        return l;
    };
    struct Case {
        const char *name;
        ShareController::ShareLink link;
        QStringList lines;
        QStringList styles;
        bool canCopy;
    };
    ShareController::ShareLink fresh = link("p1", true);
    fresh.type = "session";
    fresh.meta = {{"title", "Weekly sync"}};
    // A public link that has been revoked, viewed, given an end and marked as used, to see which
    // of these turn up on its card.
    ShareController::ShareLink viewed = link("p2", true);
    viewed.active = false;
    viewed.viewCount = 3;
    // Two days after December 18, so the card has to say December 20.
    viewed.expiresAt = later.addDays(2);
    viewed.lastViewedAt = later;
    viewed.usedBy = "uid-9";  // a public link is never used
    // An invitation for which usedBy was never set; that, and not an empty text, is what makes it
    // unused.
    ShareController::ShareLink unused = link("i1", false);
    ShareController::ShareLink usedByMail = link("i2", false);
    usedByMail.usedBy = "uid-9";
    usedByMail.usedByEmail = "eve@example.com";
    ShareController::ShareLink usedById = link("i3", false);
    usedById.usedBy = "uid-9";
    // The address is there but empty, so the card has to fall back to the user's id.
    usedById.usedByEmail = "";
    ShareController::ShareLink usedByNobody = link("i4", false);
    // Marked as used by an empty id. It still counts as used and can't be copied, but the card can
    // only say "Unknown".
    usedByNobody.usedBy = "";
    const Case cases[] = {
        {"public, never viewed", fresh,
         {"Public link", "Never expires", "No views", "Not viewed yet", "https://rozi.example/x/p1", "Dec 16, 2026"},
         {"public", "plain", "plain", "plain", "address", "muted"}, true},
        {"public, revoked", viewed,
         {"Public link", "Expires Dec 20, 2026", "3 views", "Last viewed Dec 18, 2026", "https://rozi.example/x/p2", "Revoked", "Dec 16, 2026"},
         {"public", "plain", "plain", "plain", "address", "revoked", "muted"}, true},
        {"invitation, unused", unused, {"Single-use link (unused)", "Dec 16, 2026"}, {"medium", "muted"}, true},
        {"invitation, used", usedByMail, {"Used by: eve@example.com", "Dec 16, 2026"}, {"medium", "muted"}, false},
        {"used, no e-mail", usedById, {"Used by: uid-9", "Dec 16, 2026"}, {"medium", "muted"}, false},
        {"used, nobody known", usedByNobody, {"Used by: Unknown", "Dec 16, 2026"}, {"medium", "muted"}, false},
    };
    // Texts and styles are collected from the same lines, so the lists match by index: the third
    // style belongs to the third text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap card = ShareManagementModel::linkCard(c.link);
        QStringList lines, styles;
        for (const QVariant &line : card["lines"].toList()) {
            lines << line.toMap()["text"].toString();
            styles << line.toMap()["style"].toString();
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(styles, c.styles);
        EXPECT_EQ(card["canCopy"].toBool(), c.canCopy);
    }
    EXPECT_EQ(ShareManagementModel::linkCard(fresh)["title"].toString(), "Weekly sync");
    EXPECT_TRUE(ShareManagementModel::linkCard(fresh)["session"].toBool());
    EXPECT_EQ(ShareManagementModel::linkCard(unused)["title"].toString(), "Untitled");
    EXPECT_FALSE(ShareManagementModel::linkCard(unused)["session"].toBool());
}

// Scripted team policy: the test settles the account's kind and the organisation's state.
class ScriptedTeamPolicy : public OrgCloudSyncPolicyService {
public:
    using OrgCloudSyncPolicyService::publish;
};

// The links tab shows one card per link whose menu copies or revokes; the organisation's notice
// follows the team policy and stays off "Shared with Me".
TEST_F(AppMainShell, TheLinksTabShowsCardsAndTheTeamNoticeFollowsThePolicy) {
    // The controller and the page are made without a policy service at first. It is registered
    // halfway through, so the notice has to follow a service that appears later.
    auto *shares = registry().put(std::make_unique<ShareController>());
    QQuickItem *screen = show("AccountSettingsScreen.qml", 900);
    ASSERT_TRUE(screen);
    auto *model = screen->findChild<ShareManagementModel *>();
    QQuickItem *notice = findInWindow("outsideShareNotice");
    ASSERT_TRUE(model && notice);
    EXPECT_FALSE(notice->isVisible()) << "no team policy service";

    // An invitation that somebody has used; it can be revoked but no longer handed on.
    ShareController::ShareLink used{"l2", "https://rozi.example/i/def", false};
    used.usedBy = "uid-9";
    // Shares of both kinds are empty, so whatever shows comes from the links.
    shares->publishLists({}, {}, {{"l1", "https://rozi.example/s/abc", true}, used});
    model->setTab(2);
    settle();
    QQuickItem *publicCard = findInWindow("shareLinkCard_l1");
    QQuickItem *usedCard = findInWindow("shareLinkCard_l2");
    ASSERT_TRUE(publicCard && usedCard);
    EXPECT_FALSE(findInWindow("shareRow_l1")) << "links are cards, not share rows";
    EXPECT_EQ(find(publicCard, "shareLinkCardLine_0")->property("text").toString(), "Public link");
    ASSERT_TRUE(find(usedCard, "share-link-card-actions"));
    // The entries of the card's menu are objects under the card even while the menu is closed, so
    // they can be read without opening it.
    QObject *copyPublic = publicCard->findChild<QObject *>("shareLinkCardCopy");
    QObject *copyUsed = usedCard->findChild<QObject *>("shareLinkCardCopy");
    ASSERT_TRUE(copyPublic && copyUsed);
    EXPECT_GT(copyPublic->property("height").toReal(), 0);
    // An entry that does not apply is kept in the menu with no height; that is how the test tells
    // it from an offered one.
    EXPECT_EQ(copyUsed->property("height").toReal(), 0) << "a used invitation is not offered for copying";
    QMetaObject::invokeMethod(copyPublic, "triggered");
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://rozi.example/s/abc");
    QObject *revokeUsed = usedCard->findChild<QObject *>("shareLinkCardRevoke");
    ASSERT_TRUE(revokeUsed);
    // Revoking stays possible for a used link, and goes through the same question as on the other
    // tabs.
    QMetaObject::invokeMethod(revokeUsed, "triggered");
    settle();
    QObject *dialog = screen->findChild<QObject *>("revokeAccessDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("visible").toBool()) << "revoking asks first";
    QMetaObject::invokeMethod(dialog, "close");
    settle();

    // Registered under the base type, because that is the type the App looks it up by. The pointer
    // is cast back to reach publish(), which the scripted class makes public.
    auto *policy = static_cast<ScriptedTeamPolicy *>(
        registry().put<OrgCloudSyncPolicyService>(std::make_unique<ScriptedTeamPolicy>()));
    settle();
    EXPECT_FALSE(notice->isVisible()) << "a personal account";
    // The account now belongs to an organisation, and the notice appears with its first panel.
    policy->setResolvedIdentity("uid-1", "org-1");
    settle();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(find(notice, "outsideShareNoticePanel_0"));
    EXPECT_FALSE(find(notice, "outsideShareNoticePanel_1"));
    OrgCloudSyncAccessState off;
    off.outsideSharingDisabled = true;
    // A changed state is published and the page has to pick it up by itself; a second panel joins
    // the first.
    policy->publish(off);
    settle();
    ASSERT_TRUE(find(notice, "outsideShareNoticePanel_1"));
    EXPECT_EQ(find(notice, "outsideShareNoticePanel_1")->property("modelData").toString(),
              "Your team admin turned off sharing outside the team. Links you shared earlier no longer open.");
    model->setTab(1);
    settle();
    EXPECT_FALSE(notice->isVisible()) << "not on \"Shared with Me\"";
    // Back on the user's own shares the notice shows again, so it depends on the tab and was not
    // just closed for good.
    model->setTab(0);
    settle();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, SuggestionFrequencyTilesChangeTheStoredChoiceAndHideTheAlertsWhenOff) {
    // The settings page gets the controller through the App's wiring, so a click is followed from
    // the tile through the controller to the stored preference.
    auto *feedback = registry().put(std::make_unique<FeedbackController>());
    MeetingSettingsModel::setAppServices({.feedback = settings_wiring::suggestionSettings(feedback)});  // as start-up installs it
    QQuickItem *screen = show("MeetingSettingsScreen.qml", 900);
    ASSERT_TRUE(screen);
    QQuickItem *alerts = findInWindow("suggestion-alerts-toggle");
    ASSERT_TRUE(alerts);
    EXPECT_TRUE(alerts->isVisible());
    QQuickItem *off = findInWindow("feedbackFrequency_0");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->property("selected").toBool());
    // Nothing has been stored yet, so this is the default: the last of the tiles is the chosen
    // one.
    EXPECT_TRUE(findInWindow("feedbackFrequency_4")->property("selected").toBool());
    QMetaObject::invokeMethod(off, "clicked");
    settle();
    EXPECT_EQ(feedback->feedbackFrequency(), 0);
    // Read from the preferences and not from the controller, since the choice has to outlast the
    // run.
    EXPECT_EQ(prefs_->getInt("feedback_frequency"), std::optional<qint64>(0));
    EXPECT_TRUE(off->property("selected").toBool());
    // The alerts belong to suggestions, and without suggestions the switch for them is taken away.
    EXPECT_FALSE(alerts->isVisible());
    EXPECT_EQ(findInWindow("feedbackFrequencyDescription")->property("text").toString(),
              "No automatic suggestions will be provided during sessions.");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, TheAutomationScreenOffersBothCalendarsAndTheWebhooksPage) {
    // Looks at the screen without any connected calendar and then goes on to the page of the
    // webhooks.
    QQuickItem *screen = show("AutomationSettingsScreen.qml", 900);
    ASSERT_TRUE(screen);
    for (const char *row : {"calendar-connect-google", "calendar-connect-microsoft"}) {
        QQuickItem *item = findInWindow(row);
        ASSERT_TRUE(item) << row;
        EXPECT_TRUE(item->isVisible()) << row;
    }
    EXPECT_FALSE(findInWindow("calendarAccountLimitReached")->isVisible());
    EXPECT_FALSE(findInWindow("automation-calendar-context-toggle")->isVisible()) << "no calendar yet";
    QQuickItem *copy = findInWindow("copyEndpoint");
    ASSERT_TRUE(copy);
    // Only pressed: the result is not checked here, but a warning from its handler would fail the
    // test at the end.
    QMetaObject::invokeMethod(copy, "clicked");
    settle();
    QQuickItem *webhooks = findInWindow("manageWebhooksButton");
    ASSERT_TRUE(webhooks);
    QMetaObject::invokeMethod(webhooks, "clicked");
    settle();
    EXPECT_TRUE(findInWindow("webhookManagementScreen"));
    EXPECT_TRUE(findInWindow("webhooksBack"));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, TheMobileStartButtonShowsTheSessionsState) {
    // At 700 the bottom bar with its start button shows. The controller is taken through the
    // states of a session, and in each one exactly one of the four signs may be on.
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 700);
    ASSERT_TRUE(dashboard);
    struct Case {
        const char *name;
        bool active, paused, initializing, resuming;
        const char *shown;
    };
    // The four flags go into setTransitions() and setState(). "Resuming" is also active and
    // paused, so it shows that the spinner goes before the pause icon.
    const Case cases[] = {
        {"no session", false, false, false, false, "mobileStartLogo"},
        {"starting", false, false, true, false, "mobileStartSpinner"},
        {"running", true, false, false, false, "mobileStartLevel"},
        {"paused", true, true, false, false, "mobileStartIcon"},
        {"resuming", true, true, false, true, "mobileStartSpinner"},
    };
    const char *all[] = {"mobileStartLogo", "mobileStartSpinner", "mobileStartLevel", "mobileStartIcon"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The transition is set before the state, so the button never has to show a state without
        // its transition.
        session_->setTransitions(c.initializing, c.resuming, false);
        session_->setState(c.active, c.paused, 0);
        settle();
        for (const char *name : all) {
            QQuickItem *item = findInWindow(name);
            ASSERT_TRUE(item) << name;
            // The level display is judged by its "active" property and the others by being
            // visible.
            const bool shown = QString::fromLatin1(name) == QLatin1String("mobileStartLevel") ? item->property("active").toBool()
                                                                                            : item->isVisible();
            EXPECT_EQ(shown, QString::fromLatin1(name) == QLatin1String(c.shown)) << name;
        }
    }
    // Leaves the controller without a session and without a transition before the page goes.
    session_->setTransitions(false, false, false);
    session_->setState(false, false, 0);
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

TEST_F(AppMainShell, TheFirstRunLeavesTheMainWindowUncoveredAndMarksItDone) {
    // SetUp() marks the user as a returning one; taking the entry away again makes this the first
    // run.
    prefs_->remove("isFirstTime");
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    settle();
    // Looks at whatever popup the window has, without a list of names, so that a welcome dialog
    // added later would be noticed too.
    for (QObject *popup : window_->findChildren<QObject *>())
        if (popup->inherits("QQuickPopup")) EXPECT_FALSE(popup->property("visible").toBool()) << popup->objectName().toStdString();
    // The first run is over with the first showing of the window, and the next start has to find
    // that written down.
    EXPECT_EQ(prefs_->getBool("isFirstTime"), std::optional<bool>(false));
    EXPECT_TRUE(prefs_->getString("last_shown_update").has_value());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The rail's, the expanded sidebar's and the bottom bar's search buttons open the global search
// over the main window; Escape closes it.
TEST_F(AppMainShell, EachSearchButtonOpensTheSearchAndEscapeClosesIt) {
    struct Case {
        const char *button;
        int width;
        bool expanded;
    };
    // Each way to the search exists in one frame only: the rail, the expanded sidebar, and the
    // bottom bar of the narrow window.
    const Case cases[] = {{"railSearch", 1280, false}, {"sidebarSearchRow", 1280, true}, {"mobileNav_-1", 700, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        // The toggle can only turn the state over, so it is called just when the state differs
        // from the wanted one.
        if (sidebar_->expanded() != c.expanded) sidebar_->toggleExpanded();
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", c.width);
        ASSERT_TRUE(dashboard);
        QQuickItem *button = findInWindow(c.button);
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible());
        // A real click in the middle of the button, so a button that is covered or has no size
        // would fail here.
        QTest::mouseClick(window_.get(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        settle();
        QObject *search = dashboard->findChild<QObject *>("searchOverlay");
        ASSERT_TRUE(search);
        EXPECT_TRUE(search->property("opened").toBool() || search->property("visible").toBool());
        // Below 768 the search comes as a sheet and above as a dialog: true for the case of 700,
        // false for 1280.
        EXPECT_EQ(search->property("sheet").toBool(), c.width < 768);
        pressEscape();
        EXPECT_FALSE(search->property("visible").toBool());
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

// Opens the settings dialog of the main window `page` on `category`, at any width.
void openSettingsDialog(QQuickItem *page, int category) {
    // The function is part of the page's QML, so it is called by name, with both arguments as
    // variants.
    QMetaObject::invokeMethod(page, "showSettingsDialog", Q_ARG(QVariant, category), Q_ARG(QVariant, false));
}

// The item of the popup that holds `content`, or null.
QQuickItem *popupItemOf(QObject *popup) {
    // Starts at the popup's content and climbs to the item that Qt puts around a popup, which also
    // holds its background and padding. A null popup gives null.
    auto *item = popup ? popup->property("contentItem").value<QQuickItem *>() : nullptr;
    while (item && !item->inherits("QQuickPopupItem")) item = item->parentItem();
    return item;
}

// True for the item itself too; a null item is within nothing.
bool isWithin(const QQuickItem *item, const QQuickItem *ancestor) {
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i == ancestor) return true;
    return false;
}

// Every modal of the main window, and the dialogs opened over another, keeps Tab and Shift+Tab
// among its own controls (never a control of the page behind it) and closes on Escape, leaving the
// modal it was opened over open.
TEST_F(AppMainShell, EveryModalKeepsTabInsideAndClosesOnEscape) {
    // Each row says how its modal is opened. The loop then presses Tab and Shift+Tab a dozen times
    // each, checks where the focus is after each press, and closes the modal with Escape.
    struct Case {
        const char *name;
        const char *popup;
        const char *over;  // the modal it opens over, which stays open; nullptr: the page
        std::function<void(QQuickItem *)> open;
    };
    // Opens the search by the rail's button, since all these cases run at 1280.
    const auto openSearch = [this](QQuickItem *) { QMetaObject::invokeMethod(findInWindow("railSearch"), "clicked"); };
    const auto openStartSheet = [this](QQuickItem *) { emit dashboard_->startSheetRequested(); };
    const Case cases[] = {
        {"search", "searchOverlay", nullptr, openSearch},
        {"settings", "unifiedSettingsDialog", nullptr, [](QQuickItem *page) { openSettingsDialog(page, 0); }},
        {"start_sheet", "startSessionSheet", nullptr, openStartSheet},
        {"session_controls", "sessionStopSheet", nullptr,
         [this](QQuickItem *) {
             // The stop sheet needs a running session, so one is set and settled before the sheet
             // is asked for.
             session_->setState(true, false, 0);
             settle();
             session_->showStopDialog();
         }},
        {"picker_over_start_sheet", "pickerVisibilityDialog", "startSessionSheet",
         [&](QQuickItem *page) {
             // The lower modal is opened first and given a turn, so that the picker really comes
             // to lie over it.
             openStartSheet(page);
             settle();
             QMetaObject::invokeMethod(AppShell::instance()->pickerDialogsObject(), "showSessionTypes");
             for (int i = 0; i < 3; ++i) settle();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
        ASSERT_TRUE(dashboard);
        window_->requestActivate();
        // Waits for the window to become the active one. The result is not asserted; without focus
        // the checks below fail and name the key that was pressed.
        rozi::test::spinUntil([&] { return QGuiApplication::focusWindow() == window_.get(); });
        c.open(dashboard);
        settle();
        QObject *popup = dashboard->findChild<QObject *>(c.popup);
        ASSERT_TRUE(popup);
        // Waits for "opened" and not for "visible", because the popup takes the focus when it has
        // opened.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return popup->property("opened").toBool();
        }));
        QQuickItem *item = popupItemOf(popup);
        ASSERT_TRUE(item);
        // First all the way forward and then backward; twelve presses are meant to lead past the
        // last control and around to the first.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            for (int i = 0; i < 12; ++i) {
                QTest::keyClick(window_.get(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
                settle();
                QQuickItem *focused = window_->activeFocusItem();
                // Checked after each single press, so a focus that leaves the modal for one step
                // and comes back is seen as well. The message names the item that was reached.
                ASSERT_TRUE(focused && isWithin(focused, item))
                    << (key == Qt::Key_Tab ? "Tab " : "Shift+Tab ") << i + 1 << " reached "
                    << (focused ? focused->objectName().toStdString() + " (" + focused->metaObject()->className() + ")" : "nothing");
            }
        }
        EXPECT_TRUE(popup->property("visible").toBool()) << "Tab never closes it";
        pressEscape();
        // Closing is animated too and needs more turns than pressEscape() runs by itself.
        for (int i = 0; i < 3; ++i) settle();
        EXPECT_FALSE(popup->property("opened").toBool()) << "Escape closes it";
        if (c.over) {
            // The lower modal was not touched by the key: one Escape closes one modal.
            QObject *under = dashboard->findChild<QObject *>(c.over);
            ASSERT_TRUE(under);
            EXPECT_TRUE(under->property("visible").toBool()) << "the modal under it stays";
        }
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
        // The next case starts on a new page, so no modal is carried over.
        window_.reset();
        settle();
    }
}

// Tab through a long settings category: every control it reaches is reachable and, once focused,
// shown inside the scrolling page (which scrolls to it), never left below the dialog's edge.
TEST_F(AppMainShell, TabbingThroughTheSettingsKeepsTheFocusedControlInView) {
    // Walks forty Tabs through category 2 and checks after each one that the focused control lies
    // within the view that scrolls it.
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    window_->requestActivate();
    rozi::test::spinUntil([&] { return QGuiApplication::focusWindow() == window_.get(); });
    openSettingsDialog(dashboard, 2);
    QObject *dialog = nullptr;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        settle();
        dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    // The farthest position any of the scrolling views reached. It has to be above 0 in the end,
    // or the test would pass on a page that never needed to scroll.
    double furthest = 0;
    QSet<QQuickItem *> reached;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(window_.get(), Qt::Key_Tab);
        settle();
        // The page scrolls to the focused control when it is laid out, so the position is read
        // only after that.
        rozi::test::settleLayout(window_.get());
        QQuickItem *focused = window_->activeFocusItem();
        ASSERT_TRUE(focused);
        // A set, so that going around and meeting the same control again does not raise the count.
        reached.insert(focused);
        // Looks at each scrolling view around the control, as a list may lie within the page that
        // scrolls.
        for (QQuickItem *list = focused->parentItem(); list; list = list->parentItem()) {
            // Views whose content fits are passed over: they can't scroll, so they can't hide a
            // control.
            if (!list->inherits("QQuickFlickable") || list->property("contentHeight").toDouble() <= list->height()) continue;
            const QRectF box = focused->mapRectToItem(list, QRectF(0, 0, focused->width(), focused->height()));
            // One pixel is allowed at each edge, for focus frames and rounding.
            EXPECT_TRUE(box.top() >= -1 && box.bottom() <= list->height() + 1)
                << "Tab " << i + 1 << ": " << focused->objectName().toStdString() << " (" << focused->metaObject()->className()
                << ") lies at " << box.top() << "–" << box.bottom() << " of a view " << list->height() << " high";
            furthest = std::max(furthest, list->property("contentY").toDouble());
        }
    }
    EXPECT_GT(reached.size(), 5) << "Tab reaches the category's controls";
    EXPECT_GT(furthest, 0) << "the page scrolled to a control below its first screen";
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The keyboard alone changes a choice: Tab reaches the start sheet's session type, Space opens its
// list, the arrows move through it and Enter picks; in the settings, Tab reaches a slider and the
// arrows move it and store the value.
TEST_F(AppMainShell, TheKeyboardAloneChangesTheStartSheetsTypeAndMovesTheSettingsSliders) {
    // Presses Tab until the focus lies in the item of that name and returns that item. The focus
    // is often on a part inside a control, so its parents are looked at up to `within`, or up to
    // the top when that is null. After 60 presses it gives up with null.
    const auto tabTo = [this](const char *name, QQuickItem *within) -> QQuickItem * {
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(window_.get(), Qt::Key_Tab);
            settle();
            for (QQuickItem *f = window_->activeFocusItem(); f && f != within; f = f->parentItem())
                if (f->objectName() == QLatin1String(name)) return f;
        }
        return nullptr;
    };
    {
        SCOPED_TRACE("start_sheet");
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
        ASSERT_TRUE(dashboard);
        window_->requestActivate();
        rozi::test::spinUntil([&] { return QGuiApplication::focusWindow() == window_.get(); });
        // Opened by the signal, since this test is about the keys within the sheet and not about
        // the way there.
        emit dashboard_->startSheetRequested();
        QObject *sheet = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            sheet = dashboard->findChild<QObject *>("startSessionSheet");
            return sheet && sheet->property("opened").toBool();
        }));
        QQuickItem *type = tabTo("startSheetTypeDropdown", nullptr);
        ASSERT_TRUE(type) << "Tab reaches the session type";
        // Without stored types the list holds "Create" and "Customize"; the last one opens the picker.
        const QVariantList items = type->property("items").toList();
        ASSERT_EQ(items.size(), 2);
        ASSERT_EQ(items.last().toMap().value("key").toString(), "picker:customize");
        QTest::keyClick(window_.get(), Qt::Key_Space);
        for (int i = 0; i < 3; ++i) settle();
        QQuickItem *focused = window_->activeFocusItem();
        // The list is a popup of its own, so the focus has to be outside the dropdown now; if it
        // were not, the arrows would go nowhere.
        ASSERT_TRUE(focused && !isWithin(focused, type)) << "Space opens the list, which takes the keys";
        QTest::keyClick(window_.get(), Qt::Key_Down);
        // Two presses of the arrow bring the mark to the second and last entry.
        QTest::keyClick(window_.get(), Qt::Key_Down);
        settle();
        QTest::keyClick(window_.get(), Qt::Key_Return);
        for (int i = 0; i < 4; ++i) settle();
        QObject *picker = dashboard->findChild<QObject *>("pickerVisibilityDialog");
        // The picked entry opens another dialog, which shows that Enter really chose it and did
        // not only close the list.
        ASSERT_TRUE(picker && picker->property("visible").toBool()) << "the arrows and Enter picked the last entry";
        EXPECT_TRUE(sheet->property("opened").toBool()) << "the sheet stays under the picker";
        pressEscape();
        for (int i = 0; i < 3; ++i) settle();
        EXPECT_FALSE(picker->property("visible").toBool()) << "Escape closes the picker first";
        EXPECT_TRUE(sheet->property("opened").toBool());
        // The first Escape went to the picker and this one goes to the sheet, in the order in
        // which they lie.
        pressEscape();
        for (int i = 0; i < 3; ++i) settle();
        EXPECT_FALSE(sheet->property("opened").toBool()) << "a second Escape closes the sheet";
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
        window_.reset();
        settle();
    }
    {
        SCOPED_TRACE("reading_scale_slider");
        // The slider works on this service, which has to be there before the settings page is
        // made.
        auto *scale = registry().put(std::make_unique<ReadingScaleService>());
        SystemSettingsModel::setAppServices({.scale = scale});  // as start-up installs it
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
        ASSERT_TRUE(dashboard);
        window_->requestActivate();
        rozi::test::spinUntil([&] { return QGuiApplication::focusWindow() == window_.get(); });
        // Category 7 holds the reading scale.
        openSettingsDialog(dashboard, 7);
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            QObject *dialog = dashboard->findChild<QObject *>("unifiedSettingsDialog");
            return dialog && dialog->property("opened").toBool();
        }));
        QQuickItem *slider = tabTo("readingScaleSlider", nullptr);
        ASSERT_TRUE(slider) << "Tab reaches the reading scale";
        // Starts from 1.0 without anything stored, so the steps below can be given as fixed
        // values.
        ASSERT_NEAR(scale->scale(), 1.0, 1e-9);
        // Each arrow moves one stored step, both ways (a half step that rounds back would leave the
        // slider stuck at its value).
        QTest::keyClick(window_.get(), Qt::Key_Right);
        // The new value is stored by a task, so it is waited for. The tolerance is for the
        // comparison of decimals, not for another step.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return std::abs(scale->scale() - 1.1) < 1e-9;
        })) << "one step up stores 1.1, not " << scale->scale();
        EXPECT_NEAR(slider->property("value").toDouble(), 1.1, 1e-6);
        QTest::keyClick(window_.get(), Qt::Key_Left);
        // Two steps down lead from 1.1 over 1.0 to 0.9, so the slider passes its first value and
        // does not stick there.
        QTest::keyClick(window_.get(), Qt::Key_Left);
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            return std::abs(scale->scale() - 0.9) < 1e-9;
        })) << "two steps down store 0.9, not " << scale->scale();
        QObject *percent = dashboard->findChild<QObject *>("readingScalePercent");
        ASSERT_TRUE(percent);
        // The percentage is the stored scale as shown to the user: 0.9 reads "90%".
        EXPECT_EQ(percent->property("text").toString(), "90%");
        EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
    }
}

// The buttons that assistive technology would announce without a name, and every object name
// seen, walking the accessibility tree under `iface` (shown parts only).
void walkAccessible(QAccessibleInterface *iface, QStringList *unnamed, QSet<QString> *seen, int depth = 0) {
    // The depth is limited so that a tree that leads back into itself can't keep the walk going
    // for ever.
    if (!iface || !iface->isValid() || depth > 200) return;
    // Leaves out the whole part below an invisible node, which a screen reader would not reach
    // either.
    if (iface->state().invisible) return;
    QObject *object = iface->object();
    const QString name = object ? object->objectName() : QString();
    // Names are collected for all objects that have one, not only for buttons, so that a test can
    // ask whether a certain item is in the tree.
    if (!name.isEmpty()) seen->insert(name);
    const QAccessible::Role role = iface->role();
    // Only what can be pressed or ticked needs a name here. A name of blanks is as good as none,
    // so it is trimmed before it is looked at.
    if ((role == QAccessible::Button || role == QAccessible::PushButton || role == QAccessible::CheckBox ||
         role == QAccessible::RadioButton) &&
        iface->text(QAccessible::Name).trimmed().isEmpty()) {
        *unnamed << (name.isEmpty() ? QString::fromLatin1(object ? object->metaObject()->className() : "?") : name);
    }
    // The children get the same two collections, so the caller ends up with one list for the whole
    // tree.
    for (int i = 0; i < iface->childCount(); ++i) walkAccessible(iface->child(i), unnamed, seen, depth + 1);
}

// What a screen reader finds in the main window, wide and narrow, and in each open modal (whose
// items the window's popup layer holds): every button has a name, and the narrow window's bottom
// bar is in the tree.
TEST_F(AppMainShell, EveryButtonAScreenReaderReachesHasAName) {
    // Items fill in their accessible details only while accessibility is switched on; without a
    // screen reader the test has to do it.
    QAccessible::setActive(true);
    struct Reset {
        ~Reset() { QAccessible::setActive(false); }
    } reset;
    // `mustSee` names an item that has to be found, which also guards against a tree that is empty
    // and therefore has no unnamed button. It may be left out.
    struct Case {
        const char *name;
        int width;
        const char *popup;  // nullptr: the window itself
        std::function<void()> open;
        const char *mustSee;
    };
    const Case cases[] = {
        {"wide_window", 1280, nullptr, [] {}, "railSearch"},
        {"narrow_window", 700, nullptr, [] {}, "mobileNav_1"},
        {"settings_wide", 1280, "unifiedSettingsDialog", [this] { openSettingsDialog(findInWindow("adaptiveDashboard"), 0); }, "settingsCloseButton"},
        {"settings_compact", 700, "unifiedSettingsDialog", [this] { openSettingsDialog(findInWindow("adaptiveDashboard"), 0); }, nullptr},
        {"start_sheet", 1280, "startSessionSheet", [this] { emit dashboard_->startSheetRequested(); }, nullptr},
        {"session_controls", 1280, "sessionStopSheet",
         [this] {
             session_->setState(true, false, 0);
             settle();
             session_->showStopDialog();
         },
         "roziModalClose"},
        {"search", 1280, "searchOverlay", [this] { QMetaObject::invokeMethod(findInWindow("railSearch"), "clicked"); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", c.width);
        ASSERT_TRUE(dashboard);
        // For the two rows of the plain window this does nothing.
        c.open();
        for (int i = 0; i < 3; ++i) settle();
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window_.get());
        if (c.popup) {
            QObject *popup = dashboard->findChild<QObject *>(c.popup);
            ASSERT_TRUE(popup);
            ASSERT_TRUE(rozi::test::spinUntil([&] {
                settle();
                return popup->property("opened").toBool();
            }));
            // The items of a modal are not under the page but in the window's popup layer, so the
            // walk starts at the popup's own item.
            root = QAccessible::queryAccessibleInterface(popupItemOf(popup));
        }
        ASSERT_TRUE(root);
        QStringList unnamed;
        QSet<QString> seen;
        walkAccessible(root, &unnamed, &seen);
        EXPECT_TRUE(unnamed.isEmpty()) << "unnamed buttons: " << unnamed.join(", ").toStdString();
        // On a failure all the names that were found are printed, which tells whether a single
        // item or the whole tree was missing.
        if (c.mustSee) EXPECT_TRUE(seen.contains(c.mustSee)) << c.mustSee << " is not in the accessibility tree: " << QStringList(seen.begin(), seen.end()).join(' ').toStdString();
        window_.reset();
        settle();
    }
}

// The opaque colour under `item`: the nearest enclosing rectangle or control background that is
// opaque, else the dialog's own background.
QColor backgroundUnder(QQuickItem *item, QQuickItem *frame) {
    // Gives the colour of a visible rectangle that covers what lies under it: an alpha above 0.9
    // counts as covering. For anything else it gives nothing and the search goes on.
    const auto opaque = [](QQuickItem *i) -> std::optional<QColor> {
        if (i && i->isVisible() && i->inherits("QQuickRectangle")) {
            const QColor c = i->property("color").value<QColor>();
            if (c.alphaF() > 0.9) return c;
        }
        return std::nullopt;
    };
    // Begins with the parent, as a text's own colour is not its background.
    for (QQuickItem *i = item->parentItem(); i; i = i->parentItem()) {
        if (auto c = opaque(i)) return *c;
        // A control's background is not its parent but stands beside its content, so it is asked
        // for by its property.
        if (auto c = opaque(i->property("background").value<QQuickItem *>())) return *c;
        // The frame itself is still looked at, and only then the search ends, so the page behind
        // the dialog is never taken for the background.
        if (i == frame) break;
    }
    // Reached when nothing opaque was found up to the frame; white is then assumed.
    return QColor(Qt::white);
}

// The contrast (WCAG 2) of the colour `text` is drawn in over what lies under it.
double colourContrast(QQuickItem *text, QQuickItem *frame) {
    // The colours are read from the items and not from a picture, so this works without rendering
    // too.
    const QColor under = backgroundUnder(text, frame);
    QColor ink = text->property("color").value<QColor>();
    // The ink's own alpha times the opacity of the text and of each item around it up to the
    // frame: an alpha of 0.8 in an item at 0.5 gives 0.4.
    const double a = ink.alphaF() * [&] {
        double o = 1;
        for (QQuickItem *i = text; i && i != frame; i = i->parentItem()) o *= i->opacity();
        return o;
    }();
    // Mixes the ink with the background by that share, which is what reaches the eye: black at 0.5
    // on white becomes a middle grey, and its contrast is far less than that of black.
    ink = QColor::fromRgbF(ink.redF() * a + under.redF() * (1 - a), ink.greenF() * a + under.greenF() * (1 - a),
                           ink.blueF() * a + under.blueF() * (1 - a));
    const double l1 = luminance(ink.rgb()), l2 = luminance(under.rgb());
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// The drawn text items under `item` that a user sees: shown, not transparent, with text.
void shownTexts(QQuickItem *item, qreal opacity, std::vector<QQuickItem *> *out) {
    // Hidden branches are left out as a whole, since an item in a hidden parent is not shown
    // either.
    if (!item || !item->isVisible()) return;
    // The opacity is handed down multiplied, so a text in two half transparent items counts with
    // 0.25. Below 0.05 it is taken as not to be seen.
    opacity *= item->opacity();
    if (opacity < 0.05) return;
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) out->push_back(item);
    for (QQuickItem *child : item->childItems()) shownTexts(child, opacity, out);
}

// The item's box in scene coordinates, from its upper left corner and its own size; it holds for
// items that are neither scaled nor turned.
QRectF sceneBox(const QQuickItem *item) { return QRectF(item->mapToScene(QPointF(0, 0)), item->size()); }

// What is wrong with the text `text` of the dialog whose item is `frame`, or "" when nothing is.
std::string textFault(QQuickItem *text, QQuickItem *frame) {
    // Works through the checks in turn and reports the first that fails: cut off by a clipping
    // item, too near to the frame's edge, clipped, and too little contrast. The box begins as the
    // item's own, less its paddings.
    const QRectF box = sceneBox(text).adjusted(text->property("leftPadding").toReal(), text->property("topPadding").toReal(),
                                               -text->property("rightPadding").toReal(), -text->property("bottomPadding").toReal());
    // The part that is really written on: an item 200 wide with a text of 80 counts as 80 wide.
    // The text can't count for more than its box.
    const QRectF drawn(box.topLeft(), QSizeF(std::min(box.width(), text->property("contentWidth").toReal()),
                                              std::min(box.height(), text->property("contentHeight").toReal())));
    // Both are found on the way up to the frame: whether the text lies in a scrolling view, and
    // whether it or anything around it is disabled.
    bool scrolled = false, enabled = true;
    for (QQuickItem *i = text; i && i != frame; i = i->parentItem()) {
        if (!i->isEnabled()) enabled = false;
        const bool scroller = i->inherits("QQuickFlickable");
        scrolled = scrolled || scroller;
        // Only items that clip can cut a text off; the text's own clipping is not asked here.
        if (i == text || !i->clip()) continue;
        const QRectF area = sceneBox(i);
        // Within a scrolling view a text may stand above or below the visible part, as it can be
        // scrolled to, so only its sides are checked there. Elsewhere all four edges count, with
        // half a pixel allowed.
        if (drawn.left() < area.left() - 0.5 || drawn.right() > area.right() + 0.5 ||
            (!scroller && (drawn.top() < area.top() - 0.5 || drawn.bottom() > area.bottom() + 0.5)))
            return "cut off by " + i->objectName().toStdString() + " (" + i->metaObject()->className() + "): text " +
                   std::to_string(drawn.top()) + "–" + std::to_string(drawn.bottom()) + ", area " + std::to_string(area.top()) + "–" +
                   std::to_string(area.bottom());
    }
    // The room a text has to keep: 12 pixels at the sides and 6 above and below. In a scrolling
    // view there is no demand from above and below.
    const QRectF content = sceneBox(frame).adjusted(12, scrolled ? 0 : 6, -12, scrolled ? 0 : -6);
    if (drawn.left() < content.left() - 0.5 || drawn.right() > content.right() + 0.5 ||
        (!scrolled && (drawn.top() < content.top() - 0.5 || drawn.bottom() > content.bottom() + 0.5)))
        return "on or over the frame's edge";
    if (text->property("truncated").toBool() && text->property("elide").toInt() == 0) return "clipped";
    // Contrast is asked of every text a user reads, button labels and placeholders included; not of
    // disabled texts, icon glyphs or a logo's single letter.
    const QFont font = text->property("font").value<QFont>();
    if (!enabled || text->property("text").toString().trimmed().size() < 2 ||
        font.family() == ComponentTheme::instance()->iconFontFamily())
        return "";
    // Large means at least 24 pixels high, or at least 19 when it is bold; such a text is readable
    // with less contrast.
    const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.weight() >= QFont::Bold);
    const double contrast = colourContrast(text, frame);
    // A large text may go down to 3:1, any other to 4.5:1. The measured value is part of the
    // message.
    if (contrast < (large ? 3.0 : 4.5)) return "contrast " + std::to_string(contrast);
    return "";
}

// Each dialog a new user meets, at 700 and 1440 wide, light and dark: every text it shows lies
// inside its frame with room to spare (never on its edge or cut off) and is drawn with a contrast
// of at least 4.5:1 (3:1 for large text) against what lies under it.
// One test a dialog, so that each stays short and they run side by side.
class AppMainShellDialog : public AppMainShell, public ::testing::WithParamInterface<std::string> {};

// Runs one dialog through four looks, two widths by two themes, and gathers the faults of all its
// texts before it judges, so that one run names them all.
TEST_P(AppMainShellDialog, TextsStayInsideTheirFrameAndAreReadable) {
    struct Case {
        std::string name;
        const char *popup;
        std::function<void(QQuickItem *, int)> open;
    };
    // Made inside the test and picked by name, as the functions need the fixture and can't be
    // given as test parameters.
    std::vector<Case> cases = {
        {"search", "searchOverlay",
         [this](QQuickItem *, int width) {
             // The search is opened by the button that the width at hand shows: the rail's from
             // 768 on, the bottom bar's below.
             if (width >= 768) QMetaObject::invokeMethod(findInWindow("railSearch"), "clicked");
             else QMetaObject::invokeMethod(findInWindow("mobileNav_-1"), "activate");
         }},
        {"session_controls", "sessionStopSheet",
         [this](QQuickItem *, int) {
             session_->setState(true, false, 0);
             settle();
             session_->showStopDialog();
         }},
        {"start_sheet", "startSessionSheet", [this](QQuickItem *, int) { emit dashboard_->startSheetRequested(); }},
    };
    const auto openFromSettings = [this](int category, const char *dialog) {
        // Returns the step for a dialog that lies in a settings category. Category and name are
        // copied into it, since it runs after this function has returned.
        return [this, category, dialog](QQuickItem *page, int) {
            openSettingsDialog(page, category);
            for (int i = 0; i < 4; ++i) settle();
            // When the dialog is not there nothing is opened, and the wait for it below fails.
            QObject *d = window_->findChild<QObject *>(dialog);
            if (d) QMetaObject::invokeMethod(d, "open");
        };
    };
    cases.push_back({"clear_all_terms", "clearVocabularyDialog", openFromSettings(4, "clearVocabularyDialog")});
    cases.push_back({"delete_account", "deleteAccountDialog", openFromSettings(1, "deleteAccountDialog")});
    // Nine categories, each opened by itself as a case of its own.
    for (const int category : {0, 1, 2, 3, 4, 5, 6, 7, 8})
        cases.push_back({"settings_" + std::to_string(category), "unifiedSettingsDialog",
                         [category](QQuickItem *page, int) { openSettingsDialog(page, category); }});
    // A name from the list of parameters that has no case stops the test, so the two lists have to
    // be kept the same.
    const auto found = std::find_if(cases.begin(), cases.end(), [](const Case &c) { return c.name == GetParam(); });
    ASSERT_NE(found, cases.end()) << GetParam();
    const Case &c = *found;
    for (const int width : {700, 1440})
        for (const bool dark : {false, true}) {
            const std::string where = c.name + " at " + std::to_string(width) + (dark ? " dark" : " light");
            SCOPED_TRACE(where);
            rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
            QQuickItem *dashboard = show("AdaptiveDashboard.qml", width);
            ASSERT_TRUE(dashboard);
            // Higher than the 800 of show(), with window and page changed together.
            window_->resize(width, 900);
            dashboard->setHeight(900);
            c.open(dashboard, width);
            QObject *popup = nullptr;
            ASSERT_TRUE(rozi::test::spinUntil([&] {
                settle();
                // A dialog may hang under the page or, when it belongs to another dialog's
                // content, elsewhere in the window, so both are searched.
                popup = dashboard->findChild<QObject *>(c.popup);
                if (!popup) popup = window_->findChild<QObject *>(c.popup);
                return popup && popup->property("opened").toBool();
            }));
            for (int i = 0; i < 4; ++i) settle();
            QQuickItem *frame = popupItemOf(popup);
            ASSERT_TRUE(frame);
            // Layouts settle over a few polish passes as wrapped texts find their heights.
            for (int i = 0; i < 3; ++i) rozi::test::settleLayout(window_.get());
            std::vector<QQuickItem *> texts;
            shownTexts(frame, 1, &texts);
            // Guards against passing because no text was found at all.
            EXPECT_FALSE(texts.empty());
            QStringList faults;
            for (QQuickItem *text : texts) {
                const std::string fault = textFault(text, frame);
                if (!fault.empty())
                    faults << QStringLiteral("\"%1\" (%2): %3")
                                  .arg(text->property("text").toString().left(40), text->objectName(), QString::fromStdString(fault));
            }
            EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
            window_.reset();
            settle();
        }
    // Ends in light, after the last look was a dark one.
    rozi::test::runTask(theme_->updateThemeMode(ThemeMode::Light));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The names choose the cases within the test and serve as the tests' names, so they hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachDialog, AppMainShellDialog,
                         ::testing::Values("search", "session_controls", "start_sheet", "clear_all_terms",
                                           "delete_account", "settings_0", "settings_1", "settings_2", "settings_3",
                                           "settings_4", "settings_5", "settings_6", "settings_7", "settings_8"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// The start sheet's frame, at most 480 wide, stands in the middle of its surface (the bottom sheet
// of a narrow window is wider than it), and only desktop layouts give it a close button: the bottom
// sheet closes by its handle or Cancel, and a greyed button there would do nothing.
TEST_F(AppMainShell, TheStartSheetsFrameIsCentredAndHasACloseButtonOnlyOnDesktop) {
    struct Case {
        const char *name;
        int width;
        bool closeButton;
    };
    // 900 is wide enough to leave the narrow frame but is no desktop layout yet, so it still has
    // the sheet without a close button.
    const Case cases[] = {{"bottom_sheet", 700, false}, {"wide_sheet", 900, false}, {"desktop_dialog", 1280, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *dashboard = show("AdaptiveDashboard.qml", c.width);
        ASSERT_TRUE(dashboard);
        emit dashboard_->startSheetRequested();
        QObject *sheet = nullptr;
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            settle();
            sheet = dashboard->findChild<QObject *>("startSessionSheet");
            return sheet && sheet->property("opened").toBool();
        }));
        rozi::test::settleLayout(window_.get());
        QQuickItem *surface = popupItemOf(sheet);
        ASSERT_TRUE(surface);
        QQuickItem *frame = nullptr;
        // Several dialogs are built on the same frame and share its object name, so the right one
        // is told by its headline.
        for (QQuickItem *modal : sheet->findChildren<QQuickItem *>("roziModal"))
            if (modal->property("headline").toString() == "Start Rozi Session") frame = modal;
        ASSERT_TRUE(frame);
        EXPECT_LE(frame->width(), 480);
        // Both middles are taken in scene coordinates, as the surface may itself be set off in the
        // window.
        const double surfaceMiddle = surface->mapToScene(QPointF(surface->width() / 2, 0)).x();
        const double frameMiddle = frame->mapToScene(QPointF(frame->width() / 2, 0)).x();
        EXPECT_NEAR(frameMiddle, surfaceMiddle, 1) << "frame " << frame->width() << " wide on a surface " << surface->width() << " wide";
        QQuickItem *close = frame->findChild<QQuickItem *>("roziModalClose");
        ASSERT_TRUE(close);
        // The button is there in each layout; only its visibility changes.
        EXPECT_EQ(close->isVisible(), c.closeButton);
        if (c.closeButton) {
            EXPECT_TRUE(close->isEnabled());
            // Where the button shows it also has to work, and the controller has to know that the
            // sheet is closed.
            QMetaObject::invokeMethod(close, "clicked");
            settle();
            EXPECT_FALSE(AppShell::instance()->startSheet()->isOpen());
        }
        window_.reset();
        settle();
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// A dropdown's floating label interrupts the field's outline on the colour the field lies on: in
// the start sheet, light and dark, dialog and bottom sheet, its backing is the sheet's own surface,
// never a box of the page's colour.
TEST_F(AppMainShell, FloatingDropdownLabelsSitOnTheColourUnderTheField) {
    // The bottom sheet and the dialog have different surfaces, and each has two themes, so all
    // four are compared.
    for (const int width : {700, 1440})
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
            rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
            QQuickItem *dashboard = show("AdaptiveDashboard.qml", width);
            ASSERT_TRUE(dashboard);
            emit dashboard_->startSheetRequested();
            QObject *sheet = nullptr;
            ASSERT_TRUE(rozi::test::spinUntil([&] {
                settle();
                sheet = dashboard->findChild<QObject *>("startSessionSheet");
                return sheet && sheet->property("opened").toBool();
            }));
            QQuickItem *surface = popupItemOf(sheet);
            ASSERT_TRUE(surface);
            int labels = 0;
            // The backing is a child of its label. Labels that do not float at the moment are
            // passed over, for their backing is not seen.
            for (QQuickItem *backing : sheet->findChildren<QQuickItem *>("customDropdownLabelBacking")) {
                QQuickItem *label = backing->parentItem();
                if (!label || !label->isVisible()) continue;
                ++labels;
                // Compared with the alpha included: a backing that is half transparent would let
                // the outline shine through and must not count as equal.
                EXPECT_EQ(backing->property("color").value<QColor>().name(QColor::HexArgb).toStdString(),
                          backgroundUnder(label, surface).name(QColor::HexArgb).toStdString())
                    << "under the label \"" << label->property("text").toString().toStdString() << "\"";
            }
            // Without this the test would pass on a sheet in which no label was found.
            EXPECT_GT(labels, 0) << "the sheet shows no labelled dropdown";
            window_.reset();
            settle();
        }
    rozi::test::runTask(theme_->updateThemeMode(ThemeMode::Light));
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// This build has no tutorial video: Help lists the help centre first and no tutorial entry, and the
// help centre's row still opens.
TEST_F(AppMainShell, HelpOffersNoTutorialWithoutItsVideo) {
    QQuickItem *dashboard = show("AdaptiveDashboard.qml", 1280);
    ASSERT_TRUE(dashboard);
    // Category 8 is Help, the last of the categories.
    openSettingsDialog(dashboard, 8);
    for (int i = 0; i < 4; ++i) settle();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return findInWindow("helpCenterRow") && findInWindow("helpCenterRow")->isVisible(); }));
    // Not there at all, rather than there and hidden.
    EXPECT_FALSE(findInWindow("watchTutorialRow"));
    // Opening Help must not bring up a player or a notice by itself; the settings dialog is the
    // one popup that may be visible.
    for (QObject *popup : window_->findChildren<QObject *>())
        if (popup->inherits("QQuickPopup") && popup->objectName() != QLatin1String("unifiedSettingsDialog"))
            EXPECT_FALSE(popup->property("visible").toBool()) << popup->objectName().toStdString();
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}


// The Sessions screen's controller as the top bars see it.
std::unique_ptr<QObject> sessionsScreenTwin(QQmlEngine &engine) {
    // A small QML object with the two properties and the two methods the bars use. It notes its
    // calls in a text such as "enter()exit", so a test reads both which were made and in which
    // order.
    QQmlComponent twin(&engine);
    twin.setData(R"qml(import QtQuick
QtObject {
    property bool isMultiSelectMode: false
    property var selectedSessionIds: []
    property string calls: ""
    function enterMultiSelect(id) { calls += "enter(" + id + ")"; isMultiSelectMode = true }
    function exitMultiSelect() { calls += "exit"; isMultiSelectMode = false; selectedSessionIds = [] }
})qml", QUrl());
    // The object belongs to the caller. It was made by the engine and has to go before it, and
    // after the bar that reads it.
    return std::unique_ptr<QObject>(twin.create());
}

// The counts the sessions top bars read, set by a test, which tells the bar through `changed`.
class TopBarCounts final : public SessionsTopBarSource {
public:
    // What the cloud says: no value while it is not known, and 0 when it has counted none. The
    // badge writes the two differently.
    std::optional<qint64> total;
    // How many sessions the list on this device holds.
    int listed = 0;
    // Empty until the bar has called watch(); tests assert it before they call it.
    std::function<void()> changed;
    std::optional<qint64> totalSessionCount() const override { return total; }
    int filteredLoadedCount() const override { return listed; }
    // With this answer the listed sessions may be only a part, which is why an unknown total is
    // shown with a plus sign.
    bool holdsWholeHistory() const override { return false; }
    bool sessionPaused() const override { return false; }
    // Keeps the callback and gives no connections back, as nothing is connected: the test calls
    // the function itself.
    std::vector<QMetaObject::Connection> watch(QObject *, std::function<void()> onChange) override {
        changed = std::move(onChange);
        return {};
    }
    QMetaObject::Connection watchFilter(QObject *, std::function<void()>) override { return QMetaObject::Connection(); }
};

// The top bars read `source` while it is in scope.
struct TopBarSourceScope {
    // Installing and taking back are bound to a scope, so the process-wide source is cleared even
    // when an ASSERT leaves the test early.
    explicit TopBarSourceScope(std::shared_ptr<SessionsTopBarSource> source) { SessionsTopBarModel::setAppSource(std::move(source)); }
    ~TopBarSourceScope() { SessionsTopBarModel::setAppSource(nullptr); }
};

// The title's badge follows the store: a session just stored shows at once though the cloud's
// total (counted before it was uploaded) still says none.
TEST_F(AppMainShell, SessionsTopBarCountFollowsAStoredSession) {
    auto *layout = registry().put(std::make_unique<LayoutService>(), ServiceRegistry::Kind::Permanent);
    // The QML side asks this shared service for the kind of layout, so a bar loaded alone gets the
    // width it is meant for.
    RoziLayout::setSharedService(layout);
    // The service is told the width by hand, since no window reports to it here.
    layout->init(700);
    layout->checkScreenSize(700);
    std::unique_ptr<QObject> screen = sessionsScreenTwin(engine_);
    ASSERT_TRUE(screen);
    auto source = std::make_shared<TopBarCounts>();
    // The cloud has answered and counted none, so the badge starts with a plain "0".
    source->total = 0;
    const TopBarSourceScope installed(source);
    // The bar is given its screen before the first frame, so its bindings do not run against a
    // missing one and warn.
    QQuickItem *bar = show("SessionsTopBar.qml", 700, [&] {
        findInWindow("sessionsTopBar")->setProperty("screen", QVariant::fromValue(screen.get()));
    });
    ASSERT_TRUE(bar);
    settle();
    // Looks the badge's text up at each call and gives a null text while there is no badge.
    auto badgeText = [&] {
        QQuickItem *badge = findInWindow("sessionsTopBarCount");
        QQuickItem *text = badge ? badge->findChild<QQuickItem *>("countBadgeText") : nullptr;
        return text ? text->property("text").toString() : QString();
    };
    EXPECT_EQ(badgeText(), "0");
    ASSERT_TRUE(source->changed);
    // Listed 1 against a total of 0: the badge has to take the greater one.
    source->listed = 1;  // stored; the cloud has not counted it yet
    source->changed();
    settle();
    EXPECT_EQ(badgeText(), "1");
    // Now the total of 2 is greater than the 1 that is listed, and it is the total that shows.
    source->total = 2;  // the cloud counts it and one more the list has not loaded
    source->changed();
    settle();
    EXPECT_EQ(badgeText(), "2");
}

// The badge of either bar takes the width of its text as the count settles: "0+" while the cloud's
// total is unknown, then "0", in a badge no wider than the "0" needs.
TEST_F(AppMainShell, SessionsTopBarCountBadgeNarrowsWithItsText) {
    struct Case {
        const char *file, *bar, *badge;
        int width;
    };
    auto *layout = registry().put(std::make_unique<LayoutService>(), ServiceRegistry::Kind::Permanent);
    RoziLayout::setSharedService(layout);
    // The two bars belong to different layouts and so are each shown at a width of their own, with
    // names of their own for the bar and its badge.
    for (const Case c : {Case{"SessionsTopBar.qml", "sessionsTopBar", "sessionsTopBarCount", 1280},
                         Case{"SessionsSplitTopBar.qml", "sessionsSplitTopBar", "sessionsSplitTopBarCount", 1600}}) {
        SCOPED_TRACE(c.file);
        layout->init(c.width);
        layout->checkScreenSize(c.width);
        std::unique_ptr<QObject> screen = sessionsScreenTwin(engine_);
        ASSERT_TRUE(screen);
        // Nothing is set in it: the total is unknown and no session is listed, which reads "0+".
        auto source = std::make_shared<TopBarCounts>();
        const TopBarSourceScope installed(source);
        QQuickItem *bar = show(c.file, c.width, [&] {
            findInWindow(c.bar)->setProperty("screen", QVariant::fromValue(screen.get()));
        });
        ASSERT_TRUE(bar);
        settle();
        QQuickItem *badge = findInWindow(c.badge);
        ASSERT_TRUE(badge);
        QQuickItem *text = badge->findChild<QQuickItem *>("countBadgeText");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("text").toString(), "0+");
        // The width with two characters, kept to compare with that of one.
        const double wide = badge->width();
        ASSERT_TRUE(source->changed);
        source->total = 0;
        source->changed();
        settle();
        EXPECT_EQ(text->property("text").toString(), "0");
        EXPECT_LT(badge->width(), wide);
        // The badge is exactly as wide as its text asks for, so no width is left over from the
        // longer text.
        EXPECT_DOUBLE_EQ(badge->width(), badge->implicitWidth());
        window_.reset();  // before the screen it shows goes
    }
}

// Below 768 pixels the list layout's bar keeps the title, the count, the filter and the session
// actions menu; from 768 on it shows the buttons; in multi-select mode the selection bar, whose
// "Cancel" leaves the mode through the screen.
TEST_F(AppMainShell, SessionsTopBarFollowsTheLayoutTypeAndTheSelection) {
    auto *layout = registry().put(std::make_unique<LayoutService>(), ServiceRegistry::Kind::Permanent);
    RoziLayout::setSharedService(layout);
    layout->init(700);
    layout->checkScreenSize(700);
    std::unique_ptr<QObject> screen = sessionsScreenTwin(engine_);
    ASSERT_TRUE(screen);
    // No sessions and no pause; the filter's changes are the test's to send.
    class FilterOnlySource final : public SessionsTopBarSource {
    public:
        // Writes the bar's callback into a variable of the test, which is only borrowed and has to
        // outlive this source.
        explicit FilterOnlySource(std::function<void()> &filterChanged) : filterChanged_(filterChanged) {}
        std::optional<qint64> totalSessionCount() const override { return std::nullopt; }
        int filteredLoadedCount() const override { return 0; }
        bool holdsWholeHistory() const override { return false; }
        bool sessionPaused() const override { return false; }
        // Counts and pause do not change in this test, so there is nothing to watch.
        std::vector<QMetaObject::Connection> watch(QObject *, std::function<void()>) override { return {}; }
        QMetaObject::Connection watchFilter(QObject *, std::function<void()> onChange) override {
            filterChanged_ = std::move(onChange);
            return QMetaObject::Connection();
        }

    private:
        std::function<void()> &filterChanged_;
    };
    // Declared before the source is installed, because the source holds a reference to it.
    std::function<void()> filterChanged;
    SessionsTopBarModel::setAppSource(std::make_shared<FilterOnlySource>(filterChanged));
    // Takes the source back at the end of the test, on whichever way it is left.
    struct Uninstall {
        ~Uninstall() { SessionsTopBarModel::setAppSource(nullptr); }
    } uninstall;
    QQuickItem *bar = show("SessionsTopBar.qml", 700, [&] {
        findInWindow("sessionsTopBar")->setProperty("screen", QVariant::fromValue(screen.get()));
    });
    ASSERT_TRUE(bar);
    settle();
    // A missing item counts as not shown, so a part of the bar may be hidden or not made at all.
    auto shown = [&](const char *name) {
        QQuickItem *item = findInWindow(name);
        return item && item->isVisible();
    };
    EXPECT_TRUE(shown("sessionsTopBarTitle"));
    EXPECT_TRUE(shown("sessionsTopBarCount"));
    EXPECT_TRUE(shown("sessionFilterButton"));
    EXPECT_TRUE(shown("session-actions-overflow-menu"));
    EXPECT_FALSE(shown("sessionsTopBarButtons"));

    // The session actions menu: its import entries ask the main window for the media import, its
    // transcript entry opens the transcript import here.
    QSignalSpy mediaImports(bar, SIGNAL(mediaImportRequested(QString)));
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "session-actions-overflow-menu"));
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionAction_import_audio"));
    // The import of a file is not done by the bar; it only passes the request on, with the name of
    // the entry.
    ASSERT_EQ(mediaImports.count(), 1);
    EXPECT_EQ(mediaImports.at(0).at(0).toString(), "import_audio");
    EXPECT_FALSE(rozi::test::findItem(window_.get(), "sessionAction_clear_pause")) << "no session is paused";
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "session-actions-overflow-menu"));
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionAction_import_transcript"));
    EXPECT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "transcriptImportCancel"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    // Still the one request from before: the transcript import is opened here and not handed to
    // the main window.
    EXPECT_EQ(mediaImports.count(), 1);

    // The kind of layout and the real width are changed together, as they would be when a window
    // is drawn wider. 768 is the first width with the buttons.
    layout->checkScreenSize(768);
    resize(bar, 768);
    EXPECT_TRUE(shown("sessionsTopBarButtons"));
    EXPECT_TRUE(shown("sessionsTopBarMerge"));
    EXPECT_TRUE(shown("sessionsTopBarImport"));
    EXPECT_FALSE(shown("session-actions-overflow-menu"));

    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionsTopBarSelect"));
    // The mode is entered with an empty id, so no session is ticked at first. A call without an
    // argument would read "enter(undefined)".
    EXPECT_EQ(screen->property("calls").toString(), "enter()");
    // The ticks belong to the screen and not to the bar, so they are set there and the bar has to
    // follow.
    screen->setProperty("selectedSessionIds", QStringList{"a", "b"});
    settle();
    EXPECT_TRUE(shown("sessionsTopBarSelectionRow"));
    EXPECT_FALSE(shown("sessionsTopBarRow"));
    EXPECT_EQ(findInWindow("sessionsTopBarSelectedCount")->property("text").toString(), "2 selected");
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionsTopBarCancel"));
    EXPECT_EQ(screen->property("calls").toString(), "enter()exit");
    // The twin has left the mode, and the bar shows its usual row again without being told by the
    // test.
    EXPECT_TRUE(shown("sessionsTopBarRow"));
    // A new filter while selecting leaves multi-select mode; outside it nothing happens.
    ASSERT_TRUE(filterChanged);
    // Outside the mode there is nothing to leave, so the list of calls stays as it was.
    filterChanged();
    EXPECT_EQ(screen->property("calls").toString(), "enter()exit");
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionsTopBarSelect"));
    filterChanged();
    settle();
    // The second entry and its exit were added, and the exit came from the filter alone.
    EXPECT_EQ(screen->property("calls").toString(), "enter()exitenter()exit");
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The split layout's selection bar: the bulk delete waits for a ticked session, "Select All" and
// "Cancel" do not.
TEST_F(AppMainShell, SessionsSplitTopBarBulkButtonsWaitForATickedSession) {
    auto *layout = registry().put(std::make_unique<LayoutService>(), ServiceRegistry::Kind::Permanent);
    RoziLayout::setSharedService(layout);
    layout->init(1600);
    layout->checkScreenSize(1600);
    std::unique_ptr<QObject> screen = sessionsScreenTwin(engine_);
    ASSERT_TRUE(screen);
    // The mode is on before the bar is made, so it opens with its selection row.
    screen->setProperty("isMultiSelectMode", true);
    QQuickItem *bar = show("SessionsSplitTopBar.qml", 1600, [&] {
        findInWindow("sessionsSplitTopBar")->setProperty("screen", QVariant::fromValue(screen.get()));
    });
    ASSERT_TRUE(bar);
    // Whether a button reacts is read from its "interactive" property; the delete button stays
    // visible while it waits.
    auto interactive = [&](const char *name) { return findInWindow(name)->property("interactive").toBool(); };
    ASSERT_TRUE(findInWindow("sessionsSplitTopBarSelectionRow")->isVisible());
    ASSERT_TRUE(findInWindow("bulkToolbarDeleteButton"));
    EXPECT_TRUE(findInWindow("bulkToolbarDeleteButton")->isVisible());
    EXPECT_FALSE(interactive("bulkToolbarDeleteButton"));
    EXPECT_TRUE(interactive("sessionsSplitTopBarSelectAll"));
    EXPECT_TRUE(interactive("sessionsSplitTopBarCancel"));
    // One ticked session is enough for the delete button.
    screen->setProperty("selectedSessionIds", QStringList{"a"});
    settle();
    EXPECT_TRUE(interactive("bulkToolbarDeleteButton"));
    EXPECT_EQ(findInWindow("sessionsSplitTopBarSelectedCount")->property("text").toString(), "1 selected");
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "sessionsSplitTopBarCancel"));
    EXPECT_EQ(screen->property("calls").toString(), "exit");
    EXPECT_TRUE(findInWindow("sessionsSplitTopBarRow")->isVisible());
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The transcript import dialog's button stays off for white space and comes on with the first
// visible character; "Cancel" imports nothing and leaves the selected context alone, the import
// button hands the context choice on.
TEST_F(AppMainShell, TranscriptImportButtonWaitsForAVisibleCharacter) {
    // The dialog is loaded by itself and started twice: the first time it is cancelled, the second
    // time a transcript goes through.
    auto *layout = registry().put(std::make_unique<LayoutService>(), ServiceRegistry::Kind::Permanent);
    RoziLayout::setSharedService(layout);
    layout->init(1280);
    layout->checkScreenSize(1280);
    // Receives the id of each context the dialog makes active. It has to stay empty until an
    // import is confirmed.
    QStringList activated;
    rozi::test::TranscriptImportTwin environment;
    // The context that is selected before the dialog opens, and which the import is expected to
    // hand on.
    environment.selectedContextId = [] { return QStringLiteral("ctx-1"); };
    environment.setActiveContext = [&](QString id) { activated << id; };
    // The sources are process-wide; Uninstall below takes them back.
    TranscriptImportDialogState::setAppSources(environment);
    struct Uninstall {
        ~Uninstall() { TranscriptImportDialogState::setAppSources(nullptr); }
    } uninstall;
    QQuickItem *host = show("TranscriptImportDialog.qml", 1280);
    ASSERT_TRUE(host);
    // The file's root is the host of the dialog, and its function opens it.
    QMetaObject::invokeMethod(host, "start");
    settle();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    QQuickItem *field = rozi::test::findItem(window_.get(), "transcriptImportField");
    QQuickItem *confirm = rozi::test::findItem(window_.get(), "transcriptImportConfirm");
    ASSERT_TRUE(field && confirm);
    EXPECT_FALSE(confirm->isEnabled());
    // Blanks, a line break and a tab: the field is not empty, yet there is nothing to import.
    field->setProperty("text", QStringLiteral("  \n\t "));
    settle();
    EXPECT_FALSE(confirm->isEnabled());
    // A single letter after the white space is enough.
    field->setProperty("text", QStringLiteral("  \n x"));
    settle();
    EXPECT_TRUE(confirm->isEnabled());

    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "transcriptImportCancel"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    // One more turn, so that a choice handed on late would be in the list when it is checked.
    settle();
    EXPECT_TRUE(activated.isEmpty()) << "a cancelled dialog leaves the selected context";

    QMetaObject::invokeMethod(host, "start");
    settle();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return rozi::test::itemShown(window_.get(), "transcriptImportField"); }));
    EXPECT_TRUE(rozi::test::findItem(window_.get(), "transcriptImportField")->property("text").toString().isEmpty())
        << "each opening starts with an empty field";
    rozi::test::findItem(window_.get(), "transcriptImportField")->setProperty("text", QStringLiteral("Speaker 1: hi"));
    settle();
    ASSERT_TRUE(rozi::test::clickItem(window_.get(), "transcriptImportConfirm"));
    // The import runs after the dialog was confirmed, so the choice of the context is waited for.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated, QStringList{"ctx-1"});
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

// The screens' colours and font follow the theme: a binding that read them reads the new theme's
// after a change, and the old one's again after the change back.
TEST_F(AppMainShell, PaletteBindingsFollowTheTheme) {
    // Three bindings without any window or item, so the test is about the palette's signals alone:
    // if a change were not told, the bindings would keep their first values.
    QQmlComponent component(&engine_);
    component.setData(R"(
        import QtQuick
        import Rozi
        QtObject {
            property color background: AppFrame.palette.background
            property color text: AppFrame.palette.roziTextColor
            property string font: AppFrame.palette.fontFamily
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // Dark, light and dark again: the third step shows that the bindings follow more than one
    // change.
    for (bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        rozi::test::runTask(theme_->updateThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light));
        // The expected values come from the theme's own tables, so a changed colour there needs no
        // change here.
        const AppThemeData &t = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
        EXPECT_EQ(object->property("background").value<QColor>(), QColor::fromRgba(t.scheme.background));
        EXPECT_EQ(object->property("text").value<QColor>(),
                  QColor::fromRgba(*RoziThemeColors::tokenByName(QStringLiteral("roziTextColor"), dark)));
        EXPECT_EQ(object->property("font").toString(), QString::fromLatin1(t.fontFamily));
    }
    EXPECT_TRUE(qmlWarnings().isEmpty()) << qmlWarnings().join("\n").toStdString();
}

}  // namespace
