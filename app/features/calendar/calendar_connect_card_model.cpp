/*
 * Turns settings, connection state and connect progress into one snapshot, view_, that the QML
 * properties read. Signals from Settings, the connection service, the connect controller and the
 * hint timer lead to rebuild(), which recomputes the whole snapshot through compute() and emits
 * changed(). User actions check that snapshot first and then hand the work to the controller,
 * whose own signal brings the card up to date. Two things are shared by the cards of a process:
 * the installed sources and the flag that a card was offered. Dismissal and the logged-once mark
 * live in Settings.
 */
#include "features/calendar/calendar_connect_card_model.h"

#include "core/config/settings.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_connection_service.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>

#include <stdexcept>

namespace {

// Process-wide, not per card: compute() sets it in whichever instance first gets a mode.
bool offeredThisRun = false;

// Before start-up installs the App's: no services, nothing logged or opened.
class NoCardSources final : public CalendarConnectCardModel::Sources {
public:
    CalendarConnectionService *connections() const override { return nullptr; }
    CalendarConnectController *controller() const override { return nullptr; }
    QCoro::Task<void> logEvent(QString, QString) override { co_return; }
    void openAdminHelp() override {}
    QString currentUid() const override { return {}; }
};

// A function-local static is built on first use, so a card or setAppSources() can come first in
// any order. The slot holds a non-null pointer from the start, and setAppSources() keeps it so.
// Cards copy the pointer when constructed, so a later replacement does not reach cards that
// already exist.
std::shared_ptr<CalendarConnectCardModel::Sources> &appSourcesSlot() {
    static std::shared_ptr<CalendarConnectCardModel::Sources> sources = std::make_shared<NoCardSources>();
    return sources;
}

// These strings are both the `mode` value QML compares against and the value logged on dismissal,
// so a change here affects both.
QString modeName(CalendarConnectCardMode mode) {
    return mode == CalendarConnectCardMode::connect ? QStringLiteral("connect") : QStringLiteral("reminders");
}

}  // namespace

std::optional<CalendarConnectCardMode> calendarConnectCardMode(bool remindersEnabled, bool dismissed, bool eligible,
                                                               bool serverConfirmed, bool busy,
                                                               const CalendarConnectionState &state) {
    // These three tests come first because they rule out both modes. Until the server has
    // confirmed the state, a user with a calendar could look like one without, and the connect
    // card would flash up wrongly.
    if (!eligible || !serverConfirmed || dismissed) return std::nullopt;
    // Busy is deliberately not tested here: the connect card has to stay up while its own connect
    // runs, to show the spinner and the hint. A state with no primary but one extra account does
    // not match and falls through to the reminders test.
    if (!state.connected && state.extraAccounts.empty()) return CalendarConnectCardMode::connect;
    if (state.hasAnyAccount() && !state.reconnectRequired && !remindersEnabled && !busy)
        return CalendarConnectCardMode::reminders;
    return std::nullopt;
}

bool calendarConnectCardOfferedThisRun() { return offeredThisRun; }

void CalendarConnectCardModel::setAppSources(std::shared_ptr<Sources> sources) {
    // Null is swapped for the empty sources, so the QML constructor, which reads this slot, does
    // not hit the null check in the other constructor.
    appSourcesSlot() = sources ? std::move(sources) : std::make_shared<NoCardSources>();
}

CalendarConnectCardModel::CalendarConnectCardModel(QObject *parent) : CalendarConnectCardModel(appSourcesSlot(), parent) {}

CalendarConnectCardModel::CalendarConnectCardModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Must come before rebuild() below, which dereferences sources_ without a check.
    if (!sources_) throw std::invalid_argument("CalendarConnectCardModel needs its sources");
    hintTimer_ = Clock::instance().createTimer(this);
    hintTimer_->setSingleShot(true);
    // The timer carries no state of its own: when it fires, compute() measures the elapsed time
    // again and turns the hint on.
    connect(hintTimer_, &ClockTimer::timeout, this, &CalendarConnectCardModel::rebuild);
    connect(&Settings::instance(), &Settings::autoDetectMeetingsEnabledChanged, this, &CalendarConnectCardModel::rebuild);
    connect(&Settings::instance(), &Settings::calendarConnectCardDismissedChanged, this, &CalendarConnectCardModel::rebuild);
    connect(&Settings::instance(), &Settings::calendarConnectCardDismissedUidsChanged, this, &CalendarConnectCardModel::rebuild);
    // Fills view_ before QML reads a property. It also attaches to the services if the sources
    // already have them.
    rebuild();
}

CalendarConnectCardModel::~CalendarConnectCardModel() = default;

// Attaches to services that may appear after the card was built, which is why compute() calls it
// each time. Comparing with the observed pointer prevents a second connection to the same object
// and so double rebuilds. The observed pointers are QPointers and turn null when a service is
// destroyed, so a successor gets connected in turn. A null answer from the sources leaves the last
// observed object in place.
void CalendarConnectCardModel::observe() {
    CalendarConnectionService *connections = sources_->connections();
    if (connections && connections != observedConnections_) {
        observedConnections_ = connections;
        connect(connections, &CalendarConnectionService::stateChanged, this, &CalendarConnectCardModel::rebuild);
        connect(connections, &CalendarConnectionService::serverConfirmedChanged, this, &CalendarConnectCardModel::rebuild);
    }
    CalendarConnectController *controller = sources_->controller();
    if (controller && controller != observedController_) {
        observedController_ = controller;
        connect(controller, &CalendarConnectController::stateChanged, this, &CalendarConnectCardModel::rebuild);
    }
}

void CalendarConnectCardModel::setEligible(bool value) {
    if (eligible_ == value) return;
    eligible_ = value;
    rebuild();
}

void CalendarConnectCardModel::setUserId(const QString &value) {
    if (userId_ == value) return;
    userId_ = value;
    rebuild();
}

std::optional<QString> CalendarConnectCardModel::effectiveUid() const {
    // An id set by the host wins over the signed-in user's. If both are empty the result is
    // nullopt, and dismissal is then looked up and stored without a user.
    const QString uid = userId_.isEmpty() ? sources_->currentUid() : userId_;
    if (uid.isEmpty()) return std::nullopt;
    return uid;
}

QString CalendarConnectCardModel::mode() const { return view_.mode ? modeName(*view_.mode) : QString(); }

// Tells whether the browser wait has lasted kPendingHintSeconds, and otherwise arms the timer for
// the remainder. Started 5 s ago: 20000 - 5000 = 15000 ms are left, so it returns false and the
// timer triggers a rebuild in 15 s; at that rebuild nothing is left and it returns true. Because
// the remainder is derived from the start time, rebuilds in between do not prolong the wait.
bool CalendarConnectCardModel::pendingHint(const std::optional<QDateTime> &startedAt) {
    hintTimer_->stop();
    if (!startedAt) return false;
    const qint64 left = qint64(kPendingHintSeconds) * 1000 - startedAt->msecsTo(Clock::instance().now());
    if (left <= 0) return true;
    hintTimer_->start(Clock::Duration(left));
    return false;
}

CalendarConnectCardModel::View CalendarConnectCardModel::compute() {
    View v;
    // Has to precede the reads of the observed pointers below, or a service that has just appeared
    // would be missed in this pass.
    observe();
    const std::optional<QString> uid = effectiveUid();
    const bool dismissed = Settings::instance().isCalendarConnectCardDismissedFor(uid);
    CalendarConnectionService *connections = observedConnections_;
    CalendarConnectController *controller = observedController_;
    // Without a service the state is a default one and serverConfirmed is false, so no mode
    // results.
    const CalendarConnectionState state = connections ? connections->state() : CalendarConnectionState{};
    const bool serverConfirmed = connections && connections->serverConfirmed();
    v.busy = controller && controller->busy();
    v.mode = calendarConnectCardMode(Settings::instance().autoDetectMeetingsEnabled(), dismissed, eligible_, serverConfirmed,
                                     v.busy, state);
    if (v.mode) offeredThisRun = true;
    // Lets QML tell "no card" from "not known yet". An ineligible or dismissed card stays hidden
    // whatever the server says; otherwise the answer is open until the server confirms.
    v.settled = !eligible_ || dismissed || serverConfirmed;
    if (!v.mode || !controller) {
        // With no card or no controller there is no wait to time, so a timer left from an earlier
        // pass is stopped. The progress and failure fields keep their defaults.
        hintTimer_->stop();
        return v;
    }
    // A connect started on the settings screen still makes the card busy, but its spinner, hint
    // and failure do not appear here.
    const bool fromCard = controller->connectSource() == CalendarConnectSource::card;
    const bool connectingFromCard = v.busy && fromCard;
    const auto provider = controller->connectProvider();
    v.googleSpinner = connectingFromCard && provider == CalendarConnectProvider::google;
    v.microsoftSpinner = connectingFromCard && provider == CalendarConnectProvider::microsoft;
    v.waitingInBrowser = v.microsoftSpinner && controller->outlookWaiting();
    // The comma expression stops the timer and yields false, so a finished or cancelled wait
    // leaves no pending rebuild.
    v.showPendingHint = v.waitingInBrowser ? pendingHint(controller->outlookStartedAt()) : (hintTimer_->stop(), false);
    if (fromCard && provider == CalendarConnectProvider::microsoft && controller->outlookFailureReason()) {
        v.failureReason = calendarAuthFailureReasonName(*controller->outlookFailureReason());
        v.adminBlocked = isCalendarAdminReason(*controller->outlookFailureReason());
    }
    v.retryRecommended = fromCard && provider == CalendarConnectProvider::google && controller->googleRetryRecommended();
    v.adminConsentUrl = controller->outlookAdminConsentUrl().value_or(QString());
    return v;
}

// Replaces the snapshot as a whole, so properties cannot mix old and new values. One changed()
// serves all of them and is emitted even if nothing differs.
void CalendarConnectCardModel::rebuild() {
    view_ = compute();
    if (view_.mode) scheduleShown();
    emit changed();
}

void CalendarConnectCardModel::scheduleShown() {
    // shownScheduled_ keeps a burst of rebuilds from queueing several calls before the first one
    // runs.
    if (shownScheduled_ || Settings::instance().calendarConnectCardShownLogged()) return;
    shownScheduled_ = true;
    QPointer<CalendarConnectCardModel> self(this);
    // After the card has been drawn; at most once per installation.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->shownScheduled_ = false;
            // Checked again because another card may have logged the event between queueing and
            // running.
            if (Settings::instance().calendarConnectCardShownLogged()) return;
            self->log(QStringLiteral("calendar_card_shown"), {});
            Settings::instance().markCalendarConnectCardShownLogged();
        },
        Qt::QueuedConnection);
}

void CalendarConnectCardModel::log(QString event, QString value) {
    fireAndForget(sources_->logEvent(std::move(event), std::move(value)), QStringLiteral("Calendar card analytics failed"),
                  FailureLogLevel::Warning);
}

void CalendarConnectCardModel::connectGoogle() {
    CalendarConnectController *controller = observedController_;
    // The guards use the last snapshot, so a tap that arrives after the card has gone or a connect
    // has begun does nothing.
    if (!view_.mode || view_.busy || !controller) return;
    log(QStringLiteral("calendar_card_connect_tapped"), QStringLiteral("google"));
    fireAndForget(controller->connectGoogle(CalendarConnectSource::card), QStringLiteral("[CalendarCard] Google connect failed"),
                  FailureLogLevel::Warning);
}

void CalendarConnectCardModel::connectMicrosoft() {
    CalendarConnectController *controller = observedController_;
    if (!view_.mode || view_.busy || !controller) return;
    // A QCoro task starts running at the call, so the controller has already taken its busy state
    // up to its first suspension when this returns.
    fireAndForget(controller->connectMicrosoft(CalendarConnectSource::card),
                  QStringLiteral("[CalendarCard] Outlook connect failed"), FailureLogLevel::Warning);
    log(QStringLiteral("calendar_card_connect_tapped"), QStringLiteral("microsoft"));
}

void CalendarConnectCardModel::enableReminders() {
    CalendarConnectController *controller = observedController_;
    // An empty mode compares unequal to `reminders`, so this also covers the case of no card.
    if (view_.mode != CalendarConnectCardMode::reminders || view_.busy || !controller) return;
    fireAndForget(controller->enableMeetingReminders(), QStringLiteral("[CalendarCard] Meeting reminders could not be turned on"),
                  FailureLogLevel::Warning);
}

void CalendarConnectCardModel::cancel() {
    // Ends the Outlook wait only; a Google sign-in is not touched from here.
    if (CalendarConnectController *controller = observedController_) controller->cancelMicrosoft();
}

void CalendarConnectCardModel::dismiss() {
    fireAndForget(runDismiss(), QStringLiteral("[CalendarCard] Dismissing the card failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> CalendarConnectCardModel::runDismiss() {
    if (!view_.mode) co_return;
    // Copied because marking the card dismissed can signal a Settings change, which rebuilds the
    // view and empties view_.mode before the toast picks its text.
    const CalendarConnectCardMode mode = *view_.mode;
    log(QStringLiteral("calendar_card_dismissed"), modeName(mode));
    Settings::instance().markCalendarConnectCardDismissed(effectiveUid());
    // The dismissal is already stored at this point; without a localization manager just the toast
    // is left out.
    if (LocalizationManager::current() == nullptr) co_return;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showInfo(t.calendarConnectCardHiddenTitle(),
                           ToastService::described(mode == CalendarConnectCardMode::reminders
                                                       ? t.calendarConnectCardHiddenRemindersBody()
                                                       : t.calendarConnectCardHiddenBody()));
}

void CalendarConnectCardModel::copyAdminLink(const QString &url) { copyAdminLinkToClipboard(url); }

void CalendarConnectCardModel::openAdminHelpArticle() {
    // Being static it has no card to ask, so it uses the installed sources, while the member
    // openAdminHelp() uses the ones its card was given.
    appSourcesSlot()->openAdminHelp();
}

void CalendarConnectCardModel::copyAdminLinkToClipboard(const QString &url) {
    if (url.isEmpty()) return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard) clipboard->setText(url);
    if (LocalizationManager::current() == nullptr) return;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Success is judged by reading the clipboard back, since setText() reports no failure. A
    // missing clipboard takes the error branch.
    if (clipboard && clipboard->text() == url) ToastService::showSuccess(t.linkCopiedTitle());
    else ToastService::showError(t.error(), ToastService::described(t.calendarAdminLinkCopyFailed()));
}

void CalendarConnectCardModel::openAdminHelp() {
    sources_->openAdminHelp();
}
