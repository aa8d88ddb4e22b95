/*
 * Connects the meeting prompts to the running App: it registers the application prompter and the
 * coordinator, extends the session action routing, and supplies texts, sign-in checks and session
 * state. registerDesktopMeetingPrompts also returns the overlay presenter, the type
 * registerMeetingEndPrompt takes for the end question. An accepted prompt goes to
 * SessionActionRouter, either directly or, when a paused session has to end first, by way of
 * handlePausedMeetingPromptAccept. Catalogue and sign-in lookups go through one replaceable
 * MeetingPromptEnvironment. Services are held as QPointers in the long-lived adapters, so a
 * destroyed one reads as absent.
 */
#include "shell/meeting_prompt_wiring.h"

#include "runtime/service_registry.h"
#include "features/live_session/session_controller.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "l10n/localization_manager.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/meeting_prompts/method_channel_desktop_meeting_activity_monitor.h"
#include "features/meeting_prompts/meeting_end_presenter.h"
#include "features/meeting_prompts/meeting_end_prompt_service.h"
#include "features/notifications/global_notification_service.h"
#include "features/live_session/session_action_router.h"
#include "crash_reports/crash_report_client.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/speech/engines/speech_engine_port.h"
#include "features/speech/engines/whisper_engine.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "runtime/preferences_store.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

using namespace std::chrono_literals;

namespace {

// The navigation has a current context once the application frame (with its toast overlay) exists;
// its catalogue follows the app locale.
std::optional<AppLocalizations> frameCatalogue() {
    // No overlay and no localization manager give the same empty result, which the text helpers
    // below turn into English wording.
    if (!ToastOverlay::current()) return std::nullopt;
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return std::nullopt;
}

bool cloudUserSignedIn() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app && app->auth().currentUser().has_value();
}

// The environment is built from defaults() on the first call, so it doesn't depend on the
// initialisation order of other statics. Returning a reference lets install and resetToDefaults
// change what later readers see.
MeetingPromptEnvironment &installedEnvironment() {
    static MeetingPromptEnvironment environment = MeetingPromptEnvironment::defaults();
    return environment;
}

std::optional<AppLocalizations> contextCatalogue() {
    const auto &read = MeetingPromptEnvironment::current().contextCatalogue;
    // An installed environment may leave this hook empty. Calling an empty std::function throws,
    // so an empty one is treated as having no catalogue.
    return read ? read() : std::nullopt;
}

AppLocalizations english() { return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}}); }

AppLocalizations contextOrEnglish() { return contextCatalogue().value_or(english()); }

// An empty optional compares unequal to a value, so a trigger without an app is not a browser.
bool isBrowser(const std::optional<DetectedMeetingApp> &app) { return app == DetectedMeetingApp::browser; }

// Starts a session through the router on a given controller. The trigger's event is passed twice,
// as the preview and inside the trigger itself, so both fields have to be filled from the same
// trigger.
QCoro::Task<void> startSession(SessionController *controller, PromptTrigger trigger) {
    SessionActionRouter::Request request;
    request.controller = controller;
    request.eventPreview = trigger.event;
    request.trigger = trigger;
    auto routing = SessionActionRouter::handle(SessionExternalAction::start, std::move(request));
    co_await std::move(routing);
}

// A reminder's event as the calendars have it now: the one the schedule names, else the next one.
QCoro::Task<std::optional<CalendarEventPreview>> freshReminderPreview(QPointer<GoogleCalendarAuth> calendar,
                                                                      std::optional<SessionActionRouter::EventRef> ref) {
    // With the calendar service gone there is nothing to ask, and the reminder goes on without an
    // event preview.
    if (!calendar) co_return std::nullopt;
    calendar::NextEventQuery query;
    query.fresh = true;
    // The connection id goes along with the event id, so the event is looked up within the
    // calendar connection it came from.
    if (ref) query.eventRef = CalendarPickIdentity{ref->connectionId, ref->eventId};
    QCoro::Task<std::optional<CalendarEventPreview>> fetching = calendar->fetchNextCalendarEventPreview(std::move(query));
    co_return co_await std::move(fetching);
}

// A plain function for the rollover, which takes it as a callback. It reads the same key as the
// pausedSessionId coroutine below, so the two have to change together.
std::optional<QString> storedPausedSessionId() {
    return PreferencesStore::instance().getString(QStringLiteral("paused_session_id"));
}

// The registered session controller as the paused-session rollover reads and drives it.
class SessionControllerRollover final : public RolloverSessionControl {
public:
    explicit SessionControllerRollover(SessionController *controller) : controller_(controller) { }
    RolloverSessionState state() const override {
        RolloverSessionState s;
        // With the controller gone the rollover gets a default-constructed state, with none of the
        // fields below filled in.
        if (!controller_) return s;
        s.active = controller_->isActive();
        s.paused = controller_->isPaused();
        s.initializing = controller_->isInitializing();
        s.resuming = controller_->isResuming();
        s.stopping = controller_->isStopping();
        s.currentSessionId = controller_->currentSessionId();
        return s;
    }
    QCoro::Task<void> stopSession(QString stopReason) override {
        QPointer<SessionController> controller = controller_;
        if (!controller) co_return;
        auto stopping = controller->stopSession(stopReason);
        co_await std::move(stopping);
    }
    QCoro::Task<void> startSession(PromptTrigger trigger) override {
        // The leading :: is needed: inside this class a plain startSession names this member,
        // which takes no controller, and hides the free function above.
        auto starting = ::startSession(controller_.data(), std::move(trigger));
        co_await std::move(starting);
    }

private:
    QPointer<SessionController> controller_;
};

// The live session as the meeting-end prompt reads it: the session controller, the local session
// settings, the session history's current row and the on-device engine's transcript.
class AppMeetingEndSession final : public MeetingEndSession {
public:
    explicit AppMeetingEndSession(const meeting_prompts::MeetingEndServices &services)
        : controller_(services.session), settings_(services.sessionSettings), history_(services.history),
          engine_(services.whisper) {
        // Changes in the session, the setting and the history row all arrive as one stateChanged
        // without details, so a listener has to read the state again. A rebinding of the speech
        // engine has its own signal. A missing service is simply not connected, and using this
        // object as the receiver ends the connections when it is destroyed.
        if (controller_) {
            connect(controller_, &SessionController::stateChanged, this, &MeetingEndSession::stateChanged);
            connect(controller_, &SessionController::speechEngineBindingChanged, this,
                    &MeetingEndSession::transcriptBindingChanged);
        }
        if (settings_)
            connect(settings_, &LocalSessionSettingsController::meetingEndPromptsEnabledChanged, this,
                    &MeetingEndSession::stateChanged);
        if (history_)
            connect(history_, &SessionHistoryController::currentSessionChanged, this, &MeetingEndSession::stateChanged);
    }
    std::optional<QString> activeSessionId() const override {
        // A session counts as active here only while it is running. One that is paused, or on its
        // way to a pause or stop, yields no id even though the controller may still hold one.
        if (!controller_ || !controller_->isActive() || controller_->isPaused() || controller_->isPauseOrStopInProgress())
            return std::nullopt;
        return controller_->currentSessionId();
    }
    std::optional<QDateTime> calendarEnd() const override {
        if (!controller_) return std::nullopt;
        const std::optional<CalendarSessionContext> context = controller_->currentCalendarContext();
        // A calendar context can exist and be switched off for the session; its end time is then
        // withheld as if there were no event.
        if (!context || !context->enabled) return std::nullopt;
        return context->eventEnd;
    }
    // Without the settings controller the prompts count as enabled; only a present controller can
    // turn them off.
    bool promptsEnabled() const override { return !settings_ || settings_->meetingEndPromptsEnabled(); }
    QCoro::Task<void> stopSession(QString stopReason) override {
        QPointer<SessionController> controller = controller_;
        if (!controller) co_return;
        auto stopping = controller->stopSession(stopReason);
        co_await std::move(stopping);
    }
    // Gives back an empty connection when there is no engine. Otherwise the connection is tied to
    // the caller's context object, so it ends with that object even if the caller never
    // disconnects.
    QMetaObject::Connection observeTranscript(QObject *context, std::function<void()> onChange) override {
        // The session's speech engine is the on-device one.
        if (!engine_) return {};
        return QObject::connect(engine_.data(), &SpeechEngine::transcriptPartsChanged, context, std::move(onChange));
    }

private:
    QPointer<SessionController> controller_;
    QPointer<LocalSessionSettingsController> settings_;
    QPointer<SessionHistoryController> history_;
    QPointer<WhisperEngine> engine_;
};

}  // namespace

// The hooks are functions and not values read now: the catalogue and the account are looked up
// when a prompt needs them, so defaults can be built before the application frame exists or anyone
// has signed in.
MeetingPromptEnvironment MeetingPromptEnvironment::defaults() {
    MeetingPromptEnvironment e;
    e.contextCatalogue = frameCatalogue;
    e.isSignedIn = cloudUserSignedIn;
    return e;
}
MeetingPromptEnvironment &MeetingPromptEnvironment::current() { return installedEnvironment(); }
// Replaces the whole set and merges nothing. A hook the caller leaves empty reads as no catalogue
// or as signed out, so start from defaults() to change just one of them.
void MeetingPromptEnvironment::install(MeetingPromptEnvironment environment) {
    installedEnvironment() = std::move(environment);
}
void MeetingPromptEnvironment::resetToDefaults() { installedEnvironment() = defaults(); }

namespace meeting_prompts {

// Declared ahead because PromptsRouting calls it, while the definition follows the class.
PlannedStartProvider &plannedStartProvider();

namespace {

// The session actions' routing with the meeting prompts: reminders reach the calendar prompter,
// the prompt carries the reminder's event when the calendars still have it as scheduled, and an
// external start whose event has a plan starts that plan; the rest as routed before.
class PromptsRouting final : public SessionActionRouter::Forwarding {
public:
    // The routing installed before is handed to Forwarding as the base, so this class overrides
    // just the three questions the prompts answer differently.
    PromptsRouting(std::shared_ptr<SessionActionRouter::Neighbours> base, CalendarMeetingPrompter *prompter, GoogleCalendarAuth &calendar)
        : Forwarding(std::move(base)), prompter_(prompter), calendar_(&calendar) {}
    std::function<void(PromptTrigger)> prompter() override {
        // The returned function holds its own QPointer and not this object, since it may be kept
        // after the routing is replaced. The prompter is therefore checked twice: now, to return
        // an empty function when it is already gone, and again when a trigger arrives.
        QPointer<CalendarMeetingPrompter> prompter = prompter_;
        if (!prompter) return {};
        return [prompter](PromptTrigger trigger) {
            if (prompter) prompter->handleExternalTrigger(std::move(trigger));
        };
    }
    QCoro::Task<std::optional<CalendarEventPreview>> fetchEventPreview(std::optional<SessionActionRouter::EventRef> reference) override {
        return freshReminderPreview(calendar_, std::move(reference));
    }
    std::function<QCoro::Task<void>()> plannedSessionStart(const SessionActionRouter::Request &request) override {
        // The provider is read at each start, so one set after the routing was installed still
        // takes effect. An empty provider gives an empty function, meaning no plan to start.
        const PlannedStartProvider &provider = plannedStartProvider();
        return provider ? provider(request.eventPreview, request.trigger) : std::function<QCoro::Task<void>()>();
    }

private:
    QPointer<CalendarMeetingPrompter> prompter_;
    QPointer<GoogleCalendarAuth> calendar_;
};

}  // namespace

PlannedStartProvider &plannedStartProvider() {
    // Holds an empty function until setPlannedStartProvider is called, which is why its user tests
    // it before calling.
    static PlannedStartProvider provider;
    return provider;
}

void setPlannedStartProvider(PlannedStartProvider provider) { plannedStartProvider() = std::move(provider); }


QString resolvedAcceptLabel() {
    // The catalogue is asked at each call, so a change of language shows in the next prompt. The
    // literal below covers the time before the frame exists.
    if (auto l10n = contextCatalogue()) return l10n->meetingStartPromptAccept();
    return QStringLiteral("Start session");
}

QString resolvedBody() {
    if (auto l10n = contextCatalogue()) return l10n->meetingStartPromptBody();
    return QStringLiteral("Want Rozi in this meeting?");
}

QString resolvedIgnoreLabel(DetectedMeetingApp app) {
    // This label and the menu label fall back to the English catalogue, not to a literal, because
    // the text may need the application's name filled in.
    const AppLocalizations l10n = contextOrEnglish();
    // Browsers are ignored as a group, so this wording takes no application name.
    if (app == DetectedMeetingApp::browser) return l10n.meetingPromptIgnoreBrowsers();
    return l10n.meetingPromptIgnoreApp(detectedMeetingAppDisplayName(app));
}

QString resolvedMenuLabel() { return contextOrEnglish().meetingPromptMenuLabel(); }

QString resolvedRolloverAcceptLabel() {
    if (auto l10n = contextCatalogue()) return l10n->meetingPausedRolloverAccept();
    return QStringLiteral("End previous and start new");
}

QString resolvedRolloverBody() {
    if (auto l10n = contextCatalogue()) return l10n->meetingPausedRolloverBody();
    return QStringLiteral("Your previous session is paused. End it and start a new one?");
}

QString resolvedTitle(const PromptTrigger &trigger) {
    // The browser wording is used only when no calendar event came with the trigger. A browser
    // meeting that matches an event keeps the trigger's own title.
    if (isBrowser(trigger.app) && !trigger.event) return contextOrEnglish().meetingBrowserPromptTitle();
    return trigger.title;
}

// Decides how long a prompt stays up before it closes by itself. Detected application activity
// gets a fixed 600 seconds, as the time left to a scheduled start is no guide there; other sources
// stay until five minutes after the start.
Clock::Duration macOsAutoDismissBuilder(const PromptTrigger &trigger) {
    if (trigger.sourceKind == MeetingPromptSourceKind::applicationActivity) return 600s;
    const QDateTime until = trigger.start.addSecs(5 * 60);
    // For a start at 10:00 the limit is 10:05. A prompt shown at 09:58 gets 420000 ms, or seven
    // minutes; one shown at 10:06 comes to -60000 ms, which is raised to zero below. The time
    // comes from the app's Clock, so replacing that clock moves the result too.
    const qint64 left = Clock::instance().now().msecsTo(until);
    return Clock::Duration(std::max<qint64>(left, 0));
}

// A paused session is not busy, which leaves room for the offer to end it and start a new one.
// Starting, resuming and stopping count as busy whatever the other flags say, so a session that is
// paused and already resuming is both paused and busy.
bool isSessionBusy(const SessionController *session) {
    if (!session) return false;
    return (session->isActive() && !session->isPaused()) || session->isInitializing() || session->isResuming() ||
           session->isStopping();
}

bool isSessionPaused(const SessionController *session) { return session && session->isPaused(); }

bool isSignedIn() {
    const auto &probe = MeetingPromptEnvironment::current().isSignedIn;
    // A missing probe reads as signed out, so accepting a prompt then starts nothing.
    return probe && probe();
}

// The read itself is immediate; it is a coroutine because the coordinator's neighbours interface
// expects a task.
QCoro::Task<std::optional<QString>> pausedSessionId() {
    co_return PreferencesStore::instance().getString(QStringLiteral("paused_session_id"));
}

// Handles the accept button when no paused session is in the way. The window comes forward first,
// so a signed-out user still ends up in the App although no session starts.
QCoro::Task<void> onAccept(PromptTrigger trigger) {
    co_await GlobalNotificationService::bringRoziToFront();
    // Checked after the await and not before, so a sign-out while the window was coming forward is
    // noticed.
    if (!isSignedIn()) {
        logger().i(QStringLiteral("Meeting prompt accept ignored: signed out"));
        co_return;
    }
    // Unlike startSession above, this request names no controller and leaves that field at its
    // default.
    SessionActionRouter::Request request;
    request.eventPreview = trigger.event;
    request.trigger = trigger;
    co_await SessionActionRouter::handle(SessionExternalAction::start, std::move(request));
}

QCoro::Task<void> onIgnoreApp(DetectedMeetingApp app) {
    // The choice is stored before the toast is awaited, so it already holds while the confirmation
    // is being shown. The id has to come from detectedMeetingAppId, because isAppIgnored looks the
    // application up by that same id.
    settings().updateMeetingActivityAppIgnored(detectedMeetingAppId(app), true);
    const AppLocalizations l10n = contextOrEnglish();
    const QString body = app == DetectedMeetingApp::browser
                             ? l10n.meetingPromptIgnoredBrowsersBody()
                             : l10n.meetingPromptIgnoredBody(detectedMeetingAppDisplayName(app));
    co_await GlobalNotificationService::showToast(l10n.meetingPromptIgnoredTitle(), body);
}

// Ends the paused session and starts the new one by way of the shared rollover. Controller,
// sign-in state and stored paused id are passed as functions, so each is read when the rollover
// asks and not when the button was pressed. The session id is the one the prompt was shown for,
// which can differ by then from the stored id.
QCoro::Task<void> onPausedRolloverAccept(QPointer<SessionController> session, PromptTrigger trigger, QString sessionId) {
    auto accepting = handlePausedMeetingPromptAccept(
        std::move(trigger), std::move(sessionId), [] { return GlobalNotificationService::bringRoziToFront(); },
        [session]() -> std::shared_ptr<RolloverSessionControl> {
            // The QPointer is tested when the rollover asks for its control; a controller
            // destroyed since the prompt appeared gives null and not an adapter around nothing.
            if (!session) return nullptr;
            return std::make_shared<SessionControllerRollover>(session.data());
        },
        [] { return isSignedIn(); }, storedPausedSessionId);
    co_await std::move(accepting);
}

namespace {

// The account, the live session and the answers' paths in the App.
class AppMeetingPromptNeighbours final : public MeetingPromptCoordinator::Neighbours {
public:
    explicit AppMeetingPromptNeighbours(QPointer<SessionController> live) : live_(std::move(live)) {}

    Clock::Duration autoDismissAfter(const PromptTrigger &trigger) override { return macOsAutoDismissBuilder(trigger); }
    // The meeting_prompts:: prefix matters in these forwards: an unqualified pausedSessionId() or
    // isSignedIn() would find the member itself and call it without end.
    QCoro::Task<std::optional<QString>> pausedSessionId() override { return meeting_prompts::pausedSessionId(); }
    bool isSignedIn() override { return meeting_prompts::isSignedIn(); }
    bool isSessionBusy() override { return meeting_prompts::isSessionBusy(live_.data()); }
    bool isSessionPaused() override { return meeting_prompts::isSessionPaused(live_.data()); }
    QCoro::Task<void> onAccept(PromptTrigger trigger) override { return meeting_prompts::onAccept(std::move(trigger)); }
    QCoro::Task<void> onIgnoreApp(DetectedMeetingApp app) override { return meeting_prompts::onIgnoreApp(app); }
    QCoro::Task<void> onPausedRolloverAccept(PromptTrigger trigger, QString sessionId) override {
        // Passes the QPointer itself and not a raw pointer, so the rollover can still notice that
        // the controller has gone while it waits.
        return meeting_prompts::onPausedRolloverAccept(live_, std::move(trigger), std::move(sessionId));
    }

private:
    QPointer<SessionController> live_;
};

// The ignored applications of the settings and the calendar prompter, while it lives.
class AppMeetingAppNeighbours final : public ApplicationMeetingPrompter::Neighbours {
public:
    explicit AppMeetingAppNeighbours(QPointer<CalendarMeetingPrompter> calendar) : calendar_(std::move(calendar)) {}
    bool isAppIgnored(DetectedMeetingApp app) const override {
        // The settings are read at each check, so an application ignored from a prompt is left out
        // from the next check on.
        return settings().ignoredMeetingActivityApps().contains(detectedMeetingAppId(app));
    }
    CalendarMeetingPrompter *calendarPrompter() const override { return calendar_.data(); }

private:
    QPointer<CalendarMeetingPrompter> calendar_;
};

// The prompt's texts, read from the current context when a prompt is shown.
class AppOverlayTexts final : public MacOsOverlayPresenter::Texts {
public:
    QString acceptLabel() const override { return resolvedAcceptLabel(); }
    QString body() const override { return resolvedBody(); }
    QString ignoreLabel(DetectedMeetingApp app) const override { return resolvedIgnoreLabel(app); }
    QString menuLabel() const override { return resolvedMenuLabel(); }
    QString rolloverAcceptLabel() const override { return resolvedRolloverAcceptLabel(); }
    QString rolloverBody() const override { return resolvedRolloverBody(); }
    QString title(const PromptTrigger &trigger) const override { return resolvedTitle(trigger); }
};

// The host's notifications.
class AppOverlayBridge final : public MacOsOverlayPresenter::Bridge {
public:
    QCoro::Task<NotificationDisposition> showMeetingPrompt(MeetingPromptNotification notification) override {
        return GlobalNotificationService::showMeetingPrompt(std::move(notification));
    }
    QCoro::Task<void> cancel(QString notificationId) override {
        return GlobalNotificationService::cancel(std::move(notificationId));
    }
};

}  // namespace

// Sets up the prompts in dependency order: the application prompter first, since the coordinator's
// sources refer to it, then the presenter and options, then the routing, and the coordinator last.
// It wraps whatever routing is installed, so the App's base routing has to be in place before, and
// a second call would wrap the prompts' routing again.
DesktopMeetingPrompts registerDesktopMeetingPrompts(CalendarMeetingPrompter *calendarPrompter, GoogleCalendarAuth &calendarEvents,
                                                    SessionController *sessionController) {
    auto &reg = registry();
    const QPointer<CalendarMeetingPrompter> calendar(calendarPrompter);
    const QPointer<SessionController> live(sessionController);
    // The registry takes ownership and hands back a plain pointer, which is used for the source
    // list and the returned struct.
    auto *appPrompter = reg.put<ApplicationMeetingPrompter>(
        std::make_unique<ApplicationMeetingPrompter>(std::make_shared<AppMeetingAppNeighbours>(calendar),
                                                     std::make_unique<MethodChannelDesktopMeetingActivityMonitor>()),
        ServiceRegistry::Kind::Permanent);

    // Shared ownership, because the same presenter goes to the coordinator and back to the caller.
    auto presenter = std::make_shared<MacOsOverlayPresenter>(std::make_shared<AppOverlayTexts>(),
                                                             std::make_shared<AppOverlayBridge>());

    MeetingPromptCoordinator::Options options;
    options.neighbours = std::make_shared<AppMeetingPromptNeighbours>(live);
    options.presenter = presenter;
    // Each source is paired with the settings object and the name of its switch. The names are
    // plain strings, so the compiler does not notice when one no longer matches the setting.
    options.sources = {
        MeetingPromptSourceRegistration{&settings(), "autoDetectMeetingsEnabled", calendarPrompter},
        MeetingPromptSourceRegistration{&settings(), "detectMeetingAppActivityEnabled", appPrompter},
    };
    // Meeting reminders reach the calendar prompter, which offers each occurrence once. The rest of
    // the routing start-up installed before (the App's controller and the account's regional
    // database) stays.
    SessionActionRouter::install(std::make_shared<PromptsRouting>(SessionActionRouter::installed(), calendar, calendarEvents));

    // The options are moved away here and must not be read afterwards. The local presenter stays
    // valid for the return value because the options received a copy of the shared pointer.
    auto *coordinator = reg.put<MeetingPromptCoordinator>(std::make_unique<MeetingPromptCoordinator>(std::move(options)),
                                                          ServiceRegistry::Kind::Permanent);
    // Started only now, when the sources, the presenter and the routing an accepted prompt goes
    // through are all in place.
    coordinator->start();
    // No meeting prompt stays up over a session that is starting.
    if (SessionController *session = live.data()) {
        QPointer<MeetingPromptCoordinator> target(coordinator);
        // stateChanged also fires for other changes, so the lambda remembers the last initializing
        // value and reacts only when it turns from false to true. The values false, true, true,
        // false cause one dismissal, at the first true. The memory begins with the present value,
        // so a session already starting at registration is not taken for a new start. The
        // coordinator as context ends the connection when it is destroyed.
        QObject::connect(session, &SessionController::stateChanged, coordinator,
                         [target, session, starting = session->isInitializing()]() mutable {
                             const bool nowStarting = session->isInitializing();
                             if (nowStarting && !starting && target)
                                 fireAndForget(target->dismissActive(),
                                               QStringLiteral("MeetingPromptCoordinator: dismissing the prompt failed"),
                                               FailureLogLevel::Warning);
                             // Updated on every signal, also when nothing was dismissed; otherwise
                             // a second start would not be recognised as a new one.
                             starting = nowStarting;
                         });
    }
    // The prompter and coordinator pointers do not own anything, as the registry keeps both; the
    // presenter is a shared reference the caller may hold on to.
    return DesktopMeetingPrompts{.presenter = presenter, .appPrompter = appPrompter, .coordinator = coordinator};
}

// Always gives a catalogue: the current one, or English while the frame does not exist yet.
AppLocalizations meetingEndCopy() { return contextOrEnglish(); }

namespace {

// The question's buttons in the current context's language.
class AppMeetingEndLabels final : public DesktopMeetingEndPresenter::Labels {
public:
    QString keepGoing() const override { return contextOrEnglish().meetingEndPromptKeepGoing(); }
    QString endSession() const override { return contextOrEnglish().endSession(); }
};

// The current context's catalogue and the crash-report client's log.
class AppMeetingEndReporting final : public MeetingEndPromptService::Reporting {
public:
    AppLocalizations copy() const override { return meetingEndCopy(); }
    void structuredLog(const QString &message, const std::map<QString, QString> &attributes) override {
        // The client takes its own attribute type, so the text values are copied one by one into a
        // new map, which is then handed over.
        std::map<QString, CrashLogAttribute> out;
        for (const auto &[key, value] : attributes) out[key] = value;
        CrashReportClient::instance().log(CrashLogLevel::Info, message, std::move(out));
    }
};

}  // namespace

// Builds the end-of-meeting question on the given overlay presenter and registers its service
// permanently. The session adapter connects to the services' signals while it is built, so
// services created later are not picked up: they have to exist before this call, and a missing one
// stays absent.
void registerMeetingEndPrompt(std::shared_ptr<MacOsOverlayPresenter> overlayPresenter, const MeetingEndServices &services) {
    auto presenter = std::make_unique<DesktopMeetingEndPresenter>(std::make_shared<AppMeetingEndLabels>(),
                                                                  std::move(overlayPresenter));
    MeetingEndPromptService::Environment environment;
    environment.session = std::make_shared<AppMeetingEndSession>(services);
    environment.appPrompter = services.appPrompter;
    environment.reporting = std::make_shared<AppMeetingEndReporting>();
    registry().put<MeetingEndPromptService>(
        std::make_unique<MeetingEndPromptService>(std::move(presenter), std::move(environment)),
        ServiceRegistry::Kind::Permanent);
}

}  // namespace meeting_prompts
