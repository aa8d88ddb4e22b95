/*
 * Decides when a running session looks finished, asks the user about it and stops the session on a
 * yes. The service follows the session: sync() arms or disarms the coordinator, which also hears
 * of speech and application activity. The coordinator turns these into timers for silence,
 * calendar end and a vanished application; one that fires goes through present(), which shows one
 * question at a time, and resolve() acts on the answer and counts the quiet afresh. The outcome is
 * recorded by resolve() or, for a withdrawn question, by cancelVisible().
 */
#include "features/meeting_prompts/meeting_end_prompt_service.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <stdexcept>

QString meetingEndTriggerName(MeetingEndTrigger trigger) {
    switch (trigger) {
    case MeetingEndTrigger::appQuiet: return QStringLiteral("appQuiet");
    case MeetingEndTrigger::calendarEnded: return QStringLiteral("calendarEnded");
    case MeetingEndTrigger::silence: return QStringLiteral("silence");
    }
    return {};
}

QString meetingEndOutcomeName(MeetingEndOutcome outcome) {
    switch (outcome) {
    case MeetingEndOutcome::stopped: return QStringLiteral("stopped");
    case MeetingEndOutcome::keptGoing: return QStringLiteral("keptGoing");
    case MeetingEndOutcome::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

// ---- coordinator ----

MeetingEndPromptCoordinator::MeetingEndPromptCoordinator(Surroundings &surroundings, MeetingEndPresenter *presenter,
                                                         QObject *parent)
    : QObject(parent), surroundings_(surroundings), presenter_(presenter) { }

MeetingEndPromptCoordinator::~MeetingEndPromptCoordinator() { cancelAllTimers(); }

std::optional<QString> MeetingEndPromptCoordinator::visibleQuestionId() const {
    return visible_ ? std::optional<QString>(visible_->id) : std::nullopt;
}

// True while the coordinator is armed, prompts are enabled and the surroundings still report the
// session it was armed for. It is asked again at each step because settings and session can change
// while a timer or a question is pending.
bool MeetingEndPromptCoordinator::current() const {
    if (disposed_ || !armed_ || !sessionId_) return false;
    if (!surroundings_.promptsEnabled()) return false;
    return surroundings_.activeSessionId() == sessionId_;
}

void MeetingEndPromptCoordinator::onSessionActive(const QString &id) {
    if (disposed_) return;
    const bool enabled = surroundings_.promptsEnabled();
    if (!enabled || surroundings_.activeSessionId() != id) {
        onSessionInactive();
        return;
    }
    if (armed_ && sessionId_ == id) {
        // The calendar context may have arrived meanwhile.
        scheduleCalendar();
        return;
    }
    // Withdraws the old question before the session changes. Re-arming for the same session, for
    // example after prompts were switched off and on, keeps the flags below, so a question already
    // asked is not repeated; the clocks start anew.
    onSessionInactive();
    if (sessionId_ != id) {
        sessionId_ = id;
        appsSeenActive_.clear();
        appPrompted_ = false;
        calendarPrompted_ = false;
    }
    armed_ = true;
    const QDateTime now = Clock::instance().now();
    sessionStartedAt_ = now;
    lastSpeechAt_ = now;
    quietSince_ = now;
    armQuietTimers();
}

void MeetingEndPromptCoordinator::onSessionInactive() {
    // sessionId_ stays, so that onSessionActive() can tell a resumed session from a new one.
    armed_ = false;
    cancelAllTimers();
    cancelVisible();
}

void MeetingEndPromptCoordinator::onSpeechActivity() {
    if (!current()) return;
    const QDateTime now = Clock::instance().now();
    // Speech puts off the silence and calendar deadlines but leaves a visible question on screen;
    // armQuietTimers() then starts nothing.
    lastSpeechAt_ = now;
    quietSince_ = now;
    armQuietTimers();
}

void MeetingEndPromptCoordinator::armQuietTimers() {
    // The old timer goes first, even when no new one follows, so no silence timer runs while a
    // question is visible.
    cancelTimer(quietTimer_);
    if (!current() || visible_) return;
    quietTimer_ = fireAt(quietSince_.addMSecs(kQuietPeriod.count()), [this] {
        cancelTimer(quietTimer_);
        if (current()) present(MeetingEndTrigger::silence, std::nullopt);
    });
    scheduleCalendar();
}

void MeetingEndPromptCoordinator::scheduleCalendar() {
    cancelTimer(calendarTimer_);
    if (!current() || visible_ || calendarPrompted_) return;
    const std::optional<QDateTime> end = surroundings_.calendarEnd();
    if (!end || !end->isValid()) return;
    // The grace runs from the later of the two: with an end at 10:00 and speech at 10:04 it counts
    // from 10:04.
    const QDateTime anchor = lastSpeechAt_ > *end ? lastSpeechAt_ : *end;
    calendarTimer_ = fireAt(anchor.addMSecs(kCalendarGrace.count()), [this] {
        cancelTimer(calendarTimer_);
        if (current()) present(MeetingEndTrigger::calendarEnded, std::nullopt);
    });
}

void MeetingEndPromptCoordinator::onAppActivity(const MeetingAppActivityChange &change) {
    if (!current() || change.at < sessionStartedAt_) return;
    const DetectedMeetingApp app = change.app;
    if (change.active) {
        appsSeenActive_.insert(app);
        if (auto found = appTimers_.find(app); found != appTimers_.end()) {
            cancelTimer(found->second);
            appTimers_.erase(found);
        }
        // The application is back, so the question about it is withdrawn, but not one with another
        // cause. appPrompted_ stays set, so no second application question follows in this
        // session.
        if (visible_ && visible_->trigger == MeetingEndTrigger::appQuiet && visible_->app == app) {
            cancelVisible();
            quietSince_ = Clock::instance().now();
            armQuietTimers();
        }
        return;
    }
    if (appPrompted_) return;
    // An application that was gone before the session started does not count.
    if (!appsSeenActive_.count(app) && (!change.absentSince || *change.absentSince < sessionStartedAt_)) return;
    // A repeated report of absence must not restart the delay, or steady reports would put the
    // question off again and again.
    if (appTimers_.count(app)) return;
    appTimers_[app] = fireAt(Clock::instance().now().addMSecs(kAppGoneDelay.count()), [this, app] {
        if (auto found = appTimers_.find(app); found != appTimers_.end()) {
            cancelTimer(found->second);
            appTimers_.erase(found);
        }
        present(MeetingEndTrigger::appQuiet, app);
    });
}

void MeetingEndPromptCoordinator::present(MeetingEndTrigger trigger, std::optional<DetectedMeetingApp> app) {
    if (!current() || visible_) return;
    if (trigger == MeetingEndTrigger::appQuiet && appPrompted_) return;
    if (trigger == MeetingEndTrigger::calendarEnded && calendarPrompted_) return;
    // Set before the answer is known, so these two triggers do not ask again until the session
    // changes. Silence has no flag and can ask again after another quiet period.
    if (trigger == MeetingEndTrigger::appQuiet) appPrompted_ = true;
    if (trigger == MeetingEndTrigger::calendarEnded) calendarPrompted_ = true;
    // This ends the application timers too; armQuietTimers() does not bring them back, only a new
    // report of absence does.
    cancelAllTimers();
    Question q{QStringLiteral("meeting-end-") + QString::number(++questionCount_), *sessionId_, trigger, app};
    // Set before resolve() begins, because the task runs at once up to its first wait and compares
    // its question with visible_.
    visible_ = q;
    fireAndForget(resolve(QPointer<MeetingEndPromptCoordinator>(this), q), QStringLiteral("Meeting-end question failed"),
                  FailureLogLevel::Warning);
}

// Static, with a guarded pointer, because the coordinator can be destroyed while a wait is
// pending; self is tested again after each one. The question is a copy, since visible_ may be gone
// or hold a newer one by then.
QCoro::Task<void> MeetingEndPromptCoordinator::resolve(QPointer<MeetingEndPromptCoordinator> self, Question q) {
    const auto isVisible = [&self, &q] { return self && self->visible_ && self->visible_->id == q.id; };
    bool answerTaken = false;
    try {
        const auto [title, body] = self->surroundings_.promptText(q.trigger, q.app);
        auto asking = self->presenter_->ask(body, q.id, title);
        const MeetingEndAnswer answer = co_await std::move(asking);
        // Withdrawn meanwhile: its outcome is recorded already.
        if (!isVisible()) co_return;
        // Lets the handler below tell a failed stop, whose outcome is still to be recorded, from a
        // question withdrawn earlier, whose outcome already is.
        answerTaken = true;
        // Cleared before stopping: if the stop leads to onSessionInactive(), cancelVisible() finds
        // nothing and records no second outcome.
        self->visible_.reset();
        MeetingEndOutcome outcome = MeetingEndOutcome::cancelled;
        if (self->current() && self->sessionId_ == q.sessionId) {
            switch (answer) {
            case MeetingEndAnswer::stop: {
                auto stopping = self->surroundings_.stopSession();
                co_await std::move(stopping);
                outcome = MeetingEndOutcome::stopped;
                break;
            }
            case MeetingEndAnswer::keepGoing:
                // Both one-time triggers are used up, whichever asked; only silence can ask again
                // in this session.
                self->appPrompted_ = true;
                self->calendarPrompted_ = true;
                outcome = MeetingEndOutcome::keptGoing;
                break;
            case MeetingEndAnswer::dismissed:
                break;
            }
        }
        if (!self) co_return;
        self->record(q.trigger, outcome);
    } catch (const std::exception &e) {
        if (!self) co_return;
        if (!answerTaken && !isVisible()) co_return;
        if (isVisible()) self->visible_.reset();
        logger().w(QStringLiteral("Meeting-end question failed"), e);
        self->record(q.trigger, MeetingEndOutcome::cancelled);
    }
    if (self && self->sessionId_ == q.sessionId) {
        self->quietSince_ = Clock::instance().now();
        self->armQuietTimers();
    }
}

void MeetingEndPromptCoordinator::cancelVisible() {
    if (!visible_) return;
    const Question q = *visible_;
    // Cleared before the presenter is called, so that a resolve() resumed by the cancellation
    // finds its question gone and leaves the outcome to this method.
    visible_.reset();
    if (presenter_)
        fireAndForget(presenter_->cancel(q.id), QStringLiteral("Meeting-end question cancellation failed"),
                      FailureLogLevel::Warning);
    record(q.trigger, MeetingEndOutcome::cancelled);
}

void MeetingEndPromptCoordinator::dispose() {
    if (disposed_) return;
    onSessionInactive();
    disposed_ = true;
}

void MeetingEndPromptCoordinator::record(MeetingEndTrigger trigger, MeetingEndOutcome outcome) {
    surroundings_.recordOutcome(trigger, outcome);
}

// The caller keeps the returned timer and gives it up with cancelTimer(). A deadline 5 seconds
// past would give -5000 ms and is raised to 0.
ClockTimer *MeetingEndPromptCoordinator::fireAt(const QDateTime &at, std::function<void()> fn) {
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, std::move(fn));
    timer->start(Clock::Duration(std::max<qint64>(Clock::instance().now().msecsTo(at), 0)));
    return timer;
}

// Takes the pointer by reference to clear the holder's copy. deleteLater() is needed because
// callbacks cancel their own timer while its signal is still being delivered.
void MeetingEndPromptCoordinator::cancelTimer(ClockTimer *&timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

void MeetingEndPromptCoordinator::cancelAllTimers() {
    cancelTimer(quietTimer_);
    cancelTimer(calendarTimer_);
    for (auto &[app, timer] : appTimers_) cancelTimer(timer);
    appTimers_.clear();
}

// ---- service ----

// The coordinator's session and texts: the service's, over its environment.
class MeetingEndPromptService::CoordinatorSurroundings final : public MeetingEndPromptCoordinator::Surroundings {
public:
    explicit CoordinatorSurroundings(MeetingEndPromptService &service) : service_(service) {}

    std::optional<QString> activeSessionId() override { return session()->activeSessionId(); }
    std::optional<QDateTime> calendarEnd() override { return session()->calendarEnd(); }
    bool promptsEnabled() override { return session()->promptsEnabled(); }
    std::pair<QString, QString> promptText(MeetingEndTrigger trigger, std::optional<DetectedMeetingApp> app) override {
        return service_.promptText(trigger, app);
    }
    QCoro::Task<void> stopSession() override { return session()->stopSession(QStringLiteral("Meeting-end prompt")); }
    void recordOutcome(MeetingEndTrigger trigger, MeetingEndOutcome outcome) override {
        service_.environment_.reporting->structuredLog(QStringLiteral("session_health.meeting_end_prompt"),
                                                       {{QStringLiteral("trigger"), meetingEndTriggerName(trigger)},
                                                        {QStringLiteral("outcome"), meetingEndOutcomeName(outcome)},
                                                        {QStringLiteral("platform"), QStringLiteral("macOS")}});
    }

private:
    const std::shared_ptr<MeetingEndSession> &session() const { return service_.environment_.session; }

    MeetingEndPromptService &service_;
};

#include <stdexcept>

namespace {

MeetingEndPromptService::Environment checked(const MeetingEndPresenter *presenter, MeetingEndPromptService::Environment environment) {
    if (!presenter || !environment.session || !environment.reporting)
        throw std::invalid_argument("MeetingEndPromptService needs its presenter, its session and its reporting");
    return environment;
}

}  // namespace

// checked() reads presenter_, so presenter_ must be declared before environment_: members are
// initialised in the order of their declaration.
MeetingEndPromptService::MeetingEndPromptService(std::unique_ptr<MeetingEndPresenter> presenter, Environment environment,
                                                 QObject *parent)
    : QObject(parent), presenter_(std::move(presenter)), environment_(checked(presenter_.get(), std::move(environment))),
      surroundings_(std::make_unique<CoordinatorSurroundings>(*this)) {
    std::shared_ptr<MeetingEndSession> session = environment_.session;
    coordinator_ = new MeetingEndPromptCoordinator(*surroundings_, presenter_.get(), this);
    if (session) {
        connections_.push_back(connect(session.get(), &MeetingEndSession::stateChanged, this, &MeetingEndPromptService::sync));
        connections_.push_back(connect(session.get(), &MeetingEndSession::transcriptBindingChanged, this, [this] {
            // The transcript can be replaced within one session, which sync() would not act on
            // because the id stays the same.
            if (environment_.session && environment_.session->activeSessionId() && environment_.session->promptsEnabled())
                bindTranscript();
        }));
    }
    if (environment_.appPrompter)
        connections_.push_back(connect(environment_.appPrompter.data(), &ApplicationMeetingPrompter::activityChanged,
                                       coordinator_, &MeetingEndPromptCoordinator::onAppActivity));
    sync();
}

MeetingEndPromptService::~MeetingEndPromptService() {
    for (const auto &c : connections_) QObject::disconnect(c);
    QObject::disconnect(transcript_);
    // The coordinator is a child object, deleted only in ~QObject(), after presenter_ and
    // surroundings_ are gone. Disposing here lets it withdraw its question while both still exist.
    coordinator_->dispose();
}

std::pair<QString, QString> MeetingEndPromptService::promptText(MeetingEndTrigger trigger,
                                                                std::optional<DetectedMeetingApp> app) const {
    const AppLocalizations l10n = copy();
    QString body;
    switch (trigger) {
    case MeetingEndTrigger::appQuiet: {
        const QString name = !app || *app == DetectedMeetingApp::browser ? l10n.meetingAppBrowserCallName()
                                                                         : detectedMeetingAppDisplayName(*app);
        body = l10n.meetingEndPromptAppBody(name);
        break;
    }
    case MeetingEndTrigger::calendarEnded: body = l10n.meetingEndPromptCalendarBody(); break;
    case MeetingEndTrigger::silence: body = l10n.meetingEndPromptSilenceBody(15); break;
    }
    return {l10n.meetingEndPromptTitle(), body};
}

void MeetingEndPromptService::sync() {
    const std::shared_ptr<MeetingEndSession> &session = environment_.session;
    const std::optional<QString> id = session ? session->activeSessionId() : std::nullopt;
    if (id && session->promptsEnabled()) {
        // Runs on every state change; for the session already armed it only reschedules the
        // calendar question.
        coordinator_->onSessionActive(*id);
        // The transcript is bound once per session id. Clearing the id below makes the same
        // session bind again when it returns.
        if (id != boundSessionId_) {
            boundSessionId_ = id;
            bindTranscript();
        }
        return;
    }
    coordinator_->onSessionInactive();
    QObject::disconnect(transcript_);
    boundSessionId_.reset();
}

void MeetingEndPromptService::bindTranscript() {
    // Without this, each rebinding would add an observer and speech would be reported several
    // times.
    QObject::disconnect(transcript_);
    if (!environment_.session) return;
    transcript_ = environment_.session->observeTranscript(this, [this] { coordinator_->onSpeechActivity(); });
}
