#include "features/meeting_prompts/application_meeting_prompter.h"

#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <algorithm>
#include <array>
#include <set>

using namespace std::chrono_literals;

#include <stdexcept>

namespace {

// Waits before the next native start attempt, by the number of earlier failures.
constexpr std::array<Clock::Duration, 4> kRetryDelays{1s, 2s, 5s, 30s};

QString delayText(Clock::Duration delay) { return QString::number(delay.count() / 1000) + QStringLiteral("s"); }

}  // namespace

ApplicationMeetingPrompter::ApplicationMeetingPrompter(std::shared_ptr<Neighbours> neighbours,
                                                       std::unique_ptr<DesktopMeetingActivityMonitor> monitor, QObject *parent)
    : MeetingPromptSource(parent), neighbours_(std::move(neighbours)), monitor_(std::move(monitor)) {
    if (!neighbours_) throw std::invalid_argument("ApplicationMeetingPrompter needs its neighbours");
}

ApplicationMeetingPrompter::~ApplicationMeetingPrompter() {
    QObject::disconnect(snapshotConnection_);
    clearStates();
}

void ApplicationMeetingPrompter::start() {
    if (running_ || disposed_) return;
    running_ = true;
    if (monitor_)
        snapshotConnection_ = connect(monitor_.get(), &DesktopMeetingActivityMonitor::snapshot, this,
                                      &ApplicationMeetingPrompter::onSnapshot);
    const int g = ++runGeneration_;
    startFailures_ = 0;
    attempt(g);
}

void ApplicationMeetingPrompter::stop() {
    if (!running_) return;
    running_ = false;
    ++runGeneration_;
    cancelTimer(retryTimer_);
    QObject::disconnect(snapshotConnection_);
    clearStates();
    if (monitor_) fireAndForget(monitor_->stop(), QStringLiteral("ApplicationMeetingPrompter: native monitor stop failed"),
                                FailureLogLevel::Warning);
}

QCoro::Task<void> ApplicationMeetingPrompter::resetUserData() {
    stop();
    clearStates();
    co_return;
}

QCoro::Task<void> ApplicationMeetingPrompter::dispose() {
    if (disposed_) co_return;
    stop();
    disposed_ = true;
    if (monitor_) {
        auto disposing = monitor_->dispose();
        co_await std::move(disposing);
    }
}

void ApplicationMeetingPrompter::attempt(int g) {
    if (!monitor_) return;
    fireAndForget(runAttempt(QPointer<ApplicationMeetingPrompter>(this), g),
                  QStringLiteral("ApplicationMeetingPrompter: native monitor start failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> ApplicationMeetingPrompter::runAttempt(QPointer<ApplicationMeetingPrompter> self, int g) {
    try {
        auto starting = self->monitor_->start();
        co_await std::move(starting);
    } catch (const std::exception &e) {
        if (self && self->running_ && !self->disposed_ && self->runGeneration_ == g) self->scheduleRetry(g, e);
    }
}

void ApplicationMeetingPrompter::scheduleRetry(int g, const std::exception &error) {
    const Clock::Duration delay = kRetryDelays[std::min<std::size_t>(startFailures_, kRetryDelays.size() - 1)];
    ++startFailures_;
    logger().w(QStringLiteral("ApplicationMeetingPrompter: native monitor start failed (attempt ") +
                   QString::number(startFailures_) + QStringLiteral("); retrying in ") + delayText(delay),
               error);
    cancelTimer(retryTimer_);
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, g] {
        cancelTimer(retryTimer_);
        if (running_ && !disposed_ && runGeneration_ == g) attempt(g);
    });
    retryTimer_ = timer;
    timer->start(delay);
}

ApplicationMeetingPrompter::AppState &ApplicationMeetingPrompter::stateOf(DetectedMeetingApp app) { return states_[app]; }

void ApplicationMeetingPrompter::onSnapshot(const MeetingActivitySnapshot &snapshot) {
    if (!running_) return;
    std::set<DetectedMeetingApp> current;
    for (const MeetingActivityObservation &o : snapshot.observations)
        if (o.inputActive && !isAppIgnored(o.app)) current.insert(o.app);
    for (DetectedMeetingApp app : kDetectedMeetingApps) {
        if (!running_) return;
        if (current.count(app)) {
            markPresent(app, snapshot.observedAt);
        } else if (snapshot.isComplete) {
            markAbsent(app, snapshot.observedAt);
        } else {
            // An incomplete snapshot proves no absence.
            cancelTimer(stateOf(app).graceTimer);
        }
    }
}

void ApplicationMeetingPrompter::markPresent(DetectedMeetingApp app, const QDateTime &t) {
    AppState &s = stateOf(app);
    s.present = true;
    s.lastSeenAt = t;
    s.absentSince.reset();
    cancelTimer(s.graceTimer);
    if (s.active) {
        emitIfNeeded(app);
        return;
    }
    if (s.confirmTimer) return;
    s.candidateSince = t;
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, app] {
        cancelTimer(stateOf(app).confirmTimer);
        confirm(app);
    });
    s.confirmTimer = timer;
    timer->start(app == DetectedMeetingApp::browser ? kBrowserConfirmDelay : kConfirmDelay);
}

void ApplicationMeetingPrompter::confirm(DetectedMeetingApp app) {
    AppState &s = stateOf(app);
    if (!running_ || !s.present || s.active || isAppIgnored(app)) return;
    s.active = true;
    emit activityChanged(MeetingAppActivityChange{app, true, Clock::instance().now(), std::nullopt});
    AppState &after = stateOf(app);
    ++after.generation;
    after.activeSince = after.candidateSince ? after.candidateSince : after.lastSeenAt;
    after.emitted = false;
    emitIfNeeded(app);
}

void ApplicationMeetingPrompter::markAbsent(DetectedMeetingApp app, const QDateTime &t) {
    AppState &s = stateOf(app);
    if (s.present) s.absentSince = t;
    s.present = false;
    cancelTimer(s.confirmTimer);
    s.candidateSince.reset();
    if (!s.active || s.graceTimer) return;
    const std::optional<QDateTime> absentSince = s.absentSince;
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, app, absentSince] {
        cancelTimer(stateOf(app).graceTimer);
        graceEnded(app, absentSince);
    });
    s.graceTimer = timer;
    timer->start(kAbsenceGrace);
}

void ApplicationMeetingPrompter::graceEnded(DetectedMeetingApp app, std::optional<QDateTime> absentSince) {
    AppState &s = stateOf(app);
    if (s.present) return;
    s.active = false;
    s.emitted = false;
    s.activeSince.reset();
    if (!isAppIgnored(app))
        emit activityChanged(MeetingAppActivityChange{app, false, Clock::instance().now(), absentSince});
}

void ApplicationMeetingPrompter::emitIfNeeded(DetectedMeetingApp app) {
    AppState &s = stateOf(app);
    if (s.emitted || !s.active) return;
    if (!s.activeSince && !s.lastSeenAt) return;
    const QDateTime start = s.activeSince ? *s.activeSince : *s.lastSeenAt;
    s.emitted = true;
    const int generation = s.generation;
    CalendarMeetingPrompter *calendar = neighbours_->calendarPrompter();
    const QDateTime now = Clock::instance().now();
    if (calendar && calendar->cachedNextEvent() && calendar->cachedNextEvent()->isInActiveWindow(now)) {
        emitWithCalendarEvent(QPointer<ApplicationMeetingPrompter>(this), app, start, *calendar->cachedNextEvent(),
                              runGeneration_, generation);
        return;
    }
    emitTrigger(app, start, std::nullopt, generation);
}

QCoro::Task<void> ApplicationMeetingPrompter::emitWithCalendarEvent(QPointer<ApplicationMeetingPrompter> self,
                                                                    DetectedMeetingApp app, QDateTime start,
                                                                    CalendarEventPreview cached, int runGeneration,
                                                                    int generation) {
    CalendarEventPreview event = cached;
    try {
        CalendarMeetingPrompter *calendar = self ? self->neighbours_->calendarPrompter() : nullptr;
        if (calendar) {
            auto lookup = withTimeout(calendar->fullEventForTrigger(cached), kCalendarLookupLimit);
            CalendarEventPreview full = co_await std::move(lookup);
            if (full.isInActiveWindow(Clock::instance().now())) event = std::move(full);
        }
    } catch (...) {
        // Slow or failing: the cached event goes with the trigger.
    }
    if (!self || self->disposed_ || self->runGeneration_ != runGeneration) co_return;
    const AppState &s = self->stateOf(app);
    if (!s.active || s.generation != generation) co_return;
    self->emitTrigger(app, start, std::move(event), generation);
}

void ApplicationMeetingPrompter::emitTrigger(DetectedMeetingApp app, const QDateTime &start,
                                             std::optional<CalendarEventPreview> event, int generation) {
    logger().i(QStringLiteral("ApplicationMeetingPrompter: emitting ") + detectedMeetingAppId(app) +
               QStringLiteral(" activity generation ") + QString::number(generation));
    emit triggered(PromptTrigger::applicationActivity(app, start, std::move(event), generation));
}

void ApplicationMeetingPrompter::release(const PromptTrigger &trigger) {
    if (!trigger.app || !trigger.activityGeneration) return;
    const auto found = states_.find(*trigger.app);
    if (found == states_.end()) return;
    if (found->second.generation == *trigger.activityGeneration && found->second.active) found->second.emitted = false;
}

void ApplicationMeetingPrompter::cancelTimer(ClockTimer *&timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

void ApplicationMeetingPrompter::clearStates() {
    for (auto &[app, state] : states_) {
        cancelTimer(state.confirmTimer);
        cancelTimer(state.graceTimer);
    }
    states_.clear();
}
