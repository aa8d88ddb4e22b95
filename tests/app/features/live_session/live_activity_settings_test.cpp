// The two live-activity settings: switching them off ends every activity and, only with no
// session running, forgets the meeting id; switching them on reconciles with the session; the
// tip setting refreshes the tips; a failing or missing service never stops the others.
#include "features/live_session/live_activity_settings.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QStringList>

#include <stdexcept>

#include <gtest/gtest.h>

using rozi::test::runTask;

namespace {

// The worker's neighbours, scripted with the old member names; an unset one answers as a service
// that is not there (a no-op, and no session running).
struct LiveActivitySettingsTwin final : LiveActivitySettings::Neighbours {
    struct Script {
        std::function<bool()> sessionActiveOrPaused;
        std::function<QCoro::Task<void>(bool hasActiveOrPausedSession)> ensureConsistency;
        std::function<QCoro::Task<void>()> disableViaHandler;
        std::function<QCoro::Task<void>()> endAllActivities;
        std::function<QCoro::Task<void>()> refreshTips;
        std::function<void()> forgetMeetingId;
        operator std::shared_ptr<LiveActivitySettings::Neighbours>() const { return std::make_shared<LiveActivitySettingsTwin>(*this); }
    };
    explicit LiveActivitySettingsTwin(Script script) : s(std::move(script)) {}
    bool sessionActiveOrPaused() const override { return s.sessionActiveOrPaused && s.sessionActiveOrPaused(); }
    QCoro::Task<void> ensureConsistency(bool running) override { return s.ensureConsistency ? s.ensureConsistency(running) : none(); }
    QCoro::Task<void> disableViaHandler() override { return s.disableViaHandler ? s.disableViaHandler() : none(); }
    QCoro::Task<void> endAllActivities() override { return s.endAllActivities ? s.endAllActivities() : none(); }
    QCoro::Task<void> refreshTips() override { return s.refreshTips ? s.refreshTips() : none(); }
    void forgetMeetingId() override {
        if (s.forgetMeetingId) s.forgetMeetingId();
    }
    static QCoro::Task<void> none() { co_return; }
    Script s;
};

// Records every call in order; a named step can be made to fail.
struct Calls {
    QStringList log;
    QString failing;
    bool running = false;

    LiveActivitySettingsTwin::Script ports() {
        LiveActivitySettingsTwin::Script p;
        p.sessionActiveOrPaused = [this] { return running; };
        p.ensureConsistency = [this](bool session) -> QCoro::Task<void> {
            step(session ? QStringLiteral("consistency(session)") : QStringLiteral("consistency(none)"));
            co_return;
        };
        p.disableViaHandler = [this]() -> QCoro::Task<void> {
            step(QStringLiteral("handler.disable"));
            co_return;
        };
        p.endAllActivities = [this]() -> QCoro::Task<void> {
            step(QStringLiteral("service.endAll"));
            co_return;
        };
        p.refreshTips = [this]() -> QCoro::Task<void> {
            step(QStringLiteral("service.refreshTips"));
            co_return;
        };
        p.forgetMeetingId = [this] { log << QStringLiteral("forgetMeetingId"); };
        return p;
    }
    void step(const QString &name) {
        log << name;
        if (name.startsWith(failing) && !failing.isEmpty()) throw std::runtime_error("refused");
    }
};

TEST(LiveActivitySettings, TogglingFollowsTheSession) {
    struct Case {
        const char *name;
        bool enabled;
        bool running;
        QString failing;
        QStringList expected;
        const char *loggedFailure;
    };
    const std::vector<Case> cases = {
        {"off, no session", false, false, {}, {"handler.disable", "service.endAll", "forgetMeetingId"}, nullptr},
        {"off, session running", false, true, {}, {"handler.disable", "service.endAll"}, nullptr},
        {"off, handler fails", false, false, "handler", {"handler.disable", "service.endAll", "forgetMeetingId"},
         "[SessionController] Failed to disable live activities via handler"},
        {"off, service fails", false, false, "service", {"handler.disable", "service.endAll", "forgetMeetingId"},
         "[SessionController] Failed to end live activities via service"},
        {"on, session running", true, true, {}, {"consistency(session)"}, nullptr},
        {"on, no session", true, false, {}, {"consistency(none)"}, nullptr},
        {"on, reconcile fails", true, false, "consistency", {"consistency(none)"},
         "[SessionController] Failed to reconcile live activities after enabling"},
    };
    for (const Case &c : cases) {
        rozi::test::ScopedLogCapture logs;
        Calls calls;
        calls.running = c.running;
        calls.failing = c.failing;
        LiveActivitySettings worker(calls.ports());
        runTask(worker.handleToggle(c.enabled));
        EXPECT_EQ(calls.log, c.expected) << c.name;
        if (c.loggedFailure) EXPECT_TRUE(logs->contains(QString::fromLatin1(c.loggedFailure))) << c.name;
    }
}

TEST(LiveActivitySettings, ASessionStartedWhileEndingKeepsItsMeetingId) {
    Calls calls;
    auto ports = calls.ports();
    ports.endAllActivities = [&calls]() -> QCoro::Task<void> {
        calls.log << QStringLiteral("service.endAll");
        calls.running = true;  // a start completes while the activities end
        co_return;
    };
    LiveActivitySettings worker(std::move(ports));
    runTask(worker.handleToggle(false));
    EXPECT_EQ(calls.log, (QStringList{"handler.disable", "service.endAll"}));
}

TEST(LiveActivitySettings, IsRefusedWithoutItsNeighbours) {
    EXPECT_THROW(LiveActivitySettings(nullptr), std::invalid_argument);
}

TEST(LiveActivitySettings, MissingServicesAreNoOpsAndTipsRefresh) {
    {
        LiveActivitySettings bare{LiveActivitySettingsTwin::Script{}};
        runTask(bare.handleToggle(false));
        runTask(bare.handleToggle(true));
        runTask(bare.refreshTipPreference());
    }
    rozi::test::ScopedLogCapture logs;
    Calls calls;
    LiveActivitySettings worker(calls.ports());
    runTask(worker.refreshTipPreference());
    calls.failing = QStringLiteral("service.refreshTips");
    runTask(worker.refreshTipPreference());
    EXPECT_EQ(calls.log, (QStringList{"service.refreshTips", "service.refreshTips"}));
    EXPECT_TRUE(logs->contains(QStringLiteral("Failed to refresh live activity tips")));
}

}  // namespace
