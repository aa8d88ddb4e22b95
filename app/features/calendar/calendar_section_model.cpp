/*
 * Works out what the calendar settings section shows and passes the user's actions on to the
 * connect services. A change reported by the sources, or the one-shot timer, leads to rebuild(),
 * which computes a fresh view from the accounts, the connect attempt and the controller's state,
 * sets the timer for the next moment at which time alone changes the result, and then emits
 * changed(). Actions go through the Sources interface and check the last computed view first where
 * they must not overlap. Disconnecting and the reminder switch are coroutines that may outlive the
 * model, so they hold a QPointer to it and test it after waiting.
 */
#include "features/calendar/calendar_section_model.h"

#include "features/calendar/calendar_connect_card_model.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/microsoft_calendar_connect.h"
#include "runtime/clock.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/settings.h"

#include <QGuiApplication>
#include <QMetaObject>


#include <algorithm>
#include <stdexcept>

namespace {

// The failure reasons that open the administrator panel. They are compared as text with the reason
// worked out in compute(), so the spelling must match the names that
// calendarAuthFailureReasonName() gives; retryOutlook() does nothing for a reason outside this
// list.
const QStringList kAdminReasons{QStringLiteral("adminConsentRequired"), QStringLiteral("adminApprovalRequested"),
                                QStringLiteral("assignmentRequired"), QStringLiteral("blockedByPolicy")};

// The label for an account without an email address; a provider other than microsoft is named as
// Google.
QString providerName(const CalendarAccount &account) {
    return account.provider == CalendarProvider::microsoft ? QStringLiteral("Outlook Calendar")
                                                          : QStringLiteral("Google Calendar");
}

// Guarded pointers: once a service is destroyed its pointer reads as null, and sources built from
// it afterwards behave as if it had not been installed.
struct AppServices {
    QPointer<CalendarConnectionService> connections;
    QPointer<CalendarConnectController> controller;
};

AppServices &appServices() {
    static AppServices services;
    return services;
}

}  // namespace

// Replaces both pointers together. Models that exist already keep the sources they were built
// with; models made later use the new ones.
void CalendarSectionModel::setAppServices(CalendarConnectionService *connections, CalendarConnectController *controller) {
    appServices() = AppServices{connections, controller};
}

namespace {

// The section over the App's connection service and connect controller, and the settings.
class AppCalendarSectionSources final : public CalendarSectionModel::Sources {
public:
    AppCalendarSectionSources(CalendarConnectionService *connections, CalendarConnectController *controller)
        : connections_(connections), controller_(controller) {}

    std::vector<CalendarAccount> accounts() override { return connections_ ? connections_->state().accounts() : std::vector<CalendarAccount>{}; }
    std::optional<CalendarConnectAttempt> attempt() override { return connections_ ? connections_->state().connectAttempt : std::nullopt; }
    // Flattens the controller's optional values to empty strings, which compute() reads as "none".
    // Without a controller the defaults of CalendarConnectState apply, including "primary" as the
    // active connection, whereas a controller without a target gives an empty one.
    CalendarConnectState connectState() override {
        CalendarConnectState s;
        CalendarConnectController *c = controller_;
        if (!c) return s;
        s.busy = c->busy();
        s.disconnectingConnectionId = c->disconnectingConnectionId().value_or(QString());
        s.googleWaitingInBrowser = c->googleWaitingInBrowser();
        s.outlookConnecting = c->outlookWaiting();
        s.outlookCancelled = c->outlookFailureReason() == CalendarAuthFailureReason::cancelled;
        if (c->outlookFailureReason()) s.outlookFailureReason = calendarAuthFailureReasonName(*c->outlookFailureReason());
        s.dismissedAttemptId = c->knownOutlookAttemptId().value_or(QString());
        // A retry recommended for a connect that was started somewhere other than the settings is
        // not shown here.
        s.retryRecommended = c->googleRetryRecommended() && c->connectSource() == CalendarConnectSource::settings;
        if (c->connectProvider()) s.connectingProvider = calendarConnectProviderName(*c->connectProvider());
        s.activeConnectionId = c->outlookTargetConnectionId().value_or(QString());
        s.outlookAttemptId = c->outlookAttemptId().value_or(QString());
        s.outlookAdminConsentUrl = c->outlookAdminConsentUrl().value_or(QString());
        return s;
    }
    bool ownsFailedOutlookAttempt(const CalendarConnectAttempt &attempt) override {
        return controller_ && controller_->ownsFailedOutlookAttempt(attempt);
    }
    // A result that carries no reason is reported as the general failure, so the caller gets a
    // reason name either way.
    QString resultForReason(QString reason) override {
        const CalendarAuthResult result = MicrosoftCalendarConnect::resultForReason(reason);
        return calendarAuthFailureReasonName(result.reason.value_or(CalendarAuthFailureReason::failed));
    }
    // Returns without waiting for the flow. A failure is logged as a warning, and progress comes
    // back through the controller's stateChanged signal, which observe() ties to a rebuild.
    void addGoogle() override {
        if (controller_) fireAndForget(controller_->addGoogle(), failure(), FailureLogLevel::Warning);
    }
    void addMicrosoft(bool retryExtra) override {
        if (controller_) fireAndForget(controller_->addMicrosoft(retryExtra), failure(), FailureLogLevel::Warning);
    }
    void connectGoogle(QString id) override {
        if (controller_) fireAndForget(controller_->connectGoogle(CalendarConnectSource::settings, id), failure(), FailureLogLevel::Warning);
    }
    void connectMicrosoft(QString id) override {
        if (controller_) fireAndForget(controller_->connectMicrosoft(CalendarConnectSource::settings, id), failure(), FailureLogLevel::Warning);
    }
    void cancelGoogle() override {
        if (controller_) controller_->cancelGoogle();
    }
    void cancelMicrosoft() override {
        if (controller_) controller_->cancelMicrosoft();
    }
    void clearFinishedOutlookState() override {
        if (controller_) controller_->clearFinishedOutlookState();
    }
    // A coroutine, so the id is taken by value: a reference could dangle once the caller has gone
    // on. Without a controller it finishes at once.
    QCoro::Task<void> disconnect(QString id) override {
        QPointer<CalendarConnectController> c = controller_;
        if (!c) co_return;
        QCoro::Task<void> disconnecting = c->disconnect(id);
        co_await std::move(disconnecting);
    }
    QCoro::Task<void> ensureNotificationPermissionAndRegister() override {
        QPointer<CalendarConnectController> c = controller_;
        if (!c) co_return;
        QCoro::Task<void> asking = c->ensureNotificationPermissionAndRegister();
        co_await std::move(asking);
    }
    bool useCalendarContextInAi() override { return Settings::instance().useCalendarContextInAi(); }
    void updateUseCalendarContextInAi(bool value) override { Settings::instance().updateUseCalendarContextInAi(value); }
    bool autoDetectMeetingsEnabled() override { return Settings::instance().autoDetectMeetingsEnabled(); }
    QCoro::Task<bool> updateAutoDetectMeetingsEnabled(bool value) override { return Settings::instance().updateAutoDetectMeetingsEnabled(value); }
    // The receiver is the context object of the connections, so they end when it is destroyed and
    // onChange may capture it.
    void observe(QObject *receiver, std::function<void()> onChange) override {
        if (connections_) QObject::connect(connections_, &CalendarConnectionService::stateChanged, receiver, onChange);
        if (controller_) QObject::connect(controller_, &CalendarConnectController::stateChanged, receiver, onChange);
        QObject::connect(&Settings::instance(), &Settings::useCalendarContextInAiChanged, receiver, onChange);
        QObject::connect(&Settings::instance(), &Settings::autoDetectMeetingsEnabledChanged, receiver, onChange);
        // Returning to the foreground counts as a change too, so the parts that depend on the time
        // are worked out again. The cast fails for an application without a GUI, and this
        // connection is then left out.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QObject::connect(app, &QGuiApplication::applicationStateChanged, receiver, [onChange](Qt::ApplicationState s) {
                if (s == Qt::ApplicationActive) onChange();
            });
    }

private:
    static QString failure() { return QStringLiteral("[CalendarSettings] Calendar connect failed"); }
    QPointer<CalendarConnectionService> connections_;
    QPointer<CalendarConnectController> controller_;
};

}  // namespace

std::shared_ptr<CalendarSectionModel::Sources> CalendarSectionModel::appSources(CalendarConnectionService *connections,
                                                                               CalendarConnectController *controller) {
    return std::make_shared<AppCalendarSectionSources>(connections, controller);
}

// Reads the installed services once, at construction, so setAppServices() has to run before QML
// creates the model; otherwise the section stays without accounts and its connect actions do
// nothing.
CalendarSectionModel::CalendarSectionModel(QObject *parent)
    : CalendarSectionModel(appSources(appServices().connections, appServices().controller), parent) {}

CalendarSectionModel::CalendarSectionModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Checked before anything else because the code below, and nearly every method, uses sources_
    // without testing it.
    if (!sources_) throw std::invalid_argument("The calendar section needs the App's sources");
    timer_ = Clock::instance().createTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &ClockTimer::timeout, this, &CalendarSectionModel::rebuild);
    sources_->observe(this, [this] { rebuild(); });
    // The first view is computed directly and no signal is sent, since nothing can be connected to
    // the model while it is being constructed.
    view_ = compute(Clock::instance().now());
    schedule();
    // After the first frame: forget a finished Outlook attempt that is not ours.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Clears before rebuilding so that the new view no longer contains the finished
            // attempt. The queued call is dropped if the model is destroyed first.
            sources_->clearFinishedOutlookState();
            rebuild();
        },
        Qt::QueuedConnection);
}

CalendarSectionModel::~CalendarSectionModel() = default;

// Builds a complete view from the sources and the given time without touching view_ or the timer,
// so the same state and time give the same result. Callers store the view and then call
// schedule().
CalendarSectionModel::View CalendarSectionModel::compute(const QDateTime &now) const {
    View v;
    const std::vector<CalendarAccount> accounts = sources_->accounts();
    const std::optional<CalendarConnectAttempt> attempt = sources_->attempt();
    const CalendarConnectState s = sources_->connectState();
    const bool multi = accounts.size() >= 2;

    // An attempt is pending while the services say so and the user has neither cancelled nor
    // dismissed it. It is live only if it also has an expiry time that lies in the future.
    const bool attemptPending = !s.outlookCancelled && attempt && attempt->status == CalendarConnectAttemptStatus::pending &&
                                attempt->id != s.dismissedAttemptId;
    const bool attemptLive = attemptPending && attempt->expiresAt && *attempt->expiresAt > now;
    // The controller's own flag counts only until a pending attempt exists; from then on the
    // expiry decides. With outlookConnecting set and a pending attempt that has expired, the row
    // therefore stops waiting.
    v.outlookWaiting = (s.outlookConnecting && !attemptPending) || attemptLive;
    v.googleWaiting = s.googleWaitingInBrowser;
    v.busy = s.busy;
    // With no accounts yet, being busy is enough for the spinner; with accounts present, the
    // connect in progress must be Google's.
    v.googleSpinner = s.busy && !v.outlookWaiting &&
                      (accounts.empty() || s.connectingProvider == QLatin1String("google"));

    if (attemptLive) {
        const QDateTime hintAt = attempt->createdAt ? attempt->createdAt->addSecs(kConsentHintDelaySeconds) : QDateTime();
        v.nextRebuild = *attempt->expiresAt;
        // The earlier of the two moments wins. For an attempt created at 12:00:00 that expires at
        // 12:10:00, a view computed at 12:00:05 asks for a rebuild at 12:00:20, and the one
        // computed then asks for 12:10:00. An attempt without a creation time never gets a hint.
        if (hintAt.isValid() && hintAt > now && hintAt < *attempt->expiresAt) v.nextRebuild = hintAt;
        // The hint follows the Outlook waiting row once the attempt is 20 seconds old.
        if (!v.googleWaiting && hintAt.isValid() && hintAt <= now) {
            v.consentHint = true;
            const bool consentReason =
                attempt->reason && sources_->resultForReason(*attempt->reason) ==
                                       QLatin1String("adminConsentRequired");
            // The attempt's own address is used only when its reason is administrator consent and
            // the address is not empty; otherwise the controller's address is taken, which may be
            // empty.
            v.consentHintUrl = consentReason && attempt->adminConsentUrl && !attempt->adminConsentUrl->isEmpty()
                                   ? *attempt->adminConsentUrl
                                   : s.outlookAdminConsentUrl;
        }
    }

    const bool ownsFailed = attempt && sources_->ownsFailedOutlookAttempt(*attempt);
    // A failure in this app that belongs to no attempt: the controller holds a reason but no
    // attempt id. It is kept apart from a failed attempt that this app started, because the two
    // choose the retry differently below.
    const bool localFailure = s.outlookFailureReason.has_value() && s.outlookAttemptId.isEmpty() && !ownsFailed;
    std::optional<QString> reason;
    // The controller's reason comes first if it is local or belongs to an attempt of ours.
    // Otherwise a failed attempt from the services counts, unless it was dismissed or Outlook is
    // waiting again, so an old failure does not cover a new try.
    if (s.outlookFailureReason && (ownsFailed || s.outlookAttemptId.isEmpty())) {
        reason = s.outlookFailureReason;
    } else if (!v.outlookWaiting && attempt && attempt->status == CalendarConnectAttemptStatus::failed &&
               attempt->id != s.dismissedAttemptId) {
        const QString serverReason = attempt->reason.value_or(QString());
        reason = sources_->resultForReason(serverReason);
    }
    if (reason && kAdminReasons.contains(*reason)) {
        v.adminReason = *reason;
        // The attempt's address wins. The controller's is used only for a failure that it produced
        // itself, so that its address is not shown for someone else's attempt.
        if (attempt && attempt->adminConsentUrl && !attempt->adminConsentUrl->isEmpty()) v.adminConsentUrl = *attempt->adminConsentUrl;
        else if (localFailure || ownsFailed) v.adminConsentUrl = s.outlookAdminConsentUrl;
    }
    // Comparing an empty optional with a string gives false, so no reason needs no extra test.
    v.otherProviderConnected = reason == QStringLiteral("otherProviderConnected");
    v.retryRecommended = s.retryRecommended;

    // Our own failures retry the connection the controller was working on; other attempts name
    // their target themselves.
    v.retryTarget = localFailure || ownsFailed ? s.activeConnectionId
                                               : (attempt ? attempt->targetConnectionId.value_or(QString()) : QString());
    // Three cases. Our failed attempt is retried as a new account when it had no target. A local
    // failure always reconnects, and retryOutlook() turns an empty target into "primary". For
    // another attempt, target "abc" with reconnect false means a new account, while "primary" or
    // reconnect true means reconnecting.
    if (ownsFailed) v.retryAsNew = v.retryTarget.isEmpty();
    else if (localFailure) v.retryAsNew = false;
    else v.retryAsNew = !v.retryTarget.isEmpty() && v.retryTarget != QLatin1String("primary") && attempt && !attempt->reconnect;

    v.outlookOnly = accounts.size() == 1 && accounts.front().provider == CalendarProvider::microsoft;
    for (const CalendarAccount &a : accounts) {
        const bool primary = a.id == QLatin1String("primary");
        // The empty check keeps "nothing is being disconnected" from matching an account whose id
        // is empty.
        const bool disconnecting = !s.disconnectingConnectionId.isEmpty() && s.disconnectingConnectionId == a.id;
        // Only the primary account loses its reconnect button while an Outlook connect is waiting;
        // the others keep theirs.
        const bool reconnectAllowed = !primary || !v.outlookWaiting;
        const QString label = a.email ? *a.email : providerName(a);
        const bool outlook = a.provider == CalendarProvider::microsoft;
        const bool reconnectRequired = a.status == CalendarAccountStatus::reconnectRequired;
        // The keys are read by name in QML, so they have to stay in step with the list above the
        // accounts property in the header.
        QVariantMap m;
        m.insert(QStringLiteral("id"), a.id);
        m.insert(QStringLiteral("key"), primary ? QStringLiteral("calendar-connected-account")
                                                : QStringLiteral("calendar-account-") + a.id);
        m.insert(QStringLiteral("provider"), calendarProviderName(a.provider));
        m.insert(QStringLiteral("email"), a.email.value_or(QString()));
        m.insert(QStringLiteral("primary"), primary);
        m.insert(QStringLiteral("disconnecting"), disconnecting);
        // The warning is hidden while the account is being disconnected; showReconnect does not
        // look at that.
        m.insert(QStringLiteral("warning"), reconnectRequired && !disconnecting);
        m.insert(QStringLiteral("showReconnect"), reconnectRequired && reconnectAllowed);
        m.insert(QStringLiteral("reconnectOutlook"), primary && outlook && accounts.size() == 1);
        m.insert(QStringLiteral("reconnectKey"), primary && outlook
                                                     ? QStringLiteral("calendar-reconnect-microsoft")
                                                     : QStringLiteral("calendar-reconnect-") + a.id);
        m.insert(QStringLiteral("disconnectKey"), primary ? QStringLiteral("calendar-disconnect")
                                                          : QStringLiteral("calendar-disconnect-") + a.id);
        // With several accounts the buttons name the account they act on.
        m.insert(QStringLiteral("announce"), multi ? label : QString());
        v.accounts << m;
    }
    return v;
}

// Stopping first discards the deadline of the previous view, so the timer stays off when the new
// view has none.
void CalendarSectionModel::schedule() {
    timer_->stop();
    if (!view_.nextRebuild) return;
    // The clock is read again here and may have passed the deadline since compute(); a negative
    // wait becomes 0 and the timer fires at the next chance.
    const qint64 ms = std::max<qint64>(0, Clock::instance().now().msecsTo(*view_.nextRebuild));
    timer_->start(Clock::Duration(ms));
}

// The view and the timer are replaced before the signal, so a handler that reads properties sees
// the new state.
void CalendarSectionModel::rebuild() {
    view_ = compute(Clock::instance().now());
    schedule();
    emit changed();
}

// Read from the settings on each call and not from the stored view, so it can be newer than the
// rest of the section.
bool CalendarSectionModel::useCalendarContext() const {
    return sources_->useCalendarContextInAi();
}

bool CalendarSectionModel::autoDetectMeetings() const {
    return sources_->autoDetectMeetingsEnabled();
}

// Checks the last computed view, where the limit is reached at five accounts. A call that fails a
// check is dropped without a signal.
void CalendarSectionModel::addGoogle() {
    if (!view_.busy && !view_.outlookWaiting && !limitReached()) sources_->addGoogle();
}

void CalendarSectionModel::addMicrosoft() {
    if (!view_.busy && !view_.outlookWaiting && !limitReached()) sources_->addMicrosoft(false);
}

// Has no busy check, unlike the actions that start something, because cancelling is needed exactly
// while a connect is running.
void CalendarSectionModel::cancelGoogle() {
    sources_->cancelGoogle();
}

void CalendarSectionModel::cancelMicrosoft() {
    sources_->cancelMicrosoft();
}

// Looks the account up in the sources and not in the view, so an id that has disappeared since the
// last rebuild is ignored. The account's provider decides which connect flow runs.
void CalendarSectionModel::reconnect(const QString &connectionId) {
    if (view_.busy) return;
    const std::vector<CalendarAccount> accounts = sources_->accounts();
    const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const CalendarAccount &a) { return a.id == connectionId; });
    if (it == accounts.end()) return;
    if (it->provider == CalendarProvider::microsoft) {
        sources_->connectMicrosoft(connectionId);
    } else {
        sources_->connectGoogle(connectionId);
    }
}

void CalendarSectionModel::copyAdminLink(const QString &url) { CalendarConnectCardModel::copyAdminLinkToClipboard(url); }

void CalendarSectionModel::openAdminHelp() { CalendarConnectCardModel::openAdminHelpArticle(); }

// Works only while an administrator reason is shown. Passing true to addMicrosoft marks the retry,
// where the ordinary add button passes false.
void CalendarSectionModel::retryOutlook() {
    if (view_.busy || view_.adminReason.isEmpty()) return;
    if (view_.retryAsNew) {
        sources_->addMicrosoft(true);
    } else {
        sources_->connectMicrosoft(view_.retryTarget.isEmpty() ? QStringLiteral("primary") : view_.retryTarget);
    }
}

// Starts runDisconnect() without waiting for it. The guarded pointer lets the coroutine end
// quietly if the model is already gone.
void CalendarSectionModel::disconnectAccount(const QString &connectionId) {
    QPointer<CalendarSectionModel> self(this);
    fireAndForget(
        [self, connectionId]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> running = self->runDisconnect(connectionId);
            co_await std::move(running);
        },
        QStringLiteral("[CalendarSettings] Disconnecting a calendar failed"), FailureLogLevel::Warning);
}

void CalendarSectionModel::answerDisconnect(bool disconnect) { emit disconnectAnswered(disconnect); }

// Disconnects at once when the account is the only one, and asks the view first when there are two
// or more. The id is taken by value because it is needed again after the wait.
QCoro::Task<void> CalendarSectionModel::runDisconnect(QString connectionId) {
    if (view_.busy) co_return;
    QPointer<CalendarSectionModel> self(this);
    // Reads the accounts anew on each call, so the second use below sees what changed while the
    // question was open.
    auto find = [this, connectionId]() -> std::optional<CalendarAccount> {
        const std::vector<CalendarAccount> accounts = sources_->accounts();
        for (const CalendarAccount &a : accounts)
            if (a.id == connectionId) return a;
        return std::nullopt;
    };
    const std::optional<CalendarAccount> account = find();
    if (!account) co_return;
    const std::size_t count = sources_->accounts().size();
    if (count >= 2) {
        const QString label = account->email ? *account->email : providerName(*account);
        // Asks before disconnecting one of several accounts; the view answers through answerDisconnect.
        emit disconnectConfirmationRequested(label);
        // Suspends until answerDisconnect() emits its signal or the model is destroyed; an empty
        // result counts as no.
        const bool yes = (co_await signalOrDestroyed(this, &CalendarSectionModel::disconnectAnswered)).value_or(false);
        // The answer counts only while the section is shown and the account is still there.
        if (!self || !yes || !find()) co_return;
    }
    QCoro::Task<void> disconnecting = sources_->disconnect(connectionId);
    co_await std::move(disconnecting);
}

void CalendarSectionModel::setUseCalendarContext(bool value) {
    sources_->updateUseCalendarContextInAi(value);
    emit changed();
}

void CalendarSectionModel::setAutoDetectMeetings(bool value) {
    QPointer<CalendarSectionModel> self(this);
    fireAndForget(
        [self, value]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> turning = self->turnAutoDetectMeetings(value);
            co_await std::move(turning);
        },
        QStringLiteral("[CalendarSettings] Meeting reminders could not be changed"), FailureLogLevel::Warning);
}

// Holds its own reference to the sources, so the steps after the first wait do not need the model.
// If the section is closed while the setting is being stored, the permission is still asked for
// when turning on, and only the changed() signal is skipped.
QCoro::Task<void> CalendarSectionModel::turnAutoDetectMeetings(bool value) {
    QPointer<CalendarSectionModel> self(this);
    const std::shared_ptr<Sources> sources = sources_;
    QCoro::Task<bool> storing = sources->updateAutoDetectMeetingsEnabled(value);
    co_await std::move(storing);
    if (self) emit changed();
    // Reminders need the notification permission; turning them off asks nothing.
    if (value) {
        QCoro::Task<void> asking = sources->ensureNotificationPermissionAndRegister();
        co_await std::move(asking);
    }
}
