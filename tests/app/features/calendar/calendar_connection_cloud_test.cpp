// The calendar connection services against the loopback cloud, wired as the App wires them: the
// user document's calendar fields arrive through the real listener and count as confirmed only once
// the server answered, and an Outlook connect runs through the real callable client, with its
// outcome written into the user document by the cloud side.
#include "cloud_fixture.h"

#include "core/config/firebase_config.h"
#include "features/calendar/microsoft_calendar_connect.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/calendar_wiring.h"

#include <QTemporaryDir>

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

class CalendarCloud : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        CallableService::setApp(app_.get());
        RegionalFirestoreService::installRegionProbe();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        registry().put(std::make_unique<CallableService>());
        uid_ = signIn(*app_, "cal@example.com");
        FirestoreService::markAuthComplete();
    }
    void TearDown() override {
        registry().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        CallableService::setApp(nullptr);
        FirebaseConfig::setRegionProbe({});
        FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // The cloud side writes the user document; the listeners see it at their next poll.
    void writeUser(const Map &fields) {
        cloud_.putDocument(QStringLiteral("(default)"), QStringLiteral("users/") + uid_, fields);
        clock_->advance(std::chrono::seconds(5));
    }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
};

TEST_F(CalendarCloud, TheUserDocumentDrivesTheStateOnceTheRegionalDatabaseIsReady) {
    writeUser({{"calendarConnected", true}, {"calendarAccountEmail", "cal@example.com"}});
    CalendarConnectionService service(calendarConnectionEnvironment());
    service.onInit();
    EXPECT_FALSE(service.subscribedUid()) << "the regional database is not ready yet";

    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    service.onRegionalServiceReady();
    settle([&] { return service.serverConfirmed(); });
    EXPECT_TRUE(service.state().connected);
    EXPECT_EQ(service.state().email, QString("cal@example.com"));

    writeUser({{"calendarConnected", true},
               {"calendarExtraAccounts", Array{Value(Map{{"id", "m1"}, {"provider", "microsoft"}, {"status", "active"}})}}});
    settle([&] { return service.state().extraAccounts.size() == 1; });
    EXPECT_EQ(service.state().accounts().size(), 2u);

    run(app_->auth().signOut());
    settle([&] { return !service.serverConfirmed(); });
    EXPECT_EQ(service.state(), CalendarConnectionState{});
}

TEST_F(CalendarCloud, AnOutlookConnectEndsWithTheAttemptTheCloudRecords) {
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    auto *service = registry().put(std::make_unique<CalendarConnectionService>(calendarConnectionEnvironment()));
    service->onRegionalServiceReady();
    settle([&] { return service->serverConfirmed(); });

    QStringList callers;
    cloud_.setCallable(QStringLiteral("us-central1"), QStringLiteral("connectMicrosoftCalendar"),
                       [&](const fake::CallableRequest &r) {
                           callers << (r.caller ? r.caller->uid : QStringLiteral("anonymous"));
                           return fake::CallableReply::ok(Value(Map{
                               {"attemptId", "att-7"},
                               {"authorizeUrl", "https://login.example.com/common/oauth2/v2.0/authorize?state=s"},
                               {"expiresAt", Clock::instance().now().toMSecsSinceEpoch() + 600'000},
                           }));
                       });
    MicrosoftCalendarConnect::Environment e;
    e.call = googleCalendarAuthEnvironment().call;
    QStringList launched;
    e.launch = [&](const QUrl &url) {
        launched << url.toString();
        return true;
    };
    e.state = [service] { return service->state(); };
    e.watchState = [service](QObject *context, std::function<void()> changed) {
        return QObject::connect(service, &CalendarConnectionService::stateChanged, context, std::move(changed));
    };
    e.signInHost = QStringLiteral("login.example.com");
    MicrosoftCalendarConnect connect(e);
    auto running = rozi::test::startTask(connect.connect());
    settle([&] { return !launched.isEmpty(); });
    EXPECT_EQ(callers, QStringList{uid_});

    // The cloud side records the outcome; a pending attempt keeps the wait going.
    writeUser({{"calendarConnectAttempt", Map{{"provider", "microsoft"}, {"id", "att-7"}, {"status", "pending"}}}});
    settle([&] { return service->state().connectAttempt.has_value(); });
    EXPECT_FALSE(running->done());
    writeUser({{"calendarConnected", true}, {"calendarProvider", "microsoft"},
               {"calendarConnectAttempt", Map{{"provider", "microsoft"}, {"id", "att-7"}, {"status", "succeeded"}}}});
    settle([&] { return running->done(); });
    EXPECT_EQ(running->result(), CalendarAuthResult::succeeded());
}

}  // namespace
