// One live session per user across devices: start checks judge the marked session by its
// heartbeat, young markers count as live, stale markers are cleared, and the guard follows a
// session that runs on another device.
#include "live_session_fixture.h"

using namespace rozi::test;
using firebase::Map;
using firebase::Timestamp;
using firebase::Value;

namespace {

struct ActiveSessionGuard : LiveSessionCloud {
    std::unique_ptr<Device> a, b;
    void SetUp() override {
        LiveSessionCloud::SetUp();
        a = device("a", "Ada's MacBook");
        b = device("b", "Ada's iMac");
    }
    Value ago(int seconds) { return Value(Timestamp::fromDateTime(Clock::instance().now().addSecs(-seconds))); }
    void putMarker(const QString &sessionId, Value setTime, Value device = Value()) {
        Map user{{"activeSessionId", Value(sessionId)}, {"activeSessionSetTime", setTime}};
        user.set("activeSessionDevice", device.isNull() ? Value(Map{{"deviceId", Value("install-a")},
                                                                    {"deviceType", Value("Ada's MacBook")},
                                                                    {"platform", Value("macOS")}})
                                                        : device);
        cloud.putDocument("(default)", "users/" + uid, user);
    }
    void putSession(const QString &sessionId, Map fields) {
        cloud.putDocument("(default)", "users/" + uid + "/sessions/" + sessionId, fields);
    }
    std::optional<ActiveSessionCheck> checkFromB() { return runTask(checkFrom(*b)); }
    QCoro::Task<std::optional<ActiveSessionCheck>> checkFrom(Device &d) {
        FirestoreActiveSessionRepository repository(d.account);
        co_return co_await repository.checkForActiveSession(d.uid());
    }
};

}  // namespace

TEST_F(ActiveSessionGuard, ASessionInItsFirstThirtySecondsIsLiveForAnotherDevice) {
    a->tracker->prepareSessionId(true);
    const QString id = a->tracker->getSessionId();
    runTask(a->tracker->startSession({}));
    ASSERT_TRUE(waitFor([&] { return userDocument()->value(u"activeSessionId").toString() == id; }));
    advanceSeconds(10);
    ASSERT_FALSE(sessionDocument(id)->contains(u"endTime")) << "no refresh yet";

    ActiveSessionController guard(b->guardEnvironment());
    const std::optional<ActiveSessionCheck> found = runTask(guard.checkForActiveSession());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sessionId, id);
    EXPECT_FALSE(found->isStale);
    EXPECT_EQ(found->deviceType, "Ada's MacBook");
    EXPECT_EQ(found->deviceId, QString("install-a"));

    // With cloud sync off the start lock carries the session; its document has only metadata.
    runTask(a->tracker->endSession());
    settleWrites();
    a->cloudSync->enabled = false;
    a->tracker->prepareSessionId(false);
    const QString locked = a->tracker->getSessionId();
    runTask(a->tracker->startSession({}));
    ASSERT_TRUE(waitFor([&] { return userDocument()->contains(u"sessionLock") && sessionDocument(locked).has_value(); }));
    advanceSeconds(10);
    EXPECT_FALSE(runTask(guard.checkForActiveSession()).has_value()) << "the cleared marker names nothing";
    const std::optional<ActiveSessionCheck> lock = runTask(guard.checkForStartLock());
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->sessionId, locked);
    EXPECT_FALSE(lock->isStale);
    EXPECT_EQ(lock->deviceType, "macOS");
    EXPECT_FALSE(lock->deviceId.has_value());
}

TEST_F(ActiveSessionGuard, TheHeartbeatDecidesBetweenLiveAndStaleAtNinetySeconds) {
    struct Case {
        const char *name;
        Map session;
        bool stale;
    };
    const Case cases[] = {
        {"endTime 90 s old", Map{{"startTime", ago(600)}, {"endTime", ago(90)}}, false},
        {"endTime 91 s old", Map{{"startTime", ago(600)}, {"endTime", ago(91)}}, true},
        {"no endTime, started 90 s ago", Map{{"startTime", ago(90)}}, false},
        {"no endTime, started 91 s ago", Map{{"startTime", ago(91)}}, true},
        {"endTime of the wrong type, started long ago", Map{{"startTime", ago(600)}, {"endTime", Value("yesterday")}}, true},
        {"neither time", Map{{"userId", Value(uid)}}, true},
    };
    for (const Case &c : cases) {
        putMarker("s1", ago(600));
        putSession("s1", c.session);
        const auto found = checkFromB();
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->isStale, c.stale) << c.name;
        EXPECT_EQ(userDocument()->value(u"activeSessionId").toString(), "s1") << "a check never clears a marker with a document";
    }
}

TEST_F(ActiveSessionGuard, AMarkerWithoutItsDocumentIsLiveForThirtySecondsThenCleared) {
    putMarker("s-young", ago(29));
    const auto young = checkFromB();
    ASSERT_TRUE(young.has_value());
    EXPECT_FALSE(young->isStale);
    EXPECT_EQ(young->lastHeartbeat, Clock::instance().now());

    putMarker("s-old", ago(30));
    EXPECT_FALSE(checkFromB().has_value());
    ASSERT_TRUE(waitFor([&] { return !userDocument()->contains(u"activeSessionId"); }));
    EXPECT_FALSE(userDocument()->contains(u"activeSessionDevice"));

    // A start lock whose document is missing yields nothing and stays.
    cloud.putDocument("(default)", "users/" + uid,
                      Map{{"sessionLock", Value(Map{{"sessionId", Value("gone")}, {"deviceType", Value("macOS")},
                                                    {"setAt", ago(300)}})}});
    ActiveSessionController guard(b->guardEnvironment());
    EXPECT_FALSE(runTask(guard.checkForStartLock()).has_value());
    EXPECT_TRUE(userDocument()->contains(u"sessionLock"));
    // Before the regional database is ready for the user the lock is not read at all.
    b->account->regionalReady = false;
    putSession("gone", Map{{"endTime", ago(1)}});
    EXPECT_FALSE(runTask(guard.checkForStartLock()).has_value());
}

TEST_F(ActiveSessionGuard, MarkerFieldsOfTheWrongTypeCountAsAbsent) {
    struct Case {
        const char *name;
        Map user;
        bool found;
        QString deviceType;
    };
    putSession("s1", Map{{"endTime", ago(5)}});
    const Case cases[] = {
        {"id not text", Map{{"activeSessionId", Value(42)}}, false, {}},
        {"device not a map", Map{{"activeSessionId", Value("s1")}, {"activeSessionDevice", Value("Ada's MacBook")}}, true,
         "Unknown Device"},
        {"device type not text", Map{{"activeSessionId", Value("s1")},
                                     {"activeSessionDevice", Value(Map{{"deviceType", Value(7)}})}},
         true, "Unknown Device"},
        {"lock not a map", Map{{"sessionLock", Value("s1")}}, false, {}},
    };
    for (const Case &c : cases) {
        cloud.putDocument("(default)", "users/" + uid, c.user);
        const auto found = checkFromB();
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        if (found) {
            EXPECT_EQ(found->deviceType, c.deviceType) << c.name;
            EXPECT_FALSE(found->deviceId.has_value()) << c.name;
        }
    }
}

TEST_F(ActiveSessionGuard, TheGuardFollowsARemoteSessionAndClearsItsMarkerOnceTheHeartbeatStops) {
    runTask(b->device->getDeviceId());  // this device's id is known
    ActiveSessionController guard(b->guardEnvironment());
    guard.onInit();
    ASSERT_TRUE(guard.isMonitoring());
    putSession("s1", Map{{"startTime", ago(40)}, {"endTime", ago(10)}});
    putMarker("s1", ago(40));
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(1);
        return guard.activeSessionId() == QString("s1") && guard.lastHeartbeat().has_value();
    }));
    EXPECT_TRUE(guard.isRemoteSession());
    EXPECT_EQ(guard.activeSessionDeviceType(), QString("Ada's MacBook"));
    EXPECT_TRUE(guard.isFollowingSession());
    EXPECT_FALSE(guard.isSessionStale());

    // The other device stops refreshing: past 90 s the guard marks it stale and clears the marker.
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(5);
        return !userDocument()->contains(u"activeSessionId");
    }));
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(1);
        return !guard.activeSessionId().has_value();
    }));
    EXPECT_FALSE(guard.isRemoteSession());
    EXPECT_FALSE(guard.isSessionStale());
    guard.onClose();
    EXPECT_FALSE(guard.isMonitoring());
}

// A marker whose id names no document (empty, a path) is no session: the guard neither follows it
// nor stops, and goes on to follow the next well-formed marker.
TEST_F(ActiveSessionGuard, AMalformedMarkerIdIsNoSessionAndTheGuardKeepsFollowing) {
    runTask(b->device->getDeviceId());
    ActiveSessionController guard(b->guardEnvironment());
    guard.onInit();
    putSession("s1", Map{{"startTime", ago(40)}, {"endTime", ago(5)}});
    for (const QString bad : {QString(""), QString("s1/notes"), QString("..")}) {
        // Each marker names its own device, so the guard is seen to have read it.
        const QString label = "device of '" + bad + "'";
        putMarker(bad, ago(40), Value(Map{{"deviceId", Value("install-a")}, {"deviceType", Value(label)}}));
        ASSERT_TRUE(waitFor([&] {
            advanceSeconds(1);
            return guard.activeSessionDeviceType() == label;
        })) << bad.toStdString();
        EXPECT_FALSE(guard.activeSessionId().has_value()) << bad.toStdString();
        EXPECT_FALSE(guard.isFollowingSession()) << bad.toStdString();
    }
    putMarker("s1", ago(40));
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(1);
        return guard.activeSessionId() == QString("s1") && guard.lastHeartbeat().has_value();
    }));
    EXPECT_TRUE(guard.isRemoteSession());
    guard.onClose();
}

TEST_F(ActiveSessionGuard, ThisDevicesOwnRunningSessionIsNeitherRemoteNorFollowed) {
    runTask(b->device->getDeviceId());
    b->liveSession->active = true;
    ActiveSessionController guard(b->guardEnvironment());
    guard.onInit();
    putSession("mine", Map{{"endTime", ago(1)}});
    putMarker("mine", ago(1), Value(Map{{"deviceId", Value("install-b")}, {"deviceType", Value("Ada's iMac")}}));
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(1);
        return guard.activeSessionId() == QString("mine");
    }));
    EXPECT_FALSE(guard.isRemoteSession());
    EXPECT_FALSE(guard.isFollowingSession());

    // Sync off stops monitoring and resets everything; sign-out reset does too.
    b->cloudSync->enabled = false;
    runTask(guard.resetUserData());
    EXPECT_FALSE(guard.activeSessionId().has_value());
    EXPECT_FALSE(guard.isMonitoring());
}

// What the guard follows and shows is a required neighbour: a guard made without it is refused.
TEST(ActiveSessionGuardConstruction, IsRefusedWithoutItsSurroundings) {
    EXPECT_THROW(ActiveSessionController(ActiveSessionController::Environment{}), std::invalid_argument);
}

TEST_F(ActiveSessionGuard, MonitoringErrorsShowAWarningChosenFromTheErrorText) {
    struct Case {
        int http;
        const char *status;
        const char *message;
        const char *shown;
    };
    const Case cases[] = {
        {403, "PERMISSION_DENIED", "also unavailable", "Permission denied. Please check your account status."},
        {400, "FAILED_PRECONDITION", "backend unavailable", "Connection lost. Session monitoring paused."},
        {400, "FAILED_PRECONDITION", "parent not-found", "Session data not found."},
        {400, "FAILED_PRECONDITION", "boom", "Session monitoring error"},
    };
    std::vector<std::pair<QString, QString>> toasts;
    auto env = b->guardEnvironment();
    env.showWarningToast = [&](QString title, QString text) { toasts.emplace_back(title, text); };
    ActiveSessionController guard(env);
    guard.onInit();
    for (const Case &c : cases) {
        toasts.clear();
        firebase::fake::Fault fault;
        fault.pathContains = "users/" + uid;
        fault.status = c.http;
        fault.body = QByteArray("{\"error\":{\"code\":") + QByteArray::number(c.http) + ",\"status\":\"" + c.status +
                     "\",\"message\":\"" + c.message + "\"}}";
        fault.times = -1;
        cloud.addFault(fault);
        ASSERT_TRUE(waitFor([&] {
            advanceSeconds(1);
            return !toasts.empty();
        })) << c.message;
        EXPECT_EQ(toasts.front().first, "Session Monitoring Issue");
        EXPECT_EQ(toasts.front().second, c.shown) << c.message;
        cloud.clearFaults();
        guard.onClose();
        guard.onInit();
    }
}
