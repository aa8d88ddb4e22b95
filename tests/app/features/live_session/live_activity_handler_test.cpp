// The live activity of a session across its events and across a restart of the app, over a
// scripted platform that can create activities, and the desktop's, which creates none.
#include "features/live_session/live_activity_service.h"
#include "features/live_session/session_live_activity_handler.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;

struct ScriptedActivities final : LiveActivitySessionPort {
    int started = 0;
    int endFailuresLeft = 0;
    int syncs = 0;
    QStringList calls;
    std::optional<Hydration> hydrated;
    std::map<QString, Json> snapshots;

    QCoro::Task<std::optional<QString>> start(QString meetingId, qint64 startEpochMs, std::optional<QString> tip) override {
        const QString id = QStringLiteral("act-%1").arg(++started);
        snapshots[id] = Json{{"meetingId", meetingId.toStdString()}, {"status", "running"}, {"startEpochMs", startEpochMs},
                             {"rawTip", tip ? Json(tip->toStdString()) : Json(nullptr)}};
        calls << "start " + meetingId;
        std::optional<QString> out = id;
        co_return out;
    }
    QCoro::Task<void> updateStatus(QString id, qint64 paused, LiveActivityStatus status, qint64) override {
        calls << QStringLiteral("status %1 %2 %3").arg(id, SessionLiveActivityHandler::statusName(status)).arg(paused);
        snapshots[id]["status"] = SessionLiveActivityHandler::statusName(status).toStdString();
        co_return;
    }
    QCoro::Task<void> updateTip(QString id, QString tip) override {
        calls << "tip " + id + " " + tip;
        co_return;
    }
    QCoro::Task<void> end(QString id) override {
        calls << "end " + id;
        if (endFailuresLeft > 0) {
            --endFailuresLeft;
            throw std::runtime_error("platform refused");
        }
        snapshots.erase(id);
        co_return;
    }
    QCoro::Task<void> hydrateSession(Hydration h) override {
        hydrated = h;
        calls << "hydrate " + h.activityId;
        co_return;
    }
    QCoro::Task<void> refreshActivity(QString id) override {
        calls << "refresh " + id;
        co_return;
    }
    std::optional<Json> getSessionSnapshot(const QString &id) override {
        auto it = snapshots.find(id);
        return it == snapshots.end() ? std::nullopt : std::optional<Json>(it->second);
    }
    QCoro::Task<void> synchronizeWithPlatform() override {
        ++syncs;
        co_return;
    }
    QCoro::Task<void> endAllActivities() override {
        calls << "endAll";
        snapshots.clear();
        co_return;
    }
};

class LiveActivityHandler : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
    }
    void TearDown() override { PreferencesStore::setInstance(nullptr); }
    std::optional<QString> pref(const char *key) const { return prefs->getString(QString::fromLatin1(key)); }

    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    ScopedVirtualClock clock;
    std::shared_ptr<ScriptedActivities> platform = std::make_shared<ScriptedActivities>();
};

}  // namespace

TEST_F(LiveActivityHandler, EventsReachOnlyTheMeetingsActivityAndItsStateIsStored) {
    SessionLiveActivityHandler handler(platform);
    runTask(handler.onSessionStarted(QStringLiteral("Ask about dates"), QStringLiteral("42"), 1000));
    ASSERT_EQ(handler.activityId(), QString("act-1"));
    EXPECT_EQ(pref("live_activity_activity_id"), QString("act-1"));
    EXPECT_EQ(pref("live_activity_meeting_id"), QString("42"));
    ASSERT_TRUE(pref("live_activity_session_state"));
    EXPECT_EQ(Json::parse(pref("live_activity_session_state")->toStdString())["meetingId"], "42");

    runTask(handler.onSessionPaused(QStringLiteral("7"), 2000, 0));  // another meeting: nothing
    runTask(handler.onSessionPaused(QStringLiteral("42"), 2000, 0));
    runTask(handler.onTipUpdated(QStringLiteral("42"), QStringLiteral("New tip")));
    runTask(handler.onSessionResumed(QStringLiteral("42"), 5000, 3000));
    EXPECT_EQ(platform->calls, (QStringList{"start 42", "status act-1 paused 0", "tip act-1 New tip", "status act-1 running 3000"}));

    runTask(handler.onSessionEnded(QStringLiteral(" 42 ")));
    EXPECT_EQ(platform->calls.last(), "end act-1") << "surrounding spaces still match";
    EXPECT_FALSE(handler.activityId());
    EXPECT_FALSE(pref("live_activity_activity_id"));
    EXPECT_FALSE(pref("live_activity_session_state"));
}

TEST_F(LiveActivityHandler, DeletionEndsOnlyTheActivityOfTheDeletedSession) {
    SessionLiveActivityHandler handler(platform);
    runTask(handler.onSessionStarted(std::nullopt, QStringLiteral("42"), 1000));
    runTask(handler.terminateIfMatchingSession(QStringLiteral("cloud-9"), 9));
    EXPECT_TRUE(handler.activityId()) << "another session's deletion does nothing";
    runTask(handler.terminateIfMatchingSession(QStringLiteral("cloud-42"), 42));
    EXPECT_FALSE(handler.activityId());
}

TEST_F(LiveActivityHandler, ActivityFromThePreviousRunIsHydratedAndEndedUnlessASessionRuns) {
    struct Case {
        const char *name;
        QString storedState;
        bool sessionRuns;
        std::optional<LiveActivityStatus> hydratedStatus;  // none: not hydrated
        bool ended;
    };
    const std::vector<Case> cases = {
        {"ending status", R"({"meetingId":"42","status":"ending","startEpochMs":1000.7})", false, LiveActivityStatus::ending, true},
        {"unknown status", R"({"meetingId":"42","status":"dancing"})", false, LiveActivityStatus::running, true},
        {"session still runs", R"({"meetingId":"42","status":"paused"})", true, LiveActivityStatus::paused, false},
        {"snapshot not JSON", "{oops", false, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform = std::make_shared<ScriptedActivities>();
        prefs->setString(QStringLiteral("live_activity_activity_id"), QStringLiteral("act-old"));
        prefs->setString(QStringLiteral("live_activity_meeting_id"), QStringLiteral("42"));
        prefs->setString(QStringLiteral("live_activity_session_state"), c.storedState);
        SessionLiveActivityHandler handler(platform);
        runTask(handler.ensureLiveActivityConsistency(c.sessionRuns));
        EXPECT_EQ(platform->syncs, 1);
        EXPECT_EQ(platform->hydrated.has_value(), c.hydratedStatus.has_value());
        if (c.hydratedStatus && platform->hydrated) {
            EXPECT_EQ(platform->hydrated->status, *c.hydratedStatus);
            EXPECT_EQ(platform->hydrated->meetingId, "42");
        }
        EXPECT_EQ(platform->calls.contains("end act-old"), c.ended) << "the stored ids count even without a snapshot";
        EXPECT_EQ(pref("live_activity_activity_id").has_value(), !c.ended);
    }
}

TEST_F(LiveActivityHandler, FailedEndIsTriedThreeTimesThenLeftStoredForLater) {
    SessionLiveActivityHandler handler(platform);
    runTask(handler.onSessionStarted(std::nullopt, QStringLiteral("42"), 1000));
    platform->endFailuresLeft = 3;
    runTaskAdvancing(handler.onSessionEnded(QStringLiteral("42")), [this] { clock->advance(std::chrono::milliseconds(100)); });
    EXPECT_EQ(platform->calls.count("end act-1"), 3);
    EXPECT_EQ(platform->syncs, 1) << "one platform synchronisation after the third failure";
    EXPECT_EQ(handler.activityId(), QString("act-1"));
    EXPECT_EQ(pref("live_activity_activity_id"), QString("act-1"));
    runTask(handler.ensureLiveActivityConsistency(false));
    EXPECT_FALSE(handler.activityId()) << "a later check ends it";
}

TEST_F(LiveActivityHandler, DesktopCreatesNoActivityAndForgetsTheStoredState) {
    LiveActivityService service;
    SessionLiveActivityHandler handler(&service);
    prefs->setString(QStringLiteral("live_activity_session_state"), QStringLiteral("{}"));
    runTask(handler.onSessionStarted(QStringLiteral("tip"), QStringLiteral("42"), 1000));
    EXPECT_FALSE(handler.activityId());
    EXPECT_FALSE(handler.meetingId());
    EXPECT_FALSE(pref("live_activity_session_state"));
    runTask(handler.onSessionPaused(QStringLiteral("42"), 2000, 0));
    runTask(handler.disableLiveActivities());
    EXPECT_FALSE(handler.activityId());
}
