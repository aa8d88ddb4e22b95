/*
 * Gives QML one object through which to reach the current controllers, the sign-in state and the
 * dialogs of the main window. bind() runs at construction and whenever the service host reports a
 * change; it swaps the held pointers, rebuilds the session details sources and chat page when a
 * service they depend on differs, and tries to attach to authentication. Sign-in work runs from
 * start() for a user who is already signed in, and from the authentication handler for one who
 * signs in later. The controllers are held in guarded pointers because the registry, not the
 * shell, decides how long they live.
 */
#include "shell/app_shell.h"

#include "shell/session_details_wiring.h"
#include "shell/session_webhook_export.h"

#include "features/settings/picker_visibility_dialog.h"
#include "features/live_session/start_sheet_controller.h"
#include "ui/theme/layout_service.h"
#include "shell/desktop_drop.h"
#include "shell/later_launch_files.h"
#include "shell/meeting_types_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/start_sheet_wiring.h"
#include "shell/dev_sign_in.h"
#include "shell/shell_services.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_action_router.h"
#include "core/session/session_start_progress.h"
#include "features/accounts/authentication_repository.h"
#include "shell/dashboard_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"
#include "features/chat/conversation_history_controller.h"
#include "features/session_details/session_chat_view_model.h"
#include "features/session_details/session_details_sources.h"
#include "features/sessions/transcript_screen.h"
#include "features/sessions/session_context_controller.h"
#include "features/settings/picker_visibility_service.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/live_session/session_controller.h"
#include "shell/sidebar_controller.h"
#include "core/config/settings.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/task_helpers.h"

#include <QJSEngine>

#include <algorithm>

namespace {
AppShell *g_shell = nullptr;
}

AppShell::AppShell(QObject *parent)
    : QObject(parent), drop_(new DesktopDropController(this)), startSheet_(new StartSheetController(start_sheet_wiring::appPorts(), this)),
      pickerDialogs_(new PickerVisibilityDialogs(settings_wiring::pickerDialogNeighbours(dashboard_), this)) {
    // Set before the rest of the construction, so code reached from here can already find the
    // shell through instance().
    g_shell = this;
    // Files a later launch hands over take the same way in as a file dropped on the window.
    laterLaunches_ = new LaterLaunchFiles([this](const QStringList &paths) { drop_->dropPaths(paths); }, this);
    fireAndForget(laterLaunches_->start(), QStringLiteral("[LaunchFiles] Later launches cannot hand over files"),
                  FailureLogLevel::Warning);
    connect(&ShellServicesHost::app(), &ShellServicesHost::changed, this, &AppShell::bind);
    // The signal reports only later changes, so services registered before this point are picked
    // up by a direct call.
    bind();
}

AppShell::~AppShell() {
    if (g_shell == this) g_shell = nullptr;
}

AppShell *AppShell::create(QQmlEngine *, QJSEngine *) {
    // A shell already constructed from C++ is reused, so QML and C++ share one object. One made
    // here has no parent, and the ownership set below keeps the engine from deleting it.
    if (!g_shell) g_shell = new AppShell(nullptr);
    QJSEngine::setObjectOwnership(g_shell, QJSEngine::CppOwnership);
    return g_shell;
}

AppShell *AppShell::instance() { return g_shell; }

void AppShell::bind() {
    const ShellServices &named = ShellServicesHost::app().services();
    DashboardController *dashboard = named.dashboard;
    SidebarController *sidebar = named.sidebar;
    SessionController *session = named.session;
    HighlightController *highlights = named.highlights;
    TranscriptScreen *transcriptScreen = named.transcriptScreen;
    // A missing sidebar does not count as a change: the one in use, perhaps the shell's own from
    // sidebar(), stays until a registered one replaces it. The other four follow the registry even
    // to null.
    if (dashboard != dashboard_ || (sidebar && sidebar != sidebar_) || session != session_ || highlights != highlights_ ||
        transcriptScreen != transcriptScreen_) {
        dashboard_ = dashboard;
        if (sidebar) sidebar_ = sidebar;
        session_ = session;
        highlights_ = highlights;
        transcriptScreen_ = transcriptScreen;
        // Emitted once, after the five pointers are stored, so a handler that reads several of
        // them does not see a mix of old and new services.
        emit servicesChanged();
    }
    // The details sources connect to these services when made: new services, new sources.
    SessionDetailsServices details;
    details.active = named.active;
    details.live = session;
    details.follower = named.follower;
    details.store = named.store;
    details.highlights = highlights;
    details.ai = named.ai;
    details.contexts = named.contexts;
    details.types = named.types;
    details.dashboard = dashboard;
    details.pickers = named.pickers;
    // Everything the sources or the chat page depend on, for comparison with the previous set. The
    // live chat is listed though it is not a field of the details, so that a new chat backend also
    // causes a rebuild. Guarded pointers read as null once their object is destroyed, so a new
    // service at a reused address is not mistaken for the old one.
    std::vector<QPointer<QObject>> services{details.active.data(),   details.live.data(),     details.follower.data(),
                                           details.store.data(),    details.highlights.data(), details.ai.data(),
                                           details.contexts.data(), details.types.data(),    details.dashboard.data(),
                                           details.pickers.data(),  named.liveChat.data()};
    if (!sessionDetailsSources_ || services != detailsSourceServices_) {
        detailsSourceServices_ = std::move(services);
        // Deferred deletion lets calls and bindings still using the old sources finish before they
        // go.
        if (sessionDetailsSources_) sessionDetailsSources_->deleteLater();
        auto *sources = session_details_wiring::createSources(details, this);
        sessionDetailsSources_ = sources;
        // The chat page lives and goes with the sources and their chat backend.
        SessionChatServices *chat = sources->chatServices();
        // Null when the sources have no chat backend, so QML must allow for a missing chat page.
        chatPage_ = chat ? new SessionChatViewModel(sources, chat, sources) : nullptr;
        emit sessionDetailsSourcesChanged();
    }
    // Tried again on each bind, because the Firebase app may not have existed on earlier calls.
    followAuth();
}

QObject *AppShell::sessionDetailsSourcesObject() const { return sessionDetailsSources_.data(); }

QObject *AppShell::webhookExportObject() const { return SessionWebhookExportHost::instance(); }

void AppShell::followAuth() {
    if (authFollowed_) return;
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) return;
    // Set only once the app exists: a call made too early can be repeated, while a second
    // connection, which would run the sign-in work twice, is prevented.
    authFollowed_ = true;
    connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, this, [this] {
        const bool now = signedIn();
        // The authentication signal can arrive without a change between signed in and signed out;
        // such repeats stop here.
        if (now == lastSignedIn_) return;
        lastSignedIn_ = now;
        emit signedInChanged();
        if (!now) SessionActionRouter::forgetWaitingReminder();
        if (now) afterSignIn();
    });
    // Only records the starting state. A user already signed in at this point triggers no signal;
    // start() handles that case.
    lastSignedIn_ = signedIn();
}

bool AppShell::signedIn() const {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    // No Firebase app counts as signed out.
    return app && !app->auth().currentUid().isEmpty();
}

DashboardController *AppShell::dashboard() const { return dashboard_.data(); }
QObject *AppShell::dashboardObject() const { return dashboard_.data(); }
QObject *AppShell::sessionObject() const { return session_.data(); }
QObject *AppShell::highlightsObject() const { return highlights_.data(); }
QObject *AppShell::transcriptScreenObject() const { return transcriptScreen_.data(); }
QObject *AppShell::dropObject() const { return drop_; }

QObject *AppShell::startSheetObject() const { return startSheet_; }

QObject *AppShell::pickerDialogsObject() const { return pickerDialogs_; }
QObject *AppShell::customSessionTypeDialogsObject() const { return &customSessionTypeDialogs(); }
QObject *AppShell::sidebarObject() { return sidebar(); }

SidebarController *AppShell::sidebar() {
    // Filled on first use, as QML may read the property before a bind has found a sidebar. A
    // sidebar made below is a child of the shell, and bind() switches to the registered one when
    // it appears.
    if (!sidebar_) sidebar_ = ShellServicesHost::app().services().sidebar;
    // A window shown before start-up made one keeps a sidebar of its own.
    if (!sidebar_) sidebar_ = new SidebarController(this);
    return sidebar_;
}

void AppShell::start() {
    // Comes before the started_ check, so a repeated call can still attach to authentication.
    followAuth();
    if (started_) return;
    started_ = true;
    // An existing session takes precedence: the development account is then not even looked up.
    if (signedIn()) {
        afterSignIn();
        return;
    }
    auto account = devAccountFromEnvironment();
    if (!account) return;
    // Nothing follows the sign-in here, because a successful one changes the authentication state
    // and the handler in followAuth() runs afterSignIn().
    fireAndForget(
        [account = *account]() -> QCoro::Task<void> {
            QCoro::Task<bool> signing = signInDevAccount(account);
            co_await std::move(signing);
        },
        QStringLiteral("[DevSignIn] The development sign-in failed"), FailureLogLevel::Warning);
}

// Without the account start-up (which owns this when registered): what the first-screen choice
// does for a signed-in user once the database is ready.
void AppShell::afterSignIn() {
    const ShellServices &named = ShellServicesHost::app().services();
    if (named.authentication) return;
    if (ActiveSessionController *guard = named.active) guard->onRegionalServiceReady();
    SessionStartProgress::instance().reportAbandonedFromPreviousLaunch();
    SessionActionRouter::onRegionalServiceReady();
    // The steps above need no dashboard and run regardless; those below are skipped without one.
    if (!dashboard_) return;
    dashboard_->onRegionalServiceReady();
    // The two loads are started without waiting for each other, and a failure in one is logged
    // without stopping the other.
    fireAndForget(dashboard_->loadCurrentMeetingLanguage(), QStringLiteral("Error loading current meeting language"),
                  FailureLogLevel::Warning);
    fireAndForget(dashboard_->checkForPausedSession(), QStringLiteral("Error checking for paused session"),
                  FailureLogLevel::Warning);
}

void AppShell::dashboardCompleted() {
    // Set before the signal, so a listener that connects too late can still learn of it from
    // dashboardWasShown().
    dashboardWasShown_ = true;
    if (dashboard_) dashboard_->dashboardShown();
    emit dashboardShown();
}

void AppShell::openSettings(int category) { emit settingsRequested(category); }

QObject *AppShell::settingsObject() const {
    Settings *settings = &Settings::instance();
    QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);  // lives for the whole process
    return settings;
}

QVariantList AppShell::meetingLanguages() const { return StartSheetController::meetingLanguageChoices(); }

int AppShell::categoryIndexFor(const QVariant &initial) {
    bool ok = false;
    const int index = initial.toInt(&ok);
    // Text that is not a number falls back to 0 like a missing value. A number is clamped instead:
    // 3 stays 3, 42 becomes 8 and -2 becomes 0.
    if (!initial.isValid() || initial.isNull() || !ok) return 0;
    return std::clamp(index, 0, 8);
}

// The title is gone after 44 pixels: an offset of 11 gives 0.25, 22 gives 0.5 and 60 gives 1. A
// negative offset, as when the list is pulled past its top, gives 0.
double AppShell::titleCollapseFor(double offset) { return std::clamp(offset / 44.0, 0.0, 1.0); }

// A width of zero or less, which an item has before it is laid out, is not passed to the layout
// lookup and counts as not desktop.
bool AppShell::isDesktopFrame(double width) const { return width > 0 && layoutTypeForWidth(width) != LayoutType::Mobile; }
