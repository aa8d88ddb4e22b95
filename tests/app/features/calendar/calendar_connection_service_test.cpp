// The connection service over a scripted user-document listener: it waits for the regional
// database of the signed-in user, tells observers only of real changes, trusts the state only once
// a server snapshot arrived, and forgets everything on an account switch, a reset or a sign-out
// (late snapshots of an earlier subscription included).
#include "features/calendar/calendar_connection_service.h"

#include "support/calendar_connection_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The scripted counterpart of the user-document cloud. Cancelled listeners stay in the list, so a
// test can still fire an old subscription's handlers and see whether the service ignores them.
struct Cloud {
    QString uid;
    // Readiness is held per user, so a database prepared for one account does not count for the
    // next.
    QSet<QString> regionalReadyFor;
    std::function<void()> authChanged;
    struct Listener {
        QString uid;
        CalendarConnectionService::SnapshotHandler onSnapshot;
        CalendarConnectionService::ErrorHandler onError;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Listener>> listeners;

    // Searches from the newest subscription backwards and returns null when none is active, which
    // the sign-out check relies on.
    std::shared_ptr<Listener> live() const {
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
            if (!(*it)->cancelled) return *it;
        return nullptr;
    }
    // The uid changes before observers are told, because the service reads currentUid while
    // handling the change. An empty id stands for a sign-out.
    void signIn(const QString &id) {
        uid = id;
        if (authChanged) authChanged();
    }
};

// The script keeps the raw pointer in its lambdas, so the Cloud must outlive the service. The
// tests declare it first for that reason.
CalendarConnectionTwin::Script scripted(Cloud *cloud) {
    CalendarConnectionTwin::Script e;
    e.currentUid = [cloud] { return cloud->uid; };
    e.watchAuth = [cloud](QObject *, std::function<void()> changed) {
        cloud->authChanged = std::move(changed);
        // There is no Qt signal behind the callback, so an empty connection is returned;
        // disconnecting it has no effect.
        return QMetaObject::Connection();
    };
    e.regionalReadyFor = [cloud](QString uid) { return cloud->regionalReadyFor.contains(uid); };
    e.listen = [cloud](QString uid, CalendarConnectionService::SnapshotHandler onSnapshot,
                       CalendarConnectionService::ErrorHandler onError) -> std::function<void()> {
        auto listener = std::make_shared<Cloud::Listener>(Cloud::Listener{uid, std::move(onSnapshot), std::move(onError)});
        cloud->listeners.push_back(listener);
        // Cancelling merely marks the listener and leaves its handlers callable, as with a
        // snapshot already under way when the subscription ended.
        return [listener] { listener->cancelled = true; };
    };
    return e;
}

const firebase::Map kConnected{{"calendarConnected", true}, {"calendarAccountEmail", "u1@example.com"}};

TEST(CalendarConnectionService, WaitsForTheRegionalDatabaseAndConfirmsOnlyAfterAServerSnapshot) {
    rozi::test::ScopedLogCapture logs;
    Cloud cloud;
    CalendarConnectionService service(scripted(&cloud));
    service.onInit();
    QSignalSpy stateChanges(&service, &CalendarConnectionService::stateChanged);

    cloud.signIn("u1");
    EXPECT_TRUE(cloud.listeners.empty());
    EXPECT_TRUE(logs->contains("deferring subscribe — regional service not ready for u1"));

    cloud.regionalReadyFor.insert("u1");
    service.onRegionalServiceReady();
    ASSERT_EQ(cloud.listeners.size(), 1u);
    service.onRegionalServiceReady();
    EXPECT_EQ(cloud.listeners.size(), 1u) << "already subscribed for this user";

    // The second argument tells whether the snapshot came from the cache. The fields are applied
    // either way, but true leaves the state unconfirmed.
    cloud.live()->onSnapshot(kConnected, true);
    EXPECT_TRUE(service.state().connected);
    EXPECT_FALSE(service.serverConfirmed()) << "a cached snapshot is not confirmed";
    cloud.live()->onSnapshot(kConnected, false);
    EXPECT_TRUE(service.serverConfirmed());
    // The one signal came from the cached snapshot. Confirmation went from false to true without
    // another, so an observer of stateChanged alone is not told about it.
    EXPECT_EQ(stateChanges.size(), 1) << "the server's identical snapshot wakes nobody";

    // A document change that touches no calendar field changes nothing either.
    firebase::Map other = kConnected;
    other.set("displayName", "U");
    cloud.live()->onSnapshot(other, false);
    EXPECT_EQ(stateChanges.size(), 1);

    // A stream error keeps the last state.
    cloud.live()->onError("unavailable");
    EXPECT_TRUE(service.state().connected);
    EXPECT_TRUE(logs->contains("CalendarConnectionService: snapshot error"));

    // The document disappears: the empty state.
    cloud.live()->onSnapshot(std::nullopt, false);
    // A missing document counts as a valid answer and clears the state, unlike the stream error
    // above, which left it alone.
    EXPECT_EQ(service.state(), CalendarConnectionState{});
    EXPECT_FALSE(logs->contains("u1@example.com")) << "the e-mail never reaches the log";
}

TEST(CalendarConnectionService, AccountSwitchResetAndSignOutForgetTheEarlierUser) {
    Cloud cloud;
    // Both users are ready, so the switch subscribes at once and the test sees the clearing and
    // the new subscription in one step.
    cloud.regionalReadyFor = {"u1", "u2"};
    CalendarConnectionService service(scripted(&cloud));
    service.onInit();
    cloud.signIn("u1");
    ASSERT_TRUE(cloud.live());
    // Holding the first listener lets the test fire its handler after the switch.
    auto first = cloud.live();
    first->onSnapshot(kConnected, false);
    ASSERT_TRUE(service.serverConfirmed());

    // Switch: cleared before the new subscription, and the old one's late snapshot is dropped.
    cloud.signIn("u2");
    EXPECT_TRUE(first->cancelled);
    EXPECT_EQ(service.state(), CalendarConnectionState{});
    EXPECT_FALSE(service.serverConfirmed());
    ASSERT_EQ(cloud.live()->uid, "u2");
    // Cancelling is not enough to stop this call, so the service itself has to recognise that the
    // handler belongs to an earlier subscription.
    first->onSnapshot(kConnected, false);
    EXPECT_FALSE(service.state().connected) << "a late snapshot of the earlier user";

    cloud.live()->onSnapshot(kConnected, false);
    EXPECT_TRUE(service.state().connected);
    // The reset ends the subscription although the user stays signed in. It is not renewed until
    // the next onRegionalServiceReady().
    rozi::test::runTask(service.resetUserData());
    EXPECT_EQ(service.state(), CalendarConnectionState{});
    EXPECT_FALSE(service.serverConfirmed());
    EXPECT_FALSE(service.subscribedUid());

    service.onRegionalServiceReady();
    ASSERT_TRUE(cloud.live());
    cloud.live()->onSnapshot(kConnected, false);
    cloud.signIn("");
    EXPECT_FALSE(cloud.live()) << "signed out: no subscription";
    EXPECT_EQ(service.state(), CalendarConnectionState{});
    EXPECT_FALSE(service.serverConfirmed());
}

TEST(CalendarConnectionService, IsRefusedWithoutItsCloud) {
    // The typed null pointer selects the constructor taking a Cloud, which must refuse it at once
    // and not fail at first use.
    EXPECT_THROW(CalendarConnectionService(std::shared_ptr<CalendarConnectionService::Cloud>()), std::invalid_argument);
}

}  // namespace
