#include "features/meeting_prompts/meeting_prompt_coordinator.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QUuid>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("MeetingPromptCoordinator: ");
const QString kIgnoreApp = QStringLiteral("ignore_app");

QString kindName(const PromptTrigger &t) { return meetingPromptSourceKindName(t.sourceKind); }

// "(zoom gen=3)", "(calendar gen=null)".
QString triggerLabel(const PromptTrigger &t) {
    return QStringLiteral("(") + (t.app ? detectedMeetingAppId(*t.app) : QStringLiteral("calendar")) +
           QStringLiteral(" gen=") + (t.activityGeneration ? QString::number(*t.activityGeneration) : QStringLiteral("null")) +
           QStringLiteral(")");
}

void logDroppedAt(const PromptTrigger &t, const QString &stage, const QString &reason) {
    logger().i(kTag + QStringLiteral("dropped ") + kindName(t) + QStringLiteral(" trigger ") + stage + QStringLiteral(": ") + reason);
}

NotificationDisposition showFailedFor(const QString &id) {
    NotificationDisposition d;
    d.reason = NotificationReason::showFailed;
    d.notificationId = id;
    return d;
}

}  // namespace

MeetingPromptSwitchObserver::MeetingPromptSwitchObserver(MeetingPromptCoordinator *coordinator, std::size_t index)
    : QObject(coordinator), coordinator_(coordinator), index_(index) {}

void MeetingPromptSwitchObserver::report() { coordinator_->onSwitchReport(index_); }

MeetingPromptCoordinator::MeetingPromptCoordinator(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)) {
    if (!options_.neighbours || !options_.presenter)
        throw std::invalid_argument("MeetingPromptCoordinator needs its neighbours and its presenter");
}

MeetingPromptCoordinator::~MeetingPromptCoordinator() {
    for (const auto &c : subscriptions_) QObject::disconnect(c);
}

const MeetingPromptSourceRegistration *MeetingPromptCoordinator::registrationFor(MeetingPromptSourceKind kind) const {
    for (const MeetingPromptSourceRegistration &r : options_.sources)
        if (r.source && r.source->sourceKind() == kind) return &r;
    return nullptr;
}

std::optional<MeetingPromptPresentationKind> MeetingPromptCoordinator::presentationKind(const PromptTrigger &t) const {
    if (options_.neighbours->isSessionBusy()) return std::nullopt;
    if (options_.neighbours->isSessionPaused()) {
        if (t.sourceKind == MeetingPromptSourceKind::applicationActivity) return MeetingPromptPresentationKind::pausedRollover;
        return std::nullopt;
    }
    return MeetingPromptPresentationKind::start;
}

bool MeetingPromptCoordinator::presentable(const PromptTrigger &t, int g) const {
    const MeetingPromptSourceRegistration *r = registrationFor(t.sourceKind);
    return started_ && g == generation_ && r && r->enabled() && userReady() && presentationKind(t).has_value();
}

// ---- life cycle ----

void MeetingPromptCoordinator::start() {
    if (started_ || disposed_) return;
    started_ = true;
    for (std::size_t i = 0; i < options_.sources.size(); ++i) {
        const MeetingPromptSourceRegistration &r = options_.sources[i];
        if (!r.source) continue;
        subscriptions_.push_back(
            connect(r.source.data(), &MeetingPromptSource::triggered, this, &MeetingPromptCoordinator::onTrigger));
        if (r.enabledOwner && r.enabledProperty) {
            const QMetaObject *meta = r.enabledOwner->metaObject();
            const QMetaProperty property = meta->property(meta->indexOfProperty(r.enabledProperty));
            if (property.hasNotifySignal()) {
                auto *observer = new MeetingPromptSwitchObserver(this, i);
                const QMetaMethod slot = observer->metaObject()->method(observer->metaObject()->indexOfSlot("report()"));
                connect(r.enabledOwner.data(), property.notifySignal(), observer, slot);
                observers_.push_back(observer);
            }
        }
        if (r.enabled()) r.source->start();
    }
}

void MeetingPromptCoordinator::onSwitchReport(std::size_t index) {
    if (!started_ || index >= options_.sources.size()) return;
    const MeetingPromptSourceRegistration &r = options_.sources[index];
    if (!r.source) return;
    if (r.enabled()) {
        r.source->start();
        return;
    }
    r.source->stop();
    const MeetingPromptSourceKind kind = r.source->sourceKind();
    QPointer<MeetingPromptCoordinator> self(this);
    queue([self, kind] { return cancelActive(self, kind); });
}

QCoro::Task<void> MeetingPromptCoordinator::dismissActive() {
    ++generation_;
    QPointer<MeetingPromptCoordinator> self(this);
    return enqueue([self] { return cancelActive(self, std::nullopt); });
}

QCoro::Task<void> MeetingPromptCoordinator::resetUserData() {
    auto dismissing = dismissActive();
    co_await std::move(dismissing);
}

QCoro::Task<void> MeetingPromptCoordinator::dispose() {
    if (disposed_) co_return;
    disposed_ = true;
    started_ = false;
    ++generation_;
    for (MeetingPromptSwitchObserver *o : observers_) delete o;
    observers_.clear();
    for (const auto &c : subscriptions_) QObject::disconnect(c);
    subscriptions_.clear();
    for (const MeetingPromptSourceRegistration &r : options_.sources)
        if (r.source) r.source->stop();
    QPointer<MeetingPromptCoordinator> self(this);
    auto cancelling = enqueue([self] { return cancelActive(self, std::nullopt); });
    co_await std::move(cancelling);
}

// ---- the queue ----

QCoro::Task<void> MeetingPromptCoordinator::enqueue(std::function<QCoro::Task<void>()> step) {
    // A failing step is logged and never stops the queue.
    return transitions_.run([step = std::move(step)]() -> QCoro::Task<void> {
        return [](std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> {
            try {
                auto running = run();
                co_await std::move(running);
            } catch (const std::exception &e) {
                logger().e(kTag + QStringLiteral("transition failed"), e);
            } catch (...) {
                logger().e(kTag + QStringLiteral("transition failed"));
            }
        }(step);
    });
}

void MeetingPromptCoordinator::queue(std::function<QCoro::Task<void>()> step) {
    fireAndForget(enqueue(std::move(step)), kTag + QStringLiteral("transition failed"));
}

// ---- triggers ----

void MeetingPromptCoordinator::onTrigger(const PromptTrigger &trigger) {
    const MeetingPromptSourceRegistration *r = registrationFor(trigger.sourceKind);
    const bool ready = userReady();
    if (started_ && r && r->enabled() && ready && presentationKind(trigger)) {
        const int g = ++generation_;
        QPointer<MeetingPromptCoordinator> self(this);
        queue([self, trigger, g] { return presentLatest(self, trigger, g); });
        return;
    }
    QString reason;
    const bool busy = options_.neighbours->isSessionBusy();
    const bool paused = options_.neighbours->isSessionPaused();
    if (!started_) reason = QStringLiteral("coordinator_stopped");
    else if (!r) reason = QStringLiteral("source_missing");
    else if (!r->enabled()) reason = QStringLiteral("disabled");
    else if (ready && busy) reason = QStringLiteral("session_in_progress");
    else if (ready && paused && trigger.sourceKind == MeetingPromptSourceKind::calendar) reason = QStringLiteral("session_paused");
    else reason = QStringLiteral("user_not_ready");
    logger().i(kTag + QStringLiteral("dropped ") + kindName(trigger) + QStringLiteral(" trigger ") + triggerLabel(trigger) +
               QStringLiteral(": ") + reason);
}

QCoro::Task<void> MeetingPromptCoordinator::presentLatest(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                                          int g) {
    const QString superseded = QStringLiteral("superseded_or_state_changed");
    if (!self || !self->presentable(trigger, g)) {
        logDroppedAt(trigger, QStringLiteral("before present"), superseded);
        co_return;
    }
    auto cancelling = cancelActive(self, std::nullopt);
    co_await std::move(cancelling);
    if (!self) co_return;
    const auto kind = self->presentationKind(trigger);
    if (!self->presentable(trigger, g) || !kind) {
        logDroppedAt(trigger, QStringLiteral("after cancel"), superseded);
        co_return;
    }
    std::optional<QString> pausedId;
    if (*kind == MeetingPromptPresentationKind::pausedRollover) {
        auto reading = self->options_.neighbours->pausedSessionId();
        pausedId = co_await std::move(reading);
        if (!self || !self->presentable(trigger, g) || self->presentationKind(trigger) != kind) {
            logDroppedAt(trigger, QStringLiteral("after paused-id lookup"), superseded);
            co_return;
        }
    }
    const MeetingPromptSourceRegistration *r = self->registrationFor(trigger.sourceKind);
    if (*kind == MeetingPromptPresentationKind::pausedRollover && !pausedId) {
        logDroppedAt(trigger, QStringLiteral("before present"), QStringLiteral("paused_session_missing"));
        QPointer<MeetingPromptSource> source = r->source;
        auto recording = source->recordDisposition(trigger, NotificationReason::showFailed);
        co_await std::move(recording);
        if (source) source->release(trigger);
        co_return;
    }

    const Clock::Duration duration =
        self->options_.neighbours->autoDismissAfter(trigger);
    if (duration.count() <= 0) {
        // Its time on screen is over before it is shown (a calendar prompt long after its start):
        // showing it with no limit would keep it up for good. It counts as left to time out.
        logDroppedAt(trigger, QStringLiteral("before present"), QStringLiteral("display_time_elapsed"));
        QPointer<MeetingPromptSource> source = r->source;
        auto recording = source->recordDisposition(trigger, NotificationReason::autoDismissed);
        co_await std::move(recording);
        co_return;
    }

    const QString promptId = trigger.occurrenceKey() + QStringLiteral("#") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    self->activePromptId_ = promptId;
    self->activeTrigger_ = trigger;
    self->activeKind_ = kind;
    self->activePausedSessionId_ = pausedId;
    QCoro::Task<NotificationDisposition> showing = [](NotificationDisposition d) -> QCoro::Task<NotificationDisposition> {
        co_return d;
    }(showFailedFor(promptId));
    bool threw = false;
    try {
        showing = self->options_.presenter->show(trigger, duration, promptId, *kind);
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("presenter.show failed"), e);
        threw = true;
    }
    if (!threw)
        logger().i(kTag + QStringLiteral("presented ") + kindName(trigger) + QStringLiteral(" prompt ") + triggerLabel(trigger));
    // The answer is awaited off the queue, so a newer trigger can replace this prompt meanwhile.
    fireAndForget(awaitAnswer(self, trigger, std::move(showing), promptId), kTag + QStringLiteral("transition failed"));
}

QCoro::Task<void> MeetingPromptCoordinator::awaitAnswer(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                                        QCoro::Task<NotificationDisposition> showing, QString promptId) {
    NotificationDisposition disposition = showFailedFor(promptId);
    try {
        disposition = co_await std::move(showing);
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("presenter.show failed"), e);
        disposition = showFailedFor(promptId);
    }
    if (!self) co_return;
    auto applying = self->enqueue([self, trigger, disposition] { return applyDisposition(self, trigger, disposition); });
    co_await std::move(applying);
}

QCoro::Task<void> MeetingPromptCoordinator::applyDisposition(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                                             NotificationDisposition d) {
    if (!self) co_return;
    if (!self->activePromptId_ || d.notificationId != *self->activePromptId_) {
        if (d.reason != NotificationReason::programmaticDismissed)
            logger().d(kTag + QStringLiteral("ignoring stale disposition ") + notificationReasonWire(d.reason) +
                       QStringLiteral(" for ") + d.notificationId + QStringLiteral("; active=") +
                       self->activePromptId_.value_or(QStringLiteral("null")));
        co_return;
    }
    const MeetingPromptPresentationKind kind = self->activeKind_.value_or(MeetingPromptPresentationKind::start);
    const std::optional<QString> pausedId = self->activePausedSessionId_;
    self->clearActive();
    const MeetingPromptSourceRegistration *r = self->registrationFor(trigger.sourceKind);
    if (!r) {
        logger().w(kTag + QStringLiteral("no source registered for ") + kindName(trigger));
        co_return;
    }
    QPointer<MeetingPromptSource> source = r->source;
    const bool ignoreRequest = d.actionId == kIgnoreApp;
    NotificationReason reason = d.reason;
    if (ignoreRequest && reason == NotificationReason::accepted) reason = NotificationReason::userDismissed;

    auto record = [&source, &trigger](NotificationReason why) -> QCoro::Task<void> {
        if (!source) return []() -> QCoro::Task<void> { co_return; }();
        return source->recordDisposition(trigger, why);
    };
    switch (reason) {
    case NotificationReason::accepted: {
        auto recording = record(reason);
        co_await std::move(recording);
        if (!self) co_return;
        if (!self->userReady()) {
            logger().i(kTag + QStringLiteral("ignored accept for ") + kindName(trigger) + QStringLiteral(" trigger: user_not_ready"));
            co_return;
        }
        try {
            auto accepting = acceptPath(self, trigger, kind, pausedId);
            co_await std::move(accepting);
        } catch (const std::exception &e) {
            logger().e(kTag + QStringLiteral("onAccept failed"), e);
        }
        co_return;
    }
    case NotificationReason::userDismissed: {
        auto recording = record(reason);
        co_await std::move(recording);
        if (!self) co_return;
        if (ignoreRequest && self->userReady() && kind == MeetingPromptPresentationKind::start &&
            trigger.sourceKind == MeetingPromptSourceKind::applicationActivity && trigger.app) {
            auto ignoring = self->options_.neighbours->onIgnoreApp(*trigger.app);
            co_await std::move(ignoring);
        }
        co_return;
    }
    case NotificationReason::autoDismissed: {
        auto recording = record(reason);
        co_await std::move(recording);
        co_return;
    }
    case NotificationReason::evicted:
    case NotificationReason::showFailed: {
        auto recording = record(reason);
        co_await std::move(recording);
        if (source) source->release(trigger);
        co_return;
    }
    case NotificationReason::programmaticDismissed:
        co_return;
    case NotificationReason::unknown: {
        auto recording = record(reason);
        co_await std::move(recording);
        logger().w(kTag + QStringLiteral("unknown disposition rawReason=") + d.rawReason.value_or(QStringLiteral("null")));
        co_return;
    }
    }
}

QCoro::Task<void> MeetingPromptCoordinator::acceptPath(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                                       MeetingPromptPresentationKind kind,
                                                       std::optional<QString> pausedId) {
    if (kind == MeetingPromptPresentationKind::start) {
        auto accepting = self->options_.neighbours->onAccept(trigger);
        co_await std::move(accepting);
        co_return;
    }
    std::optional<QString> current;
    {
        auto reading = self->options_.neighbours->pausedSessionId();
        current = co_await std::move(reading);
    }
    if (!self) co_return;
    if (!self->userReady()) {
        logger().i(kTag + QStringLiteral("ignored accept for ") + kindName(trigger) + QStringLiteral(" trigger: user_not_ready"));
        co_return;
    }
    const bool busy = self->options_.neighbours->isSessionBusy();
    const bool paused = self->options_.neighbours->isSessionPaused();
    if (busy || (paused && current != pausedId)) {
        logger().i(kTag + QStringLiteral("ignored stale rollover accept"));
        co_return;
    }
    if (pausedId) {
        auto rolling = self->options_.neighbours->onPausedRolloverAccept(trigger, *pausedId);
        co_await std::move(rolling);
    }
}

void MeetingPromptCoordinator::clearActive() {
    activePromptId_.reset();
    activeTrigger_.reset();
    activeKind_.reset();
    activePausedSessionId_.reset();
}

QCoro::Task<void> MeetingPromptCoordinator::cancelActive(QPointer<MeetingPromptCoordinator> self,
                                                         std::optional<MeetingPromptSourceKind> onlyKind) {
    if (!self || !self->activePromptId_) co_return;
    if (onlyKind && (!self->activeTrigger_ || self->activeTrigger_->sourceKind != *onlyKind)) co_return;
    const QString id = *self->activePromptId_;
    self->clearActive();
    std::shared_ptr<MeetingPromptPresenter> presenter = self->options_.presenter;
    try {
        auto cancelling = presenter->cancel(id);
        co_await std::move(cancelling);
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("failed to cancel active prompt"), e);
    }
}

// ---- accepting during a paused session ----

QCoro::Task<void> handlePausedMeetingPromptAccept(PromptTrigger trigger, QString pausedSessionId,
                                                  std::function<QCoro::Task<void>()> bringToFront,
                                                  std::function<std::shared_ptr<RolloverSessionControl>()> findSession,
                                                  std::function<bool()> isUserReady,
                                                  std::function<std::optional<QString>()> storedPausedSessionId) {
    const QString notReady = QStringLiteral("Meeting rollover accept ignored: user not ready");
    const auto ready = [&isUserReady] { return isUserReady && isUserReady(); };
    std::shared_ptr<RolloverSessionControl> session = findSession ? findSession() : nullptr;
    if (!ready() || !session) {
        logger().i(notReady);
        co_return;
    }
    if (bringToFront) {
        auto fronting = bringToFront();
        co_await std::move(fronting);
    }
    session = findSession();
    if (!ready() || !session) {
        logger().i(notReady);
        co_return;
    }
    const std::optional<QString> stored = storedPausedSessionId ? storedPausedSessionId() : std::nullopt;
    if (!ready()) {
        logger().i(notReady);
        co_return;
    }
    const auto nothingGoingOn = [](const RolloverSessionState &s, const std::optional<QString> &storedId) {
        return !s.active && !s.paused && !s.initializing && !s.resuming && !s.stopping && !storedId;
    };
    const RolloverSessionState before = session->state();
    if (nothingGoingOn(before, stored)) {
        // The paused session ended meanwhile: only the new one starts.
        auto starting = session->startSession(trigger);
        co_await std::move(starting);
        co_return;
    }
    if (before.currentSessionId != pausedSessionId || stored != pausedSessionId || !before.paused || before.initializing ||
        before.resuming || before.stopping) {
        logger().i(QStringLiteral("Meeting rollover accept ignored: Session changed"));
        co_return;
    }
    auto stopping = session->stopSession(QStringLiteral("meeting_rollover"));
    co_await std::move(stopping);
    session = findSession();
    if (!ready() || !session) {
        logger().i(QStringLiteral("Meeting rollover accept stopped before start: user not ready"));
        co_return;
    }
    // The stored paused id as read before the stop (the preferences were loaded then), or its
    // current value when the caller reads it afresh.
    const std::optional<QString> storedAfter = storedPausedSessionId ? storedPausedSessionId() : std::nullopt;
    if (!nothingGoingOn(session->state(), storedAfter)) {
        logger().i(QStringLiteral("Meeting rollover accept stopped before start: full stop postcondition not met"));
        co_return;
    }
    auto starting = session->startSession(trigger);
    co_await std::move(starting);
}
