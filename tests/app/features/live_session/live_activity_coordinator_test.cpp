// Live activity buttons against a host played through the channel registry and a scripted live
// session controller, on virtual time: exactly-once handling across the stream and the host's
// latest action, the dispatch per session state, the one-place retry queue and the 15-second drop.
#include "features/live_session/live_activity_action_coordinator.h"
#include "features/live_session/live_activity_service.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kChannel = QString::fromLatin1(LiveActivityChannel::kChannel);

class ScriptedController final : public QObject, public LiveActivityControllerPort {
    Q_OBJECT
public:
    bool initializing = false, resuming = false, stopping = false, active = false, paused = false;
    std::optional<QString> meetingId, sessionId, activityId;
    QStringList identities;
    bool screen = true;
    bool terminateAnswer = true;
    bool requestThrows = false;
    std::optional<QString> lastKey;
    std::vector<QString> calls;
    std::vector<QString> persisted;
    std::vector<std::pair<QString, QString>> toasts;

    void changed() { emit stateChanged(); }

    bool isInitializing() const override { return initializing; }
    bool isResuming() const override { return resuming; }
    bool isStopping() const override { return stopping; }
    bool isActive() const override { return active; }
    bool isPaused() const override { return paused; }
    std::optional<QString> liveActivityMeetingId() const override { return meetingId; }
    std::optional<QString> currentSessionId() const override { return sessionId; }
    std::optional<QString> currentActivityId() const override { return activityId; }
    QStringList currentSessionIdentities() const override { return identities; }
    bool canProcessLiveActivityAction() const override { return screen; }
    QCoro::Task<void> requestPauseSession() override { return record(QStringLiteral("pause")); }
    QCoro::Task<void> requestResumeSession(QString id) override { return record("resume:" + id); }
    QCoro::Task<void> requestStopSession() override { return record(QStringLiteral("stop")); }
    QCoro::Task<void> routeStart() override { return record(QStringLiteral("start")); }
    QCoro::Task<bool> terminateLiveActivity(QString id) override {
        calls.push_back("terminate:" + id);
        co_return terminateAnswer;
    }
    void onLiveActivityTerminationFailed(const QString &id, const QString &reason) override {
        calls.push_back("termination_failed:" + id + ":" + reason);
    }
    std::optional<QString> lastHandledActionKey() const override { return lastKey; }
    void setLastHandledActionKey(std::optional<QString> key) override { lastKey = std::move(key); }
    void persistLastProcessedActionKey(const QString &key) override { persisted.push_back(key); }
    void showWarningToast(const QString &title, const QString &description) override { toasts.emplace_back(title, description); }
    QMetaObject::Connection watch(QObject *context, std::function<void()> f) override {
        return QObject::connect(this, &ScriptedController::stateChanged, context, std::move(f));
    }

signals:
    void stateChanged();

private:
    QCoro::Task<void> record(QString call) {
        calls.push_back(call);
        if (requestThrows) throw std::runtime_error("controller refused");
        co_return;
    }
};

QVariantMap actionMap(const QString &type, std::optional<QString> meeting = std::nullopt, qint64 ms = 1000,
                      std::optional<QString> activity = std::nullopt) {
    QVariantMap m{{"type", type}, {"timestampMs", ms}};
    if (meeting) m.insert("meetingId", *meeting);
    if (activity) m.insert("activityId", *activity);
    return m;
}

class LiveActivityButtons : public ::testing::Test {
protected:
    void SetUp() override {
        ChannelRegistry::instance().setMethodHandler(kChannel, [this](QString method, QVariant) -> QCoro::Task<QVariant> {
            hostCalls_.push_back(method);
            co_return method == QLatin1String("getLatestAction") ? latest_ : QVariant();
        });
        controller_->meetingId = QStringLiteral("17");
        controller_->sessionId = QStringLiteral("17");
    }
    void TearDown() override {
        coordinator_.reset();
        ChannelRegistry::instance().removeMethodHandler(kChannel);
    }
    void start() {
        std::shared_ptr<LiveActivityActionSource> source(&service_, [](LiveActivityActionSource *) {});
        coordinator_ = std::make_unique<LiveActivityActionCoordinator>(controller_, source);
        rozi::test::runTask(coordinator_->initialize());
        settle();
    }
    void press(const QVariantMap &map) {
        rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("liveActivityAction"), map));
        settle();
    }
    void settle() {
        for (int i = 0; i < 10; ++i) {
            clock_->flush();
            QCoreApplication::processEvents();
        }
    }
    void after(std::chrono::milliseconds d) {
        for (auto left = d; left > 0ms; left -= 100ms) {
            clock_->advance(std::min(left, std::chrono::milliseconds(100)));
            settle();
        }
    }
    int hostCalls(const QString &method) const { return int(std::count(hostCalls_.begin(), hostCalls_.end(), method)); }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    LiveActivityService service_;
    std::shared_ptr<ScriptedController> controller_ = std::make_shared<ScriptedController>();
    std::unique_ptr<LiveActivityActionCoordinator> coordinator_;
    QVariant latest_;
    std::vector<QString> hostCalls_;
};

TEST_F(LiveActivityButtons, AnActionSentBeforeAnyoneListensPausesOnceAndItsReplayIsIgnored) {
    controller_->active = true;
    const QVariantMap pause = actionMap("pause", QStringLiteral("17"), 5000);
    rozi::test::runTask(service_.clearLatestAction());  // the channel is in use before the coordinator
    hostCalls_.clear();
    press(pause);
    latest_ = pause;  // the host also keeps it as its latest action
    start();

    EXPECT_EQ(controller_->calls, std::vector<QString>{"pause"});
    EXPECT_EQ(controller_->persisted, std::vector<QString>{"null:5000:pause"});
    EXPECT_EQ(controller_->lastKey, QStringLiteral("null:5000:pause"));
    EXPECT_GE(hostCalls("clearLatestAction"), 1);
    EXPECT_TRUE(logs_->contains("[LiveActivityCoordinator] Duplicate action LiveActivityActionType.pause already"));

    // After a restart the stored key keeps the host's latest action from running again.
    const int clearsBefore = hostCalls("clearLatestAction");
    coordinator_.reset();
    controller_->paused = false;
    start();
    EXPECT_EQ(controller_->calls, std::vector<QString>{"pause"});
    EXPECT_EQ(hostCalls("clearLatestAction"), clearsBefore + 1);
}

TEST_F(LiveActivityButtons, AForeignMeetingsActionWaitsFifteenSecondsThenIsDroppedWithAWarning) {
    controller_->active = true;
    start();
    press(actionMap("pause", QStringLiteral("other-meeting")));
    ASSERT_TRUE(coordinator_->pendingAction().has_value());
    EXPECT_TRUE(coordinator_->isRetrying());
    after(15s);  // exactly 15 s is still in time
    EXPECT_TRUE(coordinator_->pendingAction().has_value());
    EXPECT_TRUE(controller_->toasts.empty());
    after(400ms);
    EXPECT_FALSE(coordinator_->pendingAction().has_value());
    EXPECT_FALSE(coordinator_->isRetrying());
    EXPECT_TRUE(controller_->calls == std::vector<QString>{"terminate:other-meeting"});
    ASSERT_EQ(controller_->toasts.size(), 1u);
    EXPECT_EQ(controller_->toasts[0].first, "Action not completed");
    EXPECT_EQ(controller_->toasts[0].second, "We couldn't pause the session from the lock screen. Open Rozi to try again.");
    EXPECT_EQ(hostCalls("clearLatestAction"), 1);
    EXPECT_TRUE(controller_->persisted.empty());
}

TEST_F(LiveActivityButtons, AMatchArrivingInTimeCarriesThePendingActionOut) {
    controller_->active = true;
    start();
    press(actionMap("pause", QStringLiteral("42")));
    after(2s);
    controller_->identities = {QStringLiteral("42")};  // the session row now carries that id
    controller_->changed();
    settle();
    EXPECT_EQ(controller_->calls, std::vector<QString>{"pause"});
    EXPECT_FALSE(coordinator_->pendingAction().has_value());
}

struct DispatchCase {
    const char *name;
    QString type;
    bool initializing, stopping, active, paused;
    bool fromWatch;
    bool hasSession;  // live-activity meeting id and current session id
    std::optional<QString> meeting;
    std::vector<QString> wantCalls;
    enum { handled, queued, passedOver } want;
};

class LiveActivityDispatch : public LiveActivityButtons, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(LiveActivityDispatch, EachTypeAndStateEndsHandledQueuedOrPassedOver) {
    const DispatchCase &c = GetParam();
    controller_->initializing = c.initializing;
    controller_->stopping = c.stopping;
    controller_->active = c.active;
    controller_->paused = c.paused;
    controller_->terminateAnswer = true;
    if (!c.hasSession) {
        controller_->meetingId.reset();
        controller_->sessionId.reset();
    }
    start();
    QVariantMap map = actionMap(c.type, c.meeting);
    if (c.fromWatch) map.insert("payload", QVariantMap{{"source", "watch"}});
    press(map);

    EXPECT_EQ(controller_->calls, c.wantCalls);
    EXPECT_EQ(controller_->persisted.size(), c.want == DispatchCase::handled ? 1u : 0u);
    EXPECT_EQ(coordinator_->pendingAction().has_value(), c.want == DispatchCase::queued);
}

INSTANTIATE_TEST_SUITE_P(
    Coordinator, LiveActivityDispatch,
    ::testing::Values(
        DispatchCase{"pause_active", "pause", false, false, true, false, false, true, {}, {"pause"}, DispatchCase::handled},
        DispatchCase{"pause_starting", "pause", true, false, false, false, false, true, {}, {}, DispatchCase::queued},
        DispatchCase{"pause_paused", "pause", false, false, true, true, false, true, {}, {}, DispatchCase::handled},
        DispatchCase{"watch_toggle_resumes", "pause", false, false, true, true, true, true, {}, {"resume:17"},
                     DispatchCase::handled},
        DispatchCase{"pause_no_session_waits", "pause", false, false, false, false, false, false, {}, {},
                     DispatchCase::queued},
        DispatchCase{"pause_idle_passed_over", "pause", false, false, false, false, false, true, {}, {},
                     DispatchCase::passedOver},
        DispatchCase{"resume_paused", "resume", false, false, true, true, false, true, {}, {"resume:17"},
                     DispatchCase::handled},
        DispatchCase{"resume_active", "resume", false, false, true, false, false, true, {}, {}, DispatchCase::handled},
        DispatchCase{"resume_while_stopping", "resume", false, true, true, true, false, true, {}, {},
                     DispatchCase::queued},
        DispatchCase{"resume_idle_passed_over", "resume", false, false, false, false, false, true, {}, {},
                     DispatchCase::passedOver},
        DispatchCase{"end_active", "end", false, false, true, false, false, true, {}, {"stop"}, DispatchCase::handled},
        DispatchCase{"end_while_stopping", "end", false, true, true, false, false, true, {}, {}, DispatchCase::queued},
        DispatchCase{"end_no_session_no_meeting", "end", false, false, false, false, false, false, {}, {},
                     DispatchCase::handled},
        DispatchCase{"stop_no_session_terminates", "stop", false, false, false, false, false, true, QString("17"),
                     {"terminate:17"}, DispatchCase::handled},
        DispatchCase{"start_idle", "start", false, false, false, false, false, true, {}, {"start"}, DispatchCase::handled},
        DispatchCase{"start_active_is_handled", "start", false, false, true, false, false, true, {}, {},
                     DispatchCase::handled}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LiveActivityButtons, ABusyControllerOrMissingScreenIsRetriedEvery300MsUntilItIsFree) {
    controller_->paused = true;
    controller_->active = true;
    controller_->stopping = true;
    controller_->screen = false;
    start();
    press(actionMap("resume"));
    after(1s);
    EXPECT_TRUE(controller_->calls.empty());
    EXPECT_TRUE(coordinator_->pendingAction().has_value());
    controller_->screen = true;
    after(600ms);
    EXPECT_TRUE(controller_->calls.empty());  // still stopping: queued again with a fresh time
    after(20s);
    EXPECT_TRUE(coordinator_->pendingAction().has_value());  // a busy wait never times out
    controller_->stopping = false;
    after(300ms);
    EXPECT_EQ(controller_->calls, std::vector<QString>{"resume:17"});
    EXPECT_FALSE(coordinator_->isRetrying());
}

TEST_F(LiveActivityButtons, OnlyTheLaterOfTwoQueuedActionsIsRetriedAndAFailingRequestIsRetried) {
    controller_->active = true;
    start();
    press(actionMap("pause", QStringLiteral("elsewhere"), 1));
    press(actionMap("end", QStringLiteral("elsewhere"), 2));
    controller_->identities = {QStringLiteral("elsewhere")};
    controller_->requestThrows = true;
    after(300ms);
    EXPECT_EQ(controller_->calls, std::vector<QString>{"stop"});
    EXPECT_TRUE(coordinator_->pendingAction().has_value());  // the failure queued it again
    controller_->requestThrows = false;
    after(300ms);
    EXPECT_EQ(controller_->calls, (std::vector<QString>{"stop", "stop"}));
    EXPECT_EQ(controller_->persisted, std::vector<QString>{"null:2:end"});
}

TEST_F(LiveActivityButtons, AnActivityOfAnotherLiveActivityWaitsWhileOneIsTracked) {
    controller_->active = true;
    controller_->activityId = QStringLiteral("act-1");
    start();
    press(actionMap("pause", std::nullopt, 7, QStringLiteral("act-2")));
    EXPECT_TRUE(controller_->calls.empty());
    press(actionMap("pause", std::nullopt, 8, QStringLiteral("act-1")));
    EXPECT_EQ(controller_->calls, std::vector<QString>{"pause"});
    EXPECT_EQ(LiveActivityActionCoordinator::actionKey(*LiveActivityAction::fromMap(actionMap("pause", {}, 8, QString("act-1")))),
              "act-1:8:pause");
}

}  // namespace

#include "live_activity_coordinator_test.moc"
