#include "features/live_session/live_activity_action_coordinator.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

namespace {

const QString kTag = QStringLiteral("[LiveActivityCoordinator] ");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString text(const std::optional<QString> &value) { return value.value_or(QStringLiteral("null")); }
bool isEmpty(const std::optional<QString> &value) { return !value || value->isEmpty(); }

QString verbFor(LiveActivityActionType type) {
    switch (type) {
    case LiveActivityActionType::pause: return QStringLiteral("pause the session");
    case LiveActivityActionType::resume: return QStringLiteral("resume the session");
    case LiveActivityActionType::end: return QStringLiteral("end the session");
    case LiveActivityActionType::start: return QStringLiteral("start the session");
    case LiveActivityActionType::stop: return QStringLiteral("stop the session");
    }
    return {};
}

}  // namespace

LiveActivityActionCoordinator::LiveActivityActionCoordinator(std::shared_ptr<LiveActivityControllerPort> controller,
                                                             std::shared_ptr<LiveActivityActionSource> source,
                                                             QObject *parent)
    : QObject(parent), controller_(std::move(controller)), source_(std::move(source)) {}

LiveActivityActionCoordinator::~LiveActivityActionCoordinator() { dispose(); }

QString LiveActivityActionCoordinator::actionKey(const LiveActivityAction &action) {
    return text(action.activityId) + QLatin1Char(':') + QString::number(action.timestamp.toMSecsSinceEpoch()) +
           QLatin1Char(':') + liveActivityActionTypeName(action.type);
}

QCoro::Task<void> LiveActivityActionCoordinator::initialize() {
    QPointer<LiveActivityActionCoordinator> self(this);
    try {
        subscription_ = source_->listen([self](const LiveActivityAction &action) {
            if (!self || self->disposed_) return;
            fireAndForget(self->handleAction(action), QStringLiteral("LiveActivity action stream error"));
        });
        watching_ = controller_->watch(this, [self] {
            if (!self || self->disposed_ || !self->pending_) return;
            fireAndForget(self->tryProcessPendingAction(), QStringLiteral("Live activity flushPendingActions failed"));
        });
        QCoro::Task<std::optional<LiveActivityAction>> asking = source_->getLatestAction();
        const std::optional<LiveActivityAction> latest = co_await std::move(asking);
        if (!self || disposed_) co_return;
        if (latest) {
            QCoro::Task<void> handling = handleAction(*latest);
            co_await std::move(handling);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to fetch latest live activity action"), e);
    }
}

void LiveActivityActionCoordinator::dispose() {
    disposed_ = true;
    subscription_.reset();
    QObject::disconnect(watching_);
    stopRetryTimer();
    pending_.reset();
    queuedAt_.reset();
}

bool LiveActivityActionCoordinator::doesMeetingIdMatch(const std::optional<QString> &meetingId) const {
    if (isEmpty(meetingId)) return true;
    if (meetingId == controller_->liveActivityMeetingId() || meetingId == controller_->currentSessionId()) return true;
    return controller_->currentSessionIdentities().contains(*meetingId);
}

bool LiveActivityActionCoordinator::doesActivityIdMatch(const std::optional<QString> &activityId) const {
    if (isEmpty(activityId)) return true;
    const std::optional<QString> tracked = controller_->currentActivityId();
    if (isEmpty(tracked)) return true;
    return activityId == tracked;
}

bool LiveActivityActionCoordinator::shouldDeferForMissingSession(bool requireSessionId) const {
    if (!controller_->liveActivityMeetingId()) return true;
    return requireSessionId && !controller_->currentSessionId();
}

bool LiveActivityActionCoordinator::isBusy() const {
    return controller_->isInitializing() || controller_->isResuming() || controller_->isStopping();
}

QCoro::Task<void> LiveActivityActionCoordinator::handleAction(LiveActivityAction action) {
    QPointer<LiveActivityActionCoordinator> self(this);
    const QString typeText = liveActivityActionTypeText(action.type);
    logger().d(kTag + "Current meeting=" + text(controller_->liveActivityMeetingId()) +
               ", action meeting=" + text(action.meetingId));
    if (!doesMeetingIdMatch(action.meetingId)) {
        logger().w(kTag + "Deferring live activity action " + typeText + ": meeting mismatch (pending: " +
                   text(action.meetingId) + ", active: " + text(controller_->liveActivityMeetingId()) +
                   ", currentSessionId: " + text(controller_->currentSessionId()) + ")");
        queueAction(action);
        co_return;
    }
    if (!controller_->canProcessLiveActivityAction()) {
        logger().w(kTag + "Live activity action " + typeText + " deferred: screen context unavailable");
        queueAction(action);
        co_return;
    }
    if (!doesActivityIdMatch(action.activityId)) {
        const std::optional<QString> tracked = controller_->currentActivityId();
        logger().w(kTag + "Live activity action " + typeText + " deferred: activityId mismatch (pending=" +
                   text(action.activityId) + ", tracked=" + (isEmpty(tracked) ? QStringLiteral("n/a") : *tracked) + ")");
        queueAction(action);
        co_return;
    }
    const QString key = actionKey(action);
    if (inFlightKey_ == key) {
        logger().d(kTag + "Duplicate action " + typeText + " already processing; ignoring");
        co_return;
    }
    if (controller_->lastHandledActionKey() == key) {
        logger().d(kTag + "Duplicate action " + typeText + " already handled; ignoring");
        QCoro::Task<void> clearing = clearLatestActionSafely(QStringLiteral("Failed to clear duplicate live activity action"));
        co_await std::move(clearing);
        co_return;
    }
    if (processing_) {
        logger().w(kTag + "Live activity action " + typeText + " deferred: coordinator busy");
        queueAction(action);
        co_return;
    }

    processing_ = true;
    inFlightKey_ = key;
    Outcome outcome = Outcome::queued;
    try {
        QCoro::Task<Outcome> dispatching = dispatch(action);
        outcome = co_await std::move(dispatching);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error handling live activity action ") + typeText, e);
        queueAction(action);
        outcome = Outcome::queued;
    }
    if (!self) co_return;
    processing_ = false;
    inFlightKey_.reset();
    if (outcome == Outcome::handled) {
        controller_->setLastHandledActionKey(key);
        try {
            controller_->persistLastProcessedActionKey(key);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Failed to persist last live activity action key"), e);
        }
        QCoro::Task<void> clearing = clearLatestActionSafely(QStringLiteral("Failed to clear latest live activity action"));
        co_await std::move(clearing);
        if (!self) co_return;
    }
    // An action queued by another handling meanwhile is retried now; this one, when queued
    // again, waits for the timer or a session change.
    if (pending_ && !(*pending_ == action) && !disposed_)
        fireAndForget(tryProcessPendingAction(), QStringLiteral("Live activity flushPendingActions failed"));
}

QCoro::Task<LiveActivityActionCoordinator::Outcome> LiveActivityActionCoordinator::terminateOrQueue(
    LiveActivityAction action) {
    QPointer<LiveActivityActionCoordinator> self(this);
    const QString meetingId = *action.meetingId;
    QCoro::Task<bool> terminating = controller_->terminateLiveActivity(meetingId);
    const bool ended = co_await std::move(terminating);
    if (!self) co_return Outcome::passedOver;
    if (ended) co_return Outcome::handled;
    controller_->onLiveActivityTerminationFailed(meetingId, QStringLiteral("terminateLiveActivity returned false"));
    queueAction(action);
    co_return Outcome::queued;
}

QCoro::Task<LiveActivityActionCoordinator::Outcome> LiveActivityActionCoordinator::dispatch(LiveActivityAction action) {
    auto &c = *controller_;
    switch (action.type) {
    case LiveActivityActionType::pause: {
        if (isBusy()) {
            logger().w(kTag + "Pause deferred: controller busy (initializing=" + flag(c.isInitializing()) +
                       ", resuming=" + flag(c.isResuming()) + ", stopping=" + flag(c.isStopping()) + ")");
            queueAction(action);
            co_return Outcome::queued;
        }
        if (c.isActive() && !c.isPaused()) {
            logger().i(QStringLiteral("LiveActivity action: pause"));
            QCoro::Task<void> pausing = c.requestPauseSession();
            co_await std::move(pausing);
            co_return Outcome::handled;
        }
        if (c.isPaused()) {
            const bool fromWatch = action.payload && action.payload->value(QStringLiteral("source")) == QStringLiteral("watch");
            if (fromWatch) {
                const std::optional<QString> id = c.currentSessionId();
                if (!id) {
                    logger().w(kTag + "Watch resume deferred: missing session id");
                    queueAction(action);
                    co_return Outcome::queued;
                }
                logger().i(QStringLiteral("LiveActivity action: resume (watch toggle)"));
                QCoro::Task<void> resuming = c.requestResumeSession(*id);
                co_await std::move(resuming);
                co_return Outcome::handled;
            }
            logger().d(kTag + "Pause ignored: already paused");
            co_return Outcome::handled;
        }
        if (shouldDeferForMissingSession(false)) {
            queueAction(action);
            co_return Outcome::queued;
        }
        co_return Outcome::passedOver;
    }
    case LiveActivityActionType::resume: {
        if (isBusy()) {
            logger().w(QStringLiteral("LiveActivity resume deferred: controller busy"));
            queueAction(action);
            co_return Outcome::queued;
        }
        if (!c.isPaused()) {
            if (c.isActive()) {
                logger().d(kTag + "Resume ignored: already active");
                co_return Outcome::handled;
            }
            if (shouldDeferForMissingSession(true)) {
                queueAction(action);
                co_return Outcome::queued;
            }
            co_return Outcome::passedOver;
        }
        const std::optional<QString> id = c.currentSessionId();
        logger().d(kTag + "Resume evaluated with sessionId=" + text(id));
        if (!id) {
            logger().w(kTag + "Resume deferred: missing session id");
            queueAction(action);
            co_return Outcome::queued;
        }
        logger().i(QStringLiteral("LiveActivity action: resume"));
        QCoro::Task<void> resuming = c.requestResumeSession(*id);
        co_await std::move(resuming);
        co_return Outcome::handled;
    }
    case LiveActivityActionType::end:
    case LiveActivityActionType::stop: {
        const bool isEnd = action.type == LiveActivityActionType::end;
        if (c.isStopping()) {
            logger().w(kTag + (isEnd ? "End" : "Stop") + " deferred: stop already in progress");
            queueAction(action);
            co_return Outcome::queued;
        }
        if (c.isActive() || c.isPaused()) {
            logger().i(QStringLiteral("LiveActivity action: ") + (isEnd ? "end" : "stop"));
            QCoro::Task<void> stopping = c.requestStopSession();
            co_await std::move(stopping);
            co_return Outcome::handled;
        }
        logger().i(kTag + (isEnd ? "No active session; ending live activity directly"
                                 : "No active session; terminating live activity directly"));
        if (isEmpty(action.meetingId)) {
            logger().w(kTag + (isEnd ? "End" : "Stop") + " ignored: missing meetingId for termination");
            co_return Outcome::handled;
        }
        QCoro::Task<Outcome> terminating = terminateOrQueue(action);
        const Outcome outcome = co_await std::move(terminating);
        co_return outcome;
    }
    case LiveActivityActionType::start: {
        if (!isBusy() && !c.isActive() && !c.isPaused()) {
            logger().i(QStringLiteral("LiveActivity action: start"));
            QCoro::Task<void> starting = c.routeStart();
            co_await std::move(starting);
            co_return Outcome::handled;
        }
        logger().d(kTag + "Start ignored; controller busy or session already active/paused");
        co_return Outcome::handled;
    }
    }
    co_return Outcome::passedOver;
}

void LiveActivityActionCoordinator::queueAction(const LiveActivityAction &action) {
    if (disposed_) return;
    pending_ = action;
    queuedAt_ = Clock::instance().now();
    logger().i(kTag + "Queued action " + liveActivityActionTypeName(action.type) +
               " for retry (pending meeting=" + text(action.meetingId) + ")");
    retryLater();
}

void LiveActivityActionCoordinator::retryLater() {
    if (retryTimer_) return;
    retryTimer_ = Clock::instance().createTimer(this);
    QPointer<LiveActivityActionCoordinator> self(this);
    connect(retryTimer_, &ClockTimer::timeout, this, [self] {
        if (self) fireAndForget(self->tryProcessPendingAction(), QStringLiteral("Live activity flushPendingActions failed"));
    });
    retryTimer_->start(kRetryInterval);
}

void LiveActivityActionCoordinator::stopRetryTimer() {
    if (!retryTimer_) return;
    retryTimer_->stop();
    retryTimer_->deleteLater();
    retryTimer_ = nullptr;
}

QCoro::Task<void> LiveActivityActionCoordinator::tryProcessPendingAction() {
    if (disposed_) co_return;
    if (!pending_) {
        stopRetryTimer();
        co_return;
    }
    const LiveActivityAction action = *pending_;
    if (queuedAt_ && queuedAt_->msecsTo(Clock::instance().now()) > std::chrono::milliseconds(kMatchLimit).count()) {
        QCoro::Task<void> dropping = timeOut(action);
        co_await std::move(dropping);
        co_return;
    }
    const bool meeting = doesMeetingIdMatch(action.meetingId);
    const bool activity = doesActivityIdMatch(action.activityId);
    if (meeting && activity) {
        pending_.reset();
        queuedAt_.reset();
        stopRetryTimer();
        QCoro::Task<void> handling = handleAction(action);
        co_await std::move(handling);
        co_return;
    }
    if (!meeting) {
        logger().d(kTag + "Pending action still waiting for meeting match (pending=" + text(action.meetingId) +
                   ", active=" + text(controller_->liveActivityMeetingId()) + ")");
    } else {
        const std::optional<QString> tracked = controller_->currentActivityId();
        logger().d(kTag + "Pending action waiting for activityId match (pending=" + text(action.activityId) +
                   ", tracked=" + (isEmpty(tracked) ? QStringLiteral("n/a") : *tracked) + ")");
    }
}

QCoro::Task<void> LiveActivityActionCoordinator::timeOut(LiveActivityAction action) {
    QPointer<LiveActivityActionCoordinator> self(this);
    pending_.reset();
    queuedAt_.reset();
    stopRetryTimer();
    logger().w(kTag + "Dropping live activity action " + liveActivityActionTypeText(action.type) +
               ": timed out waiting for session context");
    if (!isEmpty(action.meetingId)) {
        const QString meetingId = *action.meetingId;
        bool ended = false;
        try {
            QCoro::Task<bool> terminating = controller_->terminateLiveActivity(meetingId);
            ended = co_await std::move(terminating);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[LiveActivityCoordinator] Timeout cleanup failed"), e);
        }
        if (!self) co_return;
        if (!ended) controller_->onLiveActivityTerminationFailed(meetingId, QStringLiteral("timeout_cleanup_failed"));
    } else {
        logger().w(kTag + "Timeout cleanup skipped: missing meetingId");
    }
    showActionFailureSnackbar(action.type);
    QCoro::Task<void> clearing = clearLatestActionSafely(QStringLiteral("Failed to clear pending live activity action"));
    co_await std::move(clearing);
}

QCoro::Task<void> LiveActivityActionCoordinator::clearLatestActionSafely(QString failureMessage) {
    try {
        QCoro::Task<void> clearing = source_->clearLatestAction();
        co_await std::move(clearing);
    } catch (const std::exception &e) {
        logger().e(failureMessage, e);
    }
}

void LiveActivityActionCoordinator::showActionFailureSnackbar(LiveActivityActionType type) {
    if (!controller_->canProcessLiveActivityAction()) {
        logger().w(kTag + "Unable to show failure snackbar: no active context");
        return;
    }
    controller_->showWarningToast(QStringLiteral("Action not completed"),
                                  "We couldn't " + verbFor(type) + " from the lock screen. Open Rozi to try again.");
}
