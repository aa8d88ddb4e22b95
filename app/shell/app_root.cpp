/*
 * Drives application start-up as one coroutine run, doInit(), beside a separate splash timer, and
 * derives the screen to show from the flags the two set. A run disposes the meeting prompters,
 * empties the service registry, awaits the injected initialisation under a time limit, and then
 * either waits for the splash minimum or reports the failure and sets the error text. The flags
 * are published through the changed signal, so each step that alters them emits it. The instance
 * must be set with setInstance() before QML asks for the singleton, because create() makes none
 * itself.
 */
#include "shell/app_root.h"
#include "shell/shell_services.h"

#include "crash_reports/crash_report_client.h"
#include "runtime/service_registry.h"
#include "core/config/startup_texts.h"
#include "runtime/signal_wait.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/accounts/authentication_repository.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/theme_service.h"

#include <QJSEngine>
#include <QMetaObject>
#include <QQmlEngine>


#include <utility>

namespace {

AppRoot *g_instance = nullptr;

// Reports a start-up failure to the crash-report service with its two scope tags.
QCoro::Task<void> crashReport(QString errorType, QString text) {
    CrashException exception{errorType, text, std::nullopt};
    CrashReportClient::ScopeEditor scope = [errorType](CrashScope &s) {
        s.setTag(QStringLiteral("startup_error_type"), errorType);
        s.setTag(QStringLiteral("startup_error_platform"), QStringLiteral("other"));
    };
    QCoro::Task<QString> capture = CrashReportClient::instance().captureException(std::move(exception), std::move(scope));
    co_await std::move(capture);
}

}  // namespace

AppRoot::AppRoot(InitFn init, QObject *parent) : QObject(parent), init_(std::move(init)), reporter_(crashReport) {}

AppRoot::~AppRoot() {
    if (g_instance == this) g_instance = nullptr;
}

AppRoot *AppRoot::create(QQmlEngine *, QJSEngine *) {
    // An object returned from a singleton's create() would otherwise belong to the QML engine,
    // which would delete it at shutdown although C++ owns it.
    if (g_instance) QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

AppRoot *AppRoot::instance() { return g_instance; }

void AppRoot::setInstance(AppRoot *root) { g_instance = root; }

void AppRoot::start() {
    startSplashMinimum();
    startInitialization();
}

void AppRoot::startSplashMinimum() {
    // The exchange tests and sets the flag in one step, so calling this before start() does not
    // arm a second timer.
    if (std::exchange(splashMinimumStarted_, true)) return;
    Clock::instance().singleShot(std::chrono::milliseconds(kMinimumSplashMs), this,
                                 [this] { setMinimumSplashElapsed(); });
}

void AppRoot::startInitialization() {
    if (std::exchange(initializationStarted_, true)) return;
    // A QCoro task begins running when called and is not cancelled when its handle is dropped, so
    // the run proceeds without being awaited.
    doInit();
}

void AppRoot::setMinimumSplashElapsed() {
    minimumSplashElapsed_ = true;
    const bool wasInitialised = initialised_;
    emit changed();
    if (wasInitialised) emit frameShown();
    // Emitted last, with the flag already set: a doInit() waiting on this signal resumes, finds
    // the minimum elapsed and announces the frame itself.
    emit minimumSplashReached();
}

QString AppRoot::shownScreen() const {
    // Both conditions are needed. An initialisation done after 150 ms keeps the splash until 400
    // ms; one that takes 2 s shows the frame at 2 s. A retry clears the error text first, so the
    // screen goes from error back to splash.
    if (initialised_ && minimumSplashElapsed_) return QStringLiteral("frame");
    if (errorMessage_.isEmpty()) return QStringLiteral("splash");
    return QStringLiteral("error");
}

bool AppRoot::splashDark() const {
    return ThemeService::preloadedThemeMode().value_or(ThemeMode::System) == ThemeMode::Dark;
}

QString AppRoot::retryLabel() const { return startup_texts::tryAgain(); }

void AppRoot::retry() { doInit(); }

QString AppRoot::friendlyMessage(const std::exception_ptr &error) {
    try {
        // Rethrowing is the way to test the type held by an exception_ptr; other types fall
        // through to the text check below.
        std::rethrow_exception(error);
    } catch (const StartupTimeout &) {
        return startup_texts::startupTimedOut();
    } catch (...) {
    }
    const QString text = exceptionText(error);
    if (text.contains(QLatin1String("Firebase")) || text.contains(QLatin1String("firebase")))
        return startup_texts::unableToConnect();
    return startup_texts::somethingWentWrong();
}

QCoro::Task<void> AppRoot::stopMeetingPrompts() {
    const ShellServices &named = ShellServicesHost::app().services();
    if (MeetingPromptCoordinator *coordinator = named.meetingPrompts) co_await coordinator->dispose();
    if (ApplicationMeetingPrompter *prompter = named.appPrompter) co_await prompter->dispose();
    if (CalendarMeetingPrompter *calendar = named.calendarPrompter) calendar->dispose();
}

QCoro::Task<void> AppRoot::doInit() {
    // The flag stays set through the splash wait and the failure report too, so a retry during
    // either is ignored.
    if (initialising_) co_return;
    // The root may be destroyed while the coroutine is suspended, so members are touched after a
    // wait only once this pointer has been checked.
    QPointer<AppRoot> self(this);
    initialising_ = true;
    errorMessage_.clear();
    slowNotice_.clear();
    emit changed();

    std::exception_ptr failure;
    ClockTimer *slowTimer = nullptr;
    try {
        co_await stopMeetingPrompts();
        if (!self) co_return;
        ServiceRegistry::instance().removeAll();

        slowTimer = Clock::instance().createTimer(this);
        slowTimer->setSingleShot(true);
        connect(slowTimer, &ClockTimer::timeout, this, [this] {
            if (initialised_) return;
            slowNotice_ = startup_texts::takingLonger();
            emit changed();
        });
        slowTimer->start(std::chrono::milliseconds(kSlowNoticeMs));

        // The limit ends only this wait: a run that outlives it is left to finish, and stops at its
        // next step once the retry has begun a newer run (see initializeApp).
        // A named local, not a temporary, inside co_await: GCC 12 may destroy such temporaries twice.
        QCoro::Task<void> run = withTimeout(init_(), std::chrono::milliseconds(kInitLimitMs));
        co_await std::move(run);
    } catch (const StartupTimeout &) {
        failure = std::current_exception();
    } catch (const TimeoutError &) {
        // A plain TimeoutError, from the limit or from the initialisation itself, becomes a
        // StartupTimeout so that friendlyMessage() picks the timeout text.
        failure = std::make_exception_ptr(StartupTimeout());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Stops the slow notice from appearing after the run has ended. The pointer is still null if
    // stopping the prompters threw.
    if (slowTimer) slowTimer->deleteLater();

    if (!failure) {
        // Set before initialised_, so QML can build the frame behind the splash.
        frameReady_ = true;
        emit changed();
        if (!self) co_return;
        emit initializationCompleted();
        if (!minimumSplashElapsed_) co_await signalOrDestroyed(this, &AppRoot::minimumSplashReached);
        if (!self) co_return;
        initialised_ = true;
        emit changed();
        if (minimumSplashElapsed_) emit frameShown();
        // On a later turn of the event loop (a queued call, so the frame is built first), hand over
        // to the first-screen choice of the signed-in account.
        QMetaObject::invokeMethod(
            this,
            [] {
                // Looked up when the queued call runs, not when it is posted.
                if (AuthenticationRepository *auth = ShellServicesHost::app().services().authentication)
                    auth->resumeInitialNavigation();
            },
            Qt::QueuedConnection);
    } else {
        try {
            QCoro::Task<void> report = reporter_(LogError::typeNameOf(failure), exceptionText(failure));
            co_await std::move(report);
        } catch (...) {
            if (self) {
                // Without this reset a throwing reporter would leave the flag set, and later
                // retries would return at once.
                initialising_ = false;
                emit changed();
            }
            throw;
        }
        if (!self) co_return;
        errorMessage_ = friendlyMessage(failure);
        emit changed();
    }
    initialising_ = false;
    emit changed();
    emit runFinished();
}
