/*
 * Runs the dashboard: it loads the account's meeting types and preferred type, starts, resumes and
 * stops sessions, restores a paused session and decides on the tutorial and the update notes.
 * Outside data comes through the Sources object, while the live session controller is looked up in
 * ShellServicesHost at each use and may be absent. Most work is done in coroutines, where the
 * controller can be destroyed or the account can change during a wait, so they take a QPointer to
 * themselves, and often the uid, before the first wait and compare afterwards. The page reacts to
 * signals; topic dialogs answer through finishTopicCreationDialog(), which wakes the coroutine
 * that asked.
 */
#include "shell/dashboard_controller.h"
#include "shell/shell_services.h"

#include "features/live_session/local_session_settings_controller.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/start_sheet_rules.h"
#include "features/history/session_history_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>
#include <stdexcept>


namespace {

// The stored id is text. checkForPausedSessionSteps() parses it as a number to load the session,
// while resumePaused() hands it on unchanged.
constexpr auto kPausedSessionKey = "paused_session_id";
constexpr auto kHintCountKey = "quick_start_hint_shown_count";
constexpr auto kFirstTimeKey = "isFirstTime";
constexpr auto kLastShownUpdateKey = "last_shown_update";

void info(const QString &m) { logger().i(m); }
void warn(const QString &m) { logger().w(m); }

// Looked up for each message, so a toast follows the language set at that time; English serves
// when no manager exists.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// May return null, before the controller is registered or after it is gone. Callers test the
// result and should look it up again after a wait instead of keeping the raw pointer.
SessionController *sessionController() { return ShellServicesHost::app().services().session; }

QCoro::Task<QString> noText(QString value) { co_return value; }
QCoro::Task<void> nothing() { co_return; }

QCoro::Task<std::optional<QVariantMap>> noSession(qint64) { co_return std::nullopt; }

QCoro::Task<void> startWithRegisteredController(SessionTypeSelection sessionType, QString meetingLanguage) {
    Q_UNUSED(meetingLanguage);  // the engines read the meeting language themselves
    QPointer<SessionController> controller(sessionController());
    // Throwing makes a missing controller a failed start: handleStartSession() catches it and
    // shows the error toast, so the start does not end silently.
    if (!controller) throw std::runtime_error("Exception: The live session controller is not ready.");
    SessionController::StartRequest request;
    request.setSessionTypeSelection(sessionType);
    // An empty type text would otherwise travel as a chosen type; resetting it makes the request
    // carry none.
    if (request.sessionType && request.sessionType->isEmpty()) request.sessionType.reset();
    QCoro::Task<void> starting = controller->startSession(std::move(request));
    co_await std::move(starting);
}

}  // namespace

// The defaults describe an App with nobody signed in. With this empty uid, init() stops after
// setting the imported meeting types, and checkForPausedSession() returns at once.
QString DashboardController::DefaultSources::currentUid() { return QString(); }
bool DashboardController::DefaultSources::regionalReady() { return true; }
QCoro::Task<QString> DashboardController::DefaultSources::userLanguage(QString) { return noText(QStringLiteral("en")); }
QCoro::Task<std::optional<QVariantMap>> DashboardController::DefaultSources::userDocument(QString) { co_return std::nullopt; }
QCoro::Task<QString> DashboardController::DefaultSources::meetingLanguage() { return noText(QStringLiteral("en")); }
QList<MeetingTypeTranslation> DashboardController::DefaultSources::cachedTranslations(QString) { return {}; }
QCoro::Task<void> DashboardController::DefaultSources::requestTranslations(QString) { return nothing(); }
bool DashboardController::DefaultSources::databaseReady() {
    const SessionHistoryController *store = ShellServicesHost::app().services().store;
    return store && store->isDatabaseReady();
}
QCoro::Task<void> DashboardController::DefaultSources::databaseReadyWait() {
    return SessionHistoryController::untilDatabaseReady(ShellServicesHost::app().services().store.data());
}
// The placeholder history store holds no sessions.
QCoro::Task<std::optional<QVariantMap>> DashboardController::DefaultSources::loadOwnSession(qint64 id) { return noSession(id); }
QCoro::Task<void> DashboardController::DefaultSources::restoreChatHistory(QVariantMap) { return nothing(); }
QCoro::Task<QString> DashboardController::DefaultSources::appVersion() { return noText(QString()); }
QCoro::Task<void> DashboardController::DefaultSources::evaluateDesktopSpeechDefault() { return nothing(); }
void DashboardController::DefaultSources::savedDefaultSessionType(QString, QString, QString) {}
QString DashboardController::DefaultSources::versionUpdates() { return QString(); }
QCoro::Task<void> DashboardController::DefaultSources::startSession(SessionTypeSelection sessionType, QString meetingLanguage) {
    return startWithRegisteredController(std::move(sessionType), std::move(meetingLanguage));
}
std::optional<QString> DashboardController::DefaultSources::defaultCustomSessionTypeId() { return std::nullopt; }
QList<CustomSessionType> DashboardController::DefaultSources::listedCustomSessionTypes() { return {}; }
// Gives the id as text whatever its stored type, since handleStartSession() compares the ids from
// before and after a start. A text id is taken as it is, a number is written out, so 42 gives
// "42". No store, no current session, a missing id and a null id all give none.
std::optional<QString> DashboardController::DefaultSources::currentSessionId() {
    const SessionHistoryController *store = ShellServicesHost::app().services().store;
    if (!store || !store->currentSession()) return std::nullopt;
    const auto id = store->currentSession()->find("id");
    if (id == store->currentSession()->end() || id->is_null()) return std::nullopt;
    return id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString::fromStdString(id->dump());
}
// True copies the current session into the selection; false empties the selection.
void DashboardController::DefaultSources::selectSession(bool current) {
    if (SessionHistoryController *store = ShellServicesHost::app().services().store)
        store->setSelectedSession(current ? store->currentSession() : std::nullopt);
}
std::optional<Topic> DashboardController::DefaultSources::listedTopic(qint64) { return std::nullopt; }
std::optional<Topic> DashboardController::DefaultSources::listedTeamTopic(QString) { return std::nullopt; }

std::shared_ptr<DashboardController::Sources> DashboardController::defaultSources() { return std::make_shared<DefaultSources>(); }

DashboardController::DashboardController(QObject *parent) : DashboardController(defaultSources(), parent) {}

// The meeting types start as the imported prompts, so the start sheet has a list before init() has
// run. The test reads the member because the parameter has already been moved from.
DashboardController::DashboardController(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), meetingTypes_(importedPrompts()) {
    if (!sources_) throw std::invalid_argument("The dashboard needs the App's sources");
}

DashboardController::~DashboardController() = default;

// Neither task waits for the other. Code that needs the version, such as checkFirstTimeUser(),
// must therefore be ready to find it still empty.
void DashboardController::onInit() {
    fireAndForget(getAppVersion(), QStringLiteral("Failed to get app version"), FailureLogLevel::Warning);
    fireAndForget(init(), QStringLiteral("Error initializing DashboardController"), FailureLogLevel::Warning);
}

QString DashboardController::uid() const { return src().currentUid(); }

void DashboardController::setNavigationIndex(int index) {
    // Refusing the index keeps navigationIndex_ within 0 to kPageCount - 1, whatever a caller
    // passes in.
    if (index < 0 || index >= kPageCount) {
        logger().e(QStringLiteral("[Dashboard] Refused navigation index %1: pages are 0 to %2").arg(index).arg(kPageCount - 1));
        return;
    }
    if (navigationIndex_ == index) return;
    navigationIndex_ = index;
    emit navigationIndexChanged();
}

QVariantList DashboardController::meetingTypesVariant() const {
    QVariantList list;
    for (const MeetingType &t : meetingTypes_) list << t.toVariant();
    return list;
}

// Emits on every call without comparing, unlike the setters below, so a repeated init() signals
// even when the list is the same.
void DashboardController::setMeetingTypes(QList<MeetingType> types) {
    meetingTypes_ = std::move(types);
    emit meetingTypesChanged();
}

void DashboardController::setCurrentMeetingLanguage(const QString &language) {
    if (currentMeetingLanguage_ == language) return;
    currentMeetingLanguage_ = language;
    emit currentMeetingLanguageChanged();
}

void DashboardController::setSelectedMeetingType(const MeetingType &type) {
    if (selectedMeetingType_ == type) return;
    selectedMeetingType_ = type;
    emit selectedMeetingTypeChanged();
}

// Once this completes with the controller alive, currentAppVersion_ is not empty: a failed read
// and an empty answer both become "0.0.0". checkFirstTimeUser() relies on this, taking an empty
// version to mean that it has not been read yet.
QCoro::Task<void> DashboardController::getAppVersion() {
    QPointer self(this);
    QString version;
    try {
        version = co_await src().appVersion();
        if (!self) co_return;
        info("App version received: " + version);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w("Failed to get app version", exceptionText(e));
        version = QStringLiteral("0.0.0");
    }
    if (version.isEmpty()) version = QStringLiteral("0.0.0");
    currentAppVersion_ = version;
}

// Loads the account's data in order: imported types, translations, then the preferred type, which
// is picked from the list the earlier steps left. It may run more than once, as
// onRegionalServiceReady() calls it again after a deferred start.
QCoro::Task<void> DashboardController::init() {
    QPointer self(this);
    info("Initializing DashboardController");
    setMeetingTypes(importedPrompts());
    const QString user = uid();
    if (user.isEmpty()) co_return;
    // Stopping here leaves the imported types in place; onRegionalServiceReady() starts the whole
    // method anew.
    if (!src().regionalReady()) {
        info("DashboardController: deferring init until regional service ready");
        co_return;
    }
    info("Dashboard initializing with user: " + user);
    // Must be asked after each wait, before any member is written. It tests `self` first because
    // uid() needs a living controller. If account A signs out and B signs in while A's document is
    // being read, the uids differ and A's preferences are dropped.
    auto changed = [&self, &user, this](const char *step) {
        if (!self) return true;
        if (uid() == user) return false;
        warn(QStringLiteral("User changed during init (%1), discarding stale data").arg(QLatin1String(step)));
        return true;
    };
    try {
        // Calls with arguments are made outside co_await: GCC 12 may destroy an argument twice there.
        QCoro::Task<QString> asked = src().userLanguage(user);
        const QString language = co_await std::move(asked);
        if (changed("after getUserLanguage")) co_return;
        if (language != QLatin1String("en") && !language.isEmpty()) {
            info("Loading translations for language: " + language);
            QCoro::Task<void> translating = updateTranslations(language);
            co_await std::move(translating);
            if (changed("after updateTranslations")) co_return;
        }
    } catch (const std::exception &e) {
        // Failed translations do not end the initialisation: the preferred type below is still
        // looked up, in whatever list is set by now.
        if (!self) co_return;
        logger().w("Error loading translations", exceptionText(e));
    }
    // This read stands outside the try block, so its exception ends init() and is logged by the
    // fireAndForget() that started it.
    QCoro::Task<std::optional<QVariantMap>> reading = src().userDocument(user);
    const std::optional<QVariantMap> document = co_await std::move(reading);
    if (changed("after getUserDocument")) co_return;
    if (!document) {
        info("User document does not exist.");
        co_return;
    }
    const QVariant preferred = document->value(QStringLiteral("preferredMeetingType"));
    if (preferred.isValid() && !preferred.isNull()) {
        // The first type is the fallback when the stored one is not listed or not text. With types
        // "a" and "b", a stored "b" picks b and a stored "x" picks a. An empty list gives an empty
        // type.
        MeetingType picked = meetingTypes_.isEmpty() ? MeetingType{} : meetingTypes_.first();
        const QString wanted = preferred.typeId() == QMetaType::QString ? preferred.toString() : QString();
        for (const MeetingType &t : meetingTypes_)
            if (t.meetingType == wanted) picked = t;
        if (changed("before setCurrentMeetingType")) co_return;
        QCoro::Task<void> setting = setCurrentMeetingType(picked);
        co_await std::move(setting);
        const QVariant custom = document->value(QStringLiteral("preferredCustomSessionTypeId"));
        // The custom type is passed on together with the type picked above, so it is reached only
        // when the document has a preferred meeting type.
        if (custom.typeId() == QMetaType::QString && !custom.toString().isEmpty())
            src().savedDefaultSessionType(user, picked.meetingType, custom.toString());
    }
}

void DashboardController::onRegionalServiceReady() {
    if (uid().isEmpty()) return;
    info("DashboardController: regional service ready, running deferred init");
    fireAndForget(init(), QStringLiteral("Error initializing DashboardController"), FailureLogLevel::Warning);
}

// A coroutine in form only: nothing in it waits, so the type is set and the signal sent before the
// caller goes on. Setting an equal type emits nothing.
QCoro::Task<void> DashboardController::setCurrentMeetingType(MeetingType type) {
    info("Setting the current meeting type: " + type.meetingTypeName);
    if (!(currentMeetingType_ == type)) {
        currentMeetingType_ = std::move(type);
        emit currentMeetingTypeChanged();
    }
    co_return;
}

QList<MeetingType> DashboardController::translated(const QList<MeetingTypeTranslation> &translations) const {
    QList<MeetingType> out;
    // Walking the imported prompts, not the translations, keeps their number and order. A prompt
    // without a translation keeps its imported name and description, a translation for an unknown
    // type is ignored, and the first of two translations for one type wins.
    for (const MeetingType &t : importedPrompts()) {
        MeetingType m = t;
        for (const MeetingTypeTranslation &tr : translations) {
            if (tr.meetingType != t.meetingType) continue;
            m.meetingTypeName = tr.meetingTypeName;
            m.meetingTypeDescription = tr.meetingTypeDescription;
            break;
        }
        out << m;
    }
    return out;
}

// Fills the list from the cache when it can, and otherwise asks for translations first. An English
// code, an empty result and an exception all end with the imported prompts, so the list does not
// keep the texts of an earlier language.
QCoro::Task<void> DashboardController::updateTranslations(QString code) {
    QPointer self(this);
    if (code == QLatin1String("en")) {
        setMeetingTypes(importedPrompts());
        co_return;
    }
    try {
        info("Updating translations for language: " + code);
        QList<MeetingTypeTranslation> cached = src().cachedTranslations(code);
        if (!cached.isEmpty()) {
            info("Using cached translations");
            setMeetingTypes(translated(cached));
            info("UI updated with cached translations");
            co_return;
        }
        info("No cached translations found, requesting from LLM");
        QCoro::Task<void> requesting = src().requestTranslations(code);
        co_await std::move(requesting);
        if (!self) co_return;
        // The request returns no value; its result is expected in the cache, which is why the same
        // lookup is made a second time.
        cached = src().cachedTranslations(code);
        if (cached.isEmpty()) {
            warn("No translations available after LLM request");
            setMeetingTypes(importedPrompts());
            co_return;
        }
        info("Received translations, updating UI");
        setMeetingTypes(translated(cached));
        info("UI updated with translated meeting types");
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w("Error updating translations", exceptionText(e));
        setMeetingTypes(importedPrompts());
    }
}

// A failed read counts as "en", but an empty answer is kept as it is. After an empty answer
// currentQuickStartAction() chooses the start sheet, as it needs a language to start with
// defaults.
QCoro::Task<void> DashboardController::loadCurrentMeetingLanguage() {
    QPointer self(this);
    QString language;
    try {
        language = co_await src().meetingLanguage();
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w("Error loading current meeting language", exceptionText(e));
        language = QStringLiteral("en");
    }
    if (!self) co_return;
    setCurrentMeetingLanguage(language);
}

// Works in two stages, the stored pause first and then a session left recording. The uid is taken
// at the start and compared after the first stage, so the recovery is not begun for another
// account. The early returns of the first stage still lead to the second, while an exception from
// it skips the second.
QCoro::Task<void> DashboardController::checkForPausedSession() {
    QPointer self(this);
    const QString user = uid();
    if (user.isEmpty()) co_return;
    QCoro::Task<void> steps = checkForPausedSessionSteps(user);
    co_await std::move(steps);
    if (!self || uid() != user) co_return;
    // With the pause settled, a session an earlier run left recording is closed and finalized.
    if (auto *controller = sessionController()) {
        QCoro::Task<bool> recovering = controller->recoverSessionLeftByGoneRun();
        co_await std::move(recovering);
    }
}

QCoro::Task<void> DashboardController::checkForPausedSessionSteps(QString user) {
    QPointer self(this);
    if (!src().databaseReady()) {
        try {
            QCoro::Task<void> ready =
                withTimeout(src().databaseReadyWait(), std::chrono::milliseconds(kDatabaseReadyLimitMs));
            co_await std::move(ready);
        } catch (const TimeoutError &) {
            if (self) warn("Database was not ready in time; the paused session is not restored");
            co_return;
        }
        if (!self) co_return;
    }
    const std::optional<QString> stored = PreferencesStore::instance().getString(kPausedSessionKey);
    if (!stored) co_return;
    info("Found paused session: " + *stored);
    bool numeric = false;
    // Text such as "abc" leaves `numeric` false: no load is tried, `session` stays empty and the
    // pause is cleared below.
    const qint64 id = stored->toLongLong(&numeric);
    std::optional<QVariantMap> session;
    bool readFailed = false;
    if (numeric) {
        try {
            QCoro::Task<std::optional<QVariantMap>> loading = src().loadOwnSession(id);
            session = co_await std::move(loading);
        } catch (const std::exception &e) {
            // A read that fails keeps the pause: the session may well still be there.
            if (self) logger().w("Error checking for paused session", exceptionText(e));
            readFailed = true;
        }
        // This has to come before the test for a missing session. After a failed read `session` is
        // empty too, and without the flag that would look like a deleted session and clear the
        // stored pause.
        if (!self || readFailed || uid() != user) co_return;
    }
    if (!session) {
        // Not a number, no such session, or another account's: the pause cannot be restored.
        logger().w("Error checking for paused session: no session " + *stored + " of this account");
        if (auto *controller = sessionController()) {
            // A paused controller holds that pause: it ends as a cleared pause does, its stored
            // keys with it. Otherwise only the stored keys go.
            if (controller->isPaused()) {
                QCoro::Task<void> clearing = controller->clearPausedSessionState();
                co_await std::move(clearing);
            } else {
                QCoro::Task<void> clearing = controller->clearPauseState();
                co_await std::move(clearing);
            }
        }
        co_return;
    }
    // The chat history is an extra: if it cannot be restored, the failure is logged and the pause
    // itself is still restored.
    try {
        QCoro::Task<void> restoring = src().restoreChatHistory(*session);
        co_await std::move(restoring);
    } catch (const std::exception &e) {
        if (self) logger().w("Failed to restore paused session chat history", exceptionText(e));
    }
    if (!self || uid() != user) co_return;
    // Two spellings of the key are accepted, the one with the underscore first. If neither holds
    // text, the controller is restored with an empty type.
    QString type = session->value(QStringLiteral("session_type")).toString();
    if (type.isEmpty()) type = session->value(QStringLiteral("sessionType")).toString();
    if (auto *controller = sessionController()) controller->restorePaused(type);
    // The controller is already paused at this point, so the delay holds back only the toast. The
    // account is compared once more because it may change during the sleep, and the message
    // concerns this user's session.
    co_await Clock::instance().sleep(std::chrono::milliseconds(kPausedRestoreToastDelayMs));
    if (!self || uid() != user) co_return;
    ToastService::Options options;
    options.description = texts().pausedSessionFoundSnackbarContent();
    ToastService::showInfo(texts().pausedSessionFoundSnackbarTitle(), std::move(options));
}

// Brings the account's state back to its starting values. The app version is kept, as it does not
// depend on the account.
QCoro::Task<void> DashboardController::resetUserData() {
    // Loops over a copy, because finishTopicCreationDialog() erases from the map itself. The -1
    // answers each waiting coroutine with no topic, so none stays suspended over a dialog of the
    // earlier account.
    for (auto &[id, pending] : std::map(topicDialogRequests_)) finishTopicCreationDialog(id, -1);
    setNavigationIndex(Sessions);
    // Opens the guard at the top of checkFirstTimeUser(), so the check can run again when the
    // dashboard is next shown.
    if (firstRunCheckDone_) {
        firstRunCheckDone_ = false;
        emit firstRunCheckDoneChanged();
    }
    setCurrentMeetingLanguage(QString());
    setSelectedMeetingType(MeetingType{});
    if (!currentMeetingType_.isEmpty()) {
        currentMeetingType_ = MeetingType{};
        emit currentMeetingTypeChanged();
    }
    setMeetingTypes(importedPrompts());
    co_return;
}

// ---- start and stop

void DashboardController::showSessionInProgress() const {
    info("Rozi is already active, not showing start dialog.");
    ToastService::Options options;
    options.description = texts().sessionInProgressSnackbarContent();
    ToastService::showWarning(texts().sessionInProgressSnackbarTitle(), std::move(options));
}

void DashboardController::openStartSheet() {
    // The selection is made before the signal, so a sheet opened by it already reads the right
    // type: the current one, or the first listed when none is set.
    setSelectedMeetingType(currentMeetingType_.isEmpty() && !meetingTypes_.isEmpty() ? meetingTypes_.first()
                                                                                      : currentMeetingType_);
    emit startSheetRequested();
}

// Takes one of two ways by the stored id: with one the session is resumed, without one the pause
// is cleared and the start sheet opens. The work runs in a detached task, so this returns before
// either has finished.
void DashboardController::resumePaused() {
    auto *controller = sessionController();
    if (!controller) return;
    const std::optional<QString> id = PreferencesStore::instance().getString(kPausedSessionKey);
    if (id && !id->isEmpty()) {
        QPointer<SessionController> guard(controller);
        fireAndForget(
            [guard, resumeId = *id]() -> QCoro::Task<void> {
                if (!guard) co_return;
                // The failure is turned into a toast here because nobody awaits this task;
                // fireAndForget() would otherwise only report it under its own message.
                try {
                    QCoro::Task<void> resuming = guard->resumeSession(resumeId);
                    co_await std::move(resuming);
                } catch (...) {
                    ToastService::Options options;
                    options.description = startErrorText(std::current_exception());
                    ToastService::showError(QStringLiteral("Error"), std::move(options));
                }
            },
            QStringLiteral("Error resuming the paused session"));
        return;
    }
    // Without a stored id the pause cannot be resumed: it is cleared as the resume error dialog
    // clears it (capture and engine down, the controller idle), then the sheet starts anew.
    warn("No paused session ID found despite paused state");
    QPointer<SessionController> guard(controller);
    QPointer<DashboardController> self(this);
    fireAndForget(
        [guard, self]() -> QCoro::Task<void> {
            if (!guard) co_return;
            try {
                QCoro::Task<void> clearing = guard->clearPausedSessionState();
                co_await std::move(clearing);
            } catch (const std::exception &) {
                ToastService::showError(texts().error(), ToastService::described(texts().snackbarFailedToClearPausedSessionMessage()));
                co_return;
            }
            // Reached only after the pause was cleared. Had clearing failed, the controller might
            // still be paused, so the handler above shows an error and opens no sheet.
            if (self) self->openStartSheet();
        },
        QStringLiteral("Error clearing the paused session without an id"));
}

// Decides by the controller's state what the start button does. A paused session may also report
// itself active, so the warning about a running session needs active without paused. A missing
// controller counts as neither and leads on to quick start or the sheet.
void DashboardController::startRozi() {
    auto *controller = sessionController();
    const bool active = controller && controller->isActive();
    const bool paused = controller && controller->isPaused();
    if (active && !paused) {
        showSessionInProgress();
        return;
    }
    if (paused) {
        // Keeps a second press from starting another resume while the first is still running.
        if (controller->isResuming()) {
            info("Resume already in progress, skipping startRozi");
            return;
        }
        resumePaused();
        return;
    }
    const LocalSessionSettingsController *local = ShellServicesHost::app().services().sessionSettings;
    if (local && local->alwaysQuickStart()) {
        quickStartRozi();
        return;
    }
    // The hint belongs to the sheet route; a user with quick start switched on has returned above
    // and does not see it.
    fireAndForget(showQuickStartHint(), QStringLiteral("Failed to show quick-start hint"), FailureLogLevel::Warning);
    openStartSheet();
}

QCoro::Task<void> DashboardController::showQuickStartHint() {
    auto &prefs = PreferencesStore::instance();
    // A missing count reads as 0, so the first hint stores 1 and the hint stops once the count
    // reaches kQuickStartHintLimit. If the count cannot be stored, the same hint may appear again.
    const qint64 shown = prefs.getInt(kHintCountKey).value_or(0);
    if (shown >= kQuickStartHintLimit) co_return;
    ToastService::Options options;
    options.description = texts().quickStartHintToastContent();
    ToastService::showInfo(texts().quickStartHintToastTitle(), std::move(options));
    if (!prefs.setInt(kHintCountKey, shown + 1)) warn("Failed to show quick-start hint");
}

// Only reads state, so it can be asked repeatedly. The order matters: a resume in flight is tested
// before a plain pause, and a pause before an active session, because a session can match more
// than one. Starting with defaults needs both a language and a meeting type; if either is missing
// the sheet is chosen.
QuickStartAction DashboardController::currentQuickStartAction() const {
    auto *controller = sessionController();
    const bool paused = controller && controller->isPaused();
    if (paused && controller->isResuming()) return QuickStartAction::IgnoreResumeInFlight;
    if (paused) return QuickStartAction::ResumePaused;
    if (controller && controller->isActive()) return QuickStartAction::ShowActiveSnackbar;
    if (!currentMeetingLanguage_.isEmpty() && !currentMeetingType_.meetingType.isEmpty())
        return QuickStartAction::StartWithDefaults;
    return QuickStartAction::FallBackToDialog;
}

void DashboardController::quickStartRozi() {
    fireAndForget(runQuickStart(), QStringLiteral("Error starting Rozi session"));
}

QCoro::Task<void> DashboardController::runQuickStart() {
    QPointer self(this);
    QuickStartAction action = currentQuickStartAction();
    // Only the two outcomes that begin a new session need the stored language, so only they wait
    // for it. The action is worked out again afterwards: with a type set and no language yet, the
    // first answer is the sheet, and once "en" is loaded the second is a start with defaults. A
    // session begun during the wait is noticed as well.
    if (action == QuickStartAction::FallBackToDialog || action == QuickStartAction::StartWithDefaults) {
        co_await loadCurrentMeetingLanguage();
        if (!self) co_return;
        action = currentQuickStartAction();
    }
    switch (action) {
    case QuickStartAction::ShowActiveSnackbar: showSessionInProgress(); break;
    case QuickStartAction::ResumePaused: resumePaused(); break;
    case QuickStartAction::IgnoreResumeInFlight: info("Resume already in progress, skipping quickStartRozi"); break;
    case QuickStartAction::FallBackToDialog:
        info("quickStartRozi: defaults missing, falling back to dialog");
        openStartSheet();
        break;
    case QuickStartAction::StartWithDefaults:
        // The current type becomes the selected one, and its id is what the start below receives.
        // The default custom type, if there is one, goes along with it.
        setSelectedMeetingType(currentMeetingType_);
        const std::optional<QString> customId = src().defaultCustomSessionTypeId();
        info("quickStartRozi: starting with type=" + selectedMeetingType_.meetingType + " custom=" + customId.value_or(QString()) +
             " lang=" + currentMeetingLanguage_);
        QCoro::Task<void> starting = handleStartSession(selectedMeetingType_.meetingType, customId);
        co_await std::move(starting);
        break;
    }
}

// Does not end the session itself: the controller is asked to show its stop dialog, and without an
// active session the user gets a warning.
void DashboardController::stopRozi() {
    auto *controller = sessionController();
    if (controller && controller->isActive()) {
        controller->showStopDialog();
        return;
    }
    ToastService::Options options;
    options.description = QStringLiteral("There is no active Rozi session to stop.");
    ToastService::showWarning(QStringLiteral("No Active Session"), std::move(options));
}

void DashboardController::startFromSheet(const QString &sessionTypeId, const QString &meetingLanguage) {
    // An id that is not listed leaves the selection unchanged, though the start below still uses
    // the id it was given.
    for (const MeetingType &t : meetingTypes_)
        if (t.meetingType == sessionTypeId) setSelectedMeetingType(t);
    // Has to be set before the start, as handleStartSession() reads currentMeetingLanguage_ when
    // it calls the source. An empty choice keeps the language already set.
    if (!meetingLanguage.isEmpty()) setCurrentMeetingLanguage(meetingLanguage);
    fireAndForget(handleStartSession(sessionTypeId), QStringLiteral("Error starting Rozi session"));
}

QString DashboardController::startErrorText(const std::exception_ptr &error) { return start_sheet::startErrorText(error); }

// Judges a start by its effect: the current session's id is noted first and compared afterwards.
// With "41" before, "42" afterwards is a started session, while "41" again or no id is not. The
// uid is noted as well, so that the page is not moved for another account.
QCoro::Task<void> DashboardController::handleStartSession(QString sessionTypeId, std::optional<QString> customSessionTypeId) {
    QPointer self(this);
    const QString user = uid();
    const std::optional<QString> previous = src().currentSessionId();
    std::exception_ptr failure;
    try {
        const QList<CustomSessionType> listed = src().listedCustomSessionTypes();
        QCoro::Task<void> starting =
            src().startSession(SessionTypeSelection::resolve(sessionTypeId, customSessionTypeId, listed), currentMeetingLanguage_);
        co_await std::move(starting);
        if (!self) co_return;
        // A start that failed has told the user already and returns as well: only a start that
        // made a new current session counts as started.
        const std::optional<QString> current = src().currentSessionId();
        if (!current || current == previous) {
            logger().w("Rozi session did not start");
            co_return;
        }
        info("Rozi session started successfully with localTopicId: null, topicFirestoreId: null");
        selectNewlyStartedSession(previous, user);
    } catch (...) {
        // The error is kept and reported after the handler, once it is known that the controller
        // still exists.
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    logger().e("Error starting Rozi session", exceptionText(failure));
    ToastService::Options options;
    options.description = startErrorText(failure);
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

// The sessions page opens on a session that this start created; a start that resumed into the
// session already current leaves the page and the selection alone.
void DashboardController::selectNewlyStartedSession(const std::optional<QString> &previous, const QString &user) {
    auto *controller = sessionController();
    // Further conditions besides the new id: the account is the one that started, and the session
    // is running and not paused.
    if (uid() != user || !controller || !controller->isActive() || controller->isPaused()) return;
    const std::optional<QString> current = src().currentSessionId();
    if (!current || current == previous) return;
    // The selection is emptied before the page changes and filled after it, so the sessions page
    // does not open on a session selected earlier.
    src().selectSession(false);
    setNavigationIndex(Sessions);
    src().selectSession(true);
}

// ---- first run and what's new

void DashboardController::dashboardShown() {
    QPointer self(this);
    // The task receives a test for whether the dashboard still exists, which it asks after its own
    // wait. The speech default is evaluated independently, and a failure of either is only logged.
    fireAndForget(checkFirstTimeUser([self] { return !self.isNull(); }), QStringLiteral("Error in checkFirstTimeUser"),
                  FailureLogLevel::Warning);
    fireAndForget(src().evaluateDesktopSpeechDefault(), QStringLiteral("[DesktopSpeechDefault] Operation failed"), FailureLogLevel::Warning);
}

// Compares the first two parts of the version and ignores the rest: "1.2.3" to "1.2.9" gives
// false, "1.2.3" to "1.3.0" gives true, and so does going back to "1.1.0". An empty last version
// gives true, and so does a part that is not a number, as in "1.3.0-beta", unless both texts are
// equal.
bool DashboardController::shouldShowUpdateDialog(const QString &last, const QString &current) {
    if (last.isEmpty()) return true;
    if (last == current) return false;
    auto parts = [](const QString &v, bool *ok) {
        QList<int> out;
        // Short versions are padded with zeros, so "2" becomes 2, 0, 0 and the reads of index 1
        // below stay in range.
        for (const QString &p : v.split(QLatin1Char('.'))) {
            bool good = false;
            out << p.toInt(&good);
            if (!good) *ok = false;
        }
        while (out.size() < 3) out << 0;
        return out;
    };
    bool ok = true;
    const QList<int> a = parts(last, &ok);
    const QList<int> b = parts(current, &ok);
    if (!ok) {
        warn("Error comparing versions for update dialog");
        return true;
    }
    return a[0] != b[0] || a[1] != b[1];
}

QCoro::Task<void> DashboardController::checkFirstTimeUser(std::function<bool()> stillShown) {
    QPointer self(this);
    if (firstRunCheckDone_) co_return;
    // Set before the first wait, so a second call arriving during that wait returns at the guard
    // and the tutorial is not requested twice.
    firstRunCheckDone_ = true;
    emit firstRunCheckDoneChanged();
    info("Checking if user is first time user");
    try {
        // The version is awaited first, so a first run stores both of its values or neither.
        if (currentAppVersion_.isEmpty()) co_await getAppVersion();
        // An empty `stillShown` is allowed and means that the caller sets no such condition.
        if (!self || (stillShown && !stillShown())) co_return;
        auto &prefs = PreferencesStore::instance();
        // A missing entry counts as a first run, so a new installation needs no value stored
        // beforehand.
        const bool firstTime = prefs.getBool(kFirstTimeKey).value_or(true);
        const QString lastShown = prefs.getString(kLastShownUpdateKey).value_or(QString());
        if (firstTime) {
            // The first run is done only once the tutorial was shown: with no window listening
            // (the dashboard not shown yet) it stays pending for the next first frame.
            if (!isSignalConnected(QMetaMethod::fromSignal(&DashboardController::tutorialRequested))) {
                warn("The first-run tutorial has no window to show in; the first run stays pending");
                co_return;
            }
            emit tutorialRequested();
            // Both values or neither: a failed second write puts the first one back.
            const std::optional<QString> previous = prefs.getString(kLastShownUpdateKey);
            if (!prefs.setString(kLastShownUpdateKey, currentAppVersion_))
                throw std::runtime_error("the first-run preferences could not be stored");
            if (!prefs.setBool(kFirstTimeKey, false)) {
                if (previous) prefs.setString(kLastShownUpdateKey, *previous);
                else prefs.remove(kLastShownUpdateKey);
                throw std::runtime_error("the first-run preferences could not be stored");
            }
            co_return;
        }
        const QString raw = src().versionUpdates();
        if (raw.trimmed().isEmpty()) co_return;
        // Text that cannot be parsed becomes an empty document, which is not an object, so broken
        // JSON and JSON of another shape end in the same warning.
        const QJsonDocument json = JsonVariant::parseText<QJsonDocument>(raw.toUtf8()).value_or(QJsonDocument());
        if (!json.isObject()) {
            warn("Error parsing version_updates from Remote Config");
            co_return;
        }
        // The object is keyed by the full version text. With "1.3.0" running, only an entry named
        // "1.3.0" is used; notes for "1.3" are not found.
        const QJsonValue notes = json.object().value(currentAppVersion_);
        // The stored version is left alone when no dialog is due. If "1.2.0" is stored and "1.3.0"
        // has no notes, a later "1.3.1" with notes is still compared with "1.2.0" and shows its
        // dialog.
        if (!notes.isObject() || !shouldShowUpdateDialog(lastShown, currentAppVersion_)) co_return;
        emit updateDialogRequested(notes.toObject().toVariantMap(), currentAppVersion_);
        prefs.setString(kLastShownUpdateKey, currentAppVersion_);
    } catch (const std::exception &e) {
        if (self) logger().w("Error in checkFirstTimeUser", exceptionText(e));
    }
}

// Suspends until the window answers with the same request number through
// finishTopicCreationDialog(). An empty result means that the dialog was closed without a topic,
// that the topic was not found, or that a newer request replaced this one.
QCoro::Task<std::optional<Topic>> DashboardController::showTopicCreationDialog(std::optional<QString> initialName) {
    // One dialog at a time: an earlier request still waiting ends with none.
    for (auto &[id, earlier] : std::map(topicDialogRequests_)) finishTopicCreationDialog(id, -1);
    const int request = ++nextTopicDialogRequest_;
    auto pending = std::make_shared<TopicDialogRequest>();
    // Stored before the signal goes out, so that a handler answering at once finds its request.
    topicDialogRequests_[request] = pending;
    emit topicCreationDialogRequested(request, initialName.value_or(QString()));
    co_await pending->closed;
    // Only `pending` is read after the wait. This coroutine shares its ownership, so the answer
    // outlives the map entry that was erased.
    co_return pending->topic;
}

// Waits in the same way, with the dialog filled from the session's draft. Both kinds share the map
// and the counter, so opening one ends the other and request numbers do not collide.
QCoro::Task<std::optional<Topic>> DashboardController::showTopicCreationDialogFromSession(TopicDraftForm form) {
    for (auto &[id, earlier] : std::map(topicDialogRequests_)) finishTopicCreationDialog(id, -1);
    const int request = ++nextTopicDialogRequest_;
    auto pending = std::make_shared<TopicDialogRequest>();
    topicDialogRequests_[request] = pending;
    emit topicCreationFromSessionRequested(request, form.name, form.context, form.draftUnavailable, form.draftNote);
    co_await pending->closed;
    co_return pending->topic;
}

// Delivers the window's answer. A local topic id of 0 or more is looked up first, then a team id;
// with -1 and no team id the topic stays empty. For request 3 and topic 7, listedTopic(7) is
// stored in request 3 and its coroutine is woken.
void DashboardController::finishTopicCreationDialog(int request, qint64 topicId, const QString &teamTopicId) {
    const auto found = topicDialogRequests_.find(request);
    // A request that was already answered or replaced is no longer in the map, so a late or
    // repeated answer does nothing.
    if (found == topicDialogRequests_.end()) return;
    std::shared_ptr<TopicDialogRequest> pending = found->second;
    // Erased before the waiter is woken, so a coroutine that opens another dialog straight away
    // does not find this request still listed. The local pointer keeps the request alive until
    // then.
    topicDialogRequests_.erase(found);
    if (topicId >= 0) pending->topic = src().listedTopic(topicId);
    // A team topic has no local id: it is answered by its team id.
    else if (!teamTopicId.isEmpty()) pending->topic = src().listedTeamTopic(teamTopicId);
    pending->closed.set();
}
