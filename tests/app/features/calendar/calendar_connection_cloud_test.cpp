// The calendar connection services against the loopback cloud, wired as the App wires them: the
// user document's calendar fields arrive through the real listener and count as confirmed only once
// the server answered, and an Outlook connect runs through the real callable client, with its
// outcome written into the user document by the cloud side.
#include "cloud_fixture.h"

#include "core/config/deployment_config.h"
#include "features/calendar/microsoft_calendar_connect.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/calendar_wiring.h"
#include "support/microsoft_calendar_connect_twin.h"
#include "support/calendar_connect_controller_twin.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

using namespace firebase;
using firebase::testing::CloudFixture;

// The desktop's browser in a test: it loads what the App opens and follows the redirects, as a
// user's browser does on the development cloud's sign-in pages.
class LoopbackBrowser : public QObject {
    Q_OBJECT
public:
    // Addresses are kept without their query, so a test can compare them with a fixed page address
    // although parameters such as state differ from run to run.
    QStringList opened;
    // Counts replies that ended, failed ones too, because QNetworkReply::finished is emitted in
    // both cases. A count of 2 therefore means two page loads are over, not that both succeeded.
    int finished = 0;
public slots:
    // QDesktopServices calls this slot by its name, the string "open" given to setUrlHandler, so
    // renaming it or changing its single QUrl parameter breaks the handler without a compile
    // error.
    void open(const QUrl &url) {
        opened << url.toString(QUrl::RemoveQuery);
        QNetworkReply *reply = network_.get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            ++finished;
            // The reply is still emitting its signal here, so it is released from the event loop
            // and not deleted in place.
            reply->deleteLater();
        });
    }

private:
    QNetworkAccessManager network_;
};

namespace {

// Points the process-wide services at one signed-in client and a temporary preferences file. The
// statics receive raw pointers to members of this fixture, which is why TearDown clears them
// before the members are destroyed.
class CalendarCloud : public CloudFixture {
protected:
    // The App pointers and the preferences instance are set first, then the cached service
    // instances are reset, and only after that does the sign-in happen. A service created later in
    // a test therefore meets this test's client and not one from an earlier test.
    void SetUp() override {
        CloudFixture::SetUp();
        // A failed ASSERT returns from SetUp at once, so the preferences store is not opened on a
        // path that does not exist.
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath(QStringLiteral("prefs.json")));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client("a");
        FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        CallableService::setApp(app_.get());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        callables_ = registry().put(std::make_unique<CallableService>());
        uid_ = signIn(*app_, "cal@example.com");
        FirestoreService::markAuthComplete();
    }
    // Registered services go first, while the App and the preferences they may use still exist.
    // The static pointers are nulled last, and the objects behind them are destroyed afterwards
    // with the fixture.
    void TearDown() override {
        registry().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        CallableService::setApp(nullptr);
        FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // The cloud side writes the user document; the listeners see it at their next poll.
    void writeUser(const Map &fields) {
        cloud_.putDocument(QStringLiteral("(default)"), QStringLiteral("users/") + uid_, fields);
        // Advancing the clock makes the next poll due without a real wait. The snapshot still
        // arrives asynchronously, so tests follow a write with settle() on the state they expect.
        clock_->advance(std::chrono::seconds(5));
    }

    // Declared before the store that writes into it: members are destroyed in reverse order, so
    // the directory outlives prefs_.
    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<FirebaseApp> app_;
    // Not owned: the registry holds the service, and the pointer is valid until removeAll() in
    // TearDown.
    CallableService *callables_ = nullptr;
    QString uid_;
};

TEST_F(CalendarCloud, TheUserDocumentDrivesTheStateOnceTheRegionalDatabaseIsReady) {
    writeUser({{"calendarConnected", true}, {"calendarAccountEmail", "cal@example.com"}});
    CalendarConnectionService service(calendarConnectionCloud());
    service.onInit();
    // The user is signed in and the document is already written, yet onInit() alone must not
    // subscribe. Readiness of the regional database is the missing condition.
    EXPECT_FALSE(service.subscribedUid()) << "the regional database is not ready yet";

    // Initialising the database does not by itself reach the service in this wiring; the explicit
    // onRegionalServiceReady() call after it starts the subscription.
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    service.onRegionalServiceReady();
    settle([&] { return service.serverConfirmed(); });
    EXPECT_TRUE(service.state().connected);
    EXPECT_EQ(service.state().email, QString("cal@example.com"));

    writeUser({{"calendarConnected", true},
               {"calendarExtraAccounts", Array{Value(Map{{"id", "m1"}, {"provider", "microsoft"}, {"status", "active"}})}}});
    settle([&] { return service.state().extraAccounts.size() == 1; });
    // accounts() counts the primary calendar together with the extra ones: one connected primary
    // plus the extra account m1 gives 2.
    EXPECT_EQ(service.state().accounts().size(), 2u);

    run(app_->auth().signOut());
    // Signing out writes nothing to the user document, so the change seen here comes from the auth
    // watch. Confirmation is withdrawn together with the state.
    settle([&] { return !service.serverConfirmed(); });
    EXPECT_EQ(service.state(), CalendarConnectionState{});
}

TEST_F(CalendarCloud, AnOutlookConnectEndsWithTheAttemptTheCloudRecords) {
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    // The registry owns the service, and the raw pointer serves the lambdas below. The database is
    // initialised first, so the ready call on the next line can subscribe straight away.
    auto *service = registry().put(std::make_unique<CalendarConnectionService>(calendarConnectionCloud()));
    service->onRegionalServiceReady();
    settle([&] { return service->serverConfirmed(); });

    // Records who made each call, so the test can tell a request carrying the user's sign-in from
    // an anonymous one.
    QStringList callers;
    cloud_.setCallable(QStringLiteral("us-central1"), QStringLiteral("connectMicrosoftCalendar"),
                       [&](const fake::CallableRequest &r) {
                           callers << (r.caller ? r.caller->uid : QStringLiteral("anonymous"));
                           // The attempt id returned here is the one the user document repeats
                           // later, which is how the waiting flow recognises its own outcome. The
                           // expiry lies 600,000 ms, ten minutes, ahead of the App's clock, while
                           // the two writes below advance the clock by just ten seconds.
                           return fake::CallableReply::ok(Value(Map{
                               {"attemptId", "att-7"},
                               {"authorizeUrl", "https://login.example.com/common/oauth2/v2.0/authorize?state=s"},
                               {"expiresAt", Clock::instance().now().toMSecsSinceEpoch() + 600'000},
                           }));
                       });
    MicrosoftCalendarConnectTwin::Script e;
    // The environment is a temporary, so the lambda keeps its own copy of the sources pointer.
    // Calls then go through the real callable client, while the other parts of the script are set
    // by hand.
    e.call = [sources = googleCalendarAuthEnvironment(callables_).sources](QString name, firebase::Map data) {
        return sources->call(std::move(name), std::move(data));
    };
    QStringList launched;
    // Returning true reports a successful launch although no page is opened. The recorded address
    // is what the test waits for.
    e.launch = [&](const QUrl &url) {
        launched << url.toString();
        return true;
    };
    e.state = [service] { return service->state(); };
    // The context object bounds the connection: Qt drops it when that object is destroyed, so a
    // finished flow is not called back. The connection is also returned, which lets the flow end
    // the watch earlier.
    e.watchState = [service](QObject *context, std::function<void()> changed) {
        return QObject::connect(service, &CalendarConnectionService::stateChanged, context, std::move(changed));
    };
    // The same host as in the authorizeUrl the callable returns above; the two have to be changed
    // together.
    e.signInHost = QStringLiteral("login.example.com");
    MicrosoftCalendarConnect connect(e);
    // The task is started and not run to its end, because it waits for an outcome that this test
    // itself writes further down.
    auto running = rozi::test::startTask(connect.connect());
    settle([&] { return !launched.isEmpty(); });
    // The address can be launched only after the callable answered, so the list is complete by
    // now: one call, made as the signed-in user.
    EXPECT_EQ(callers, QStringList{uid_});

    // The cloud side records the outcome; a pending attempt keeps the wait going.
    writeUser({{"calendarConnectAttempt", Map{{"provider", "microsoft"}, {"id", "att-7"}, {"status", "pending"}}}});
    // Waiting until the pending attempt has reached the service gives the next check its meaning.
    // Without this, the task could look unfinished merely because the snapshot had not arrived.
    settle([&] { return service->state().connectAttempt.has_value(); });
    EXPECT_FALSE(running->done());
    writeUser({{"calendarConnected", true}, {"calendarProvider", "microsoft"},
               {"calendarConnectAttempt", Map{{"provider", "microsoft"}, {"id", "att-7"}, {"status", "succeeded"}}}});
    settle([&] { return running->done(); });
    EXPECT_EQ(running->result(), CalendarAuthResult::succeeded());
}

TEST_F(CalendarCloud, EventsAndDisconnectsGoThroughTheCalendarFunctions) {
    cloud_.installCalendarFunctions(QStringLiteral("login.example.com"));
    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    // Written before the service subscribes, so its first server snapshot already holds the
    // primary calendar and the Outlook account.
    writeUser({{"calendarConnected", true},
               {"calendarExtraAccounts", Array{Value(Map{{"id", "outlook-1"}, {"provider", "microsoft"}, {"status", "active"}})}}});
    auto *service = registry().put(std::make_unique<CalendarConnectionService>(calendarConnectionCloud()));
    service->onRegionalServiceReady();
    settle([&] { return service->serverConfirmed() && service->state().extraAccounts.size() == 1; });

    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(30);
    // Builds the nested dateTime object the events carry. Milliseconds are kept in the text, so
    // the times do not lose precision on their way through the cloud.
    auto at = [](const QDateTime &t) { return Value(Map{{"dateTime", t.toString(Qt::ISODateWithMs)}}); };
    // Standup runs from minute 0 to 15, Sync from 10 to 20 and Retro from 60 to 90. Sync begins
    // before Standup ends and so counts as concurrent; Retro does not. Retro is listed first, so
    // taking the first entry of the list would give the wrong answer.
    cloud_.setCalendarEvents(uid_, {Map{{"id", "later"}, {"summary", "Retro"}, {"start", at(start.addSecs(3600))}, {"end", at(start.addSecs(5400))}},
                                    Map{{"id", "standup"}, {"summary", "Standup"}, {"start", at(start)}, {"end", at(start.addSecs(900))}},
                                    Map{{"id", "overlap"}, {"summary", "Sync"}, {"start", at(start.addSecs(600))}, {"end", at(start.addSecs(1200))}}});
    GoogleCalendarAuth auth(googleCalendarAuthEnvironment(callables_));
    const auto next = run(auth.fetchNextCalendarEventPreview({std::nullopt, false, true}));
    // The assertion guards the dereferences below; an empty preview ends the test here.
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "Standup");
    ASSERT_EQ(next->concurrentEvents.size(), 1u);
    EXPECT_EQ(next->concurrentEvents[0].title, "Sync");
    // The window opens one minute before Standup and closes 7200 seconds after its start. Retro
    // ends at 5400 seconds, so the three events lie inside it.
    const CalendarWindow window = run(auth.fetchCalendarWindow(start.addSecs(-60), start.addSecs(7200)));
    EXPECT_EQ(window.events.size(), 3u);

    // The script starts from the App's own controller environment over the real callables and
    // connection service. The entries assigned below replace the toasts and the meeting-detection
    // setting, so the disconnects themselves still travel to the cloud.
    CalendarConnectControllerTwin::Script e{.base = calendarConnectControllerEnvironment(
        std::make_shared<const CalendarConnectServices>(CalendarConnectServices{.callables = callables_, .connections = service}))};
    QStringList toasts;
    e.canToast = [] { return true; };
    e.toast = [&](CalendarConnectController::ToastKind, QString title, QString description) { toasts << title + " / " + description; };
    // Starts as true so that switching it off is visible. It must survive the first disconnect and
    // change at the second.
    bool autoDetect = true;
    e.setAutoDetectMeetings = [&](bool on) -> QCoro::Task<bool> {
        autoDetect = on;
        co_return true;
    };
    CalendarConnectController controller(e);
    run(controller.disconnect(QStringLiteral("outlook-1")));
    EXPECT_EQ(toasts, QStringList{"Disconnect / Outlook Calendar disconnected. Your other calendars stay connected."});
    // The disconnect changed the document on the cloud side, without writeUser(), so the clock has
    // to be advanced here for the listener to poll again.
    clock_->advance(std::chrono::seconds(5));
    settle([&] { return service->state().extraAccounts.empty(); });
    EXPECT_TRUE(autoDetect);

    // The id "primary" addresses the main calendar. The extra account is already gone, so this
    // leaves no calendar and meeting detection is switched off as well.
    run(controller.disconnect(QStringLiteral("primary")));
    EXPECT_FALSE(autoDetect) << "the last calendar went";
    clock_->advance(std::chrono::seconds(5));
    settle([&] { return !service->state().connected; });
}

// A development run: the deployment is switched to the development cloud, whose stand-in pages
// take a Google and an Outlook connect through the App's own flows to the end.
TEST_F(CalendarCloud, ADevelopmentRunConnectsGoogleAndOutlookAgainstTheDevelopmentCloud) {
    cloud_.installCalendarFunctions();
    cloud_.installCalendarSignInPages();
    // The cloud now expects the secret that ROZI_CLOUD_DEV_SECRET supplies below; the two values
    // must agree for the sign-ins to work.
    cloud_.requireSignInSecret(QStringLiteral("run-secret"));
    // The origin is known only once the loopback cloud runs, so it is passed on at run time. Both
    // variables are set before the development configuration is installed.
    qputenv("ROZI_CLOUD_DEV_ORIGIN", cloud_.origin().toString().toUtf8());
    qputenv("ROZI_CLOUD_DEV_SECRET", "run-secret");
    // Removes a value that may be set on the machine running the test, so the Google flow does not
    // depend on it.
    qunsetenv("ROZI_GOOGLE_DESKTOP_CLIENT_SECRET");
    DeploymentConfig::installDevelopmentCalendar();
    LoopbackBrowser browser;
    // The handler is registered for plain http, the scheme of the development cloud's pages, and
    // keeps using the browser object until it is unset.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    // Declared after the browser, so it runs before the browser is destroyed and the handler does
    // not outlive its receiver. It also runs when an ASSERT leaves the test early, which keeps the
    // switched deployment out of later tests.
    const auto restore = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        DeploymentConfig::resetToBuiltIn();
        qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
        qunsetenv("ROZI_CLOUD_DEV_SECRET");
    });
    EXPECT_EQ(DeploymentConfig::current().microsoftSignInHost, cloud_.origin().host());

    run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
    auto *service = registry().put(std::make_unique<CalendarConnectionService>(calendarConnectionCloud()));
    service->onRegionalServiceReady();
    settle([&] { return service->serverConfirmed(); });
    CalendarConnectControllerTwin::Script e{.base = calendarConnectControllerEnvironment(
        std::make_shared<const CalendarConnectServices>(CalendarConnectServices{.callables = callables_, .connections = service}))};
    QStringList toasts;
    e.canToast = [] { return true; };
    e.toast = [&](CalendarConnectController::ToastKind, QString title, QString description) { toasts << title + " / " + description; };
    e.setAutoDetectMeetings = [](bool) -> QCoro::Task<bool> { co_return true; };
    e.logConnected = [](QString, QString) -> QCoro::Task<void> { co_return; };
    e.logRemindersEnabled = [](QString) -> QCoro::Task<void> { co_return; };
    auto *controller = registry().put(std::make_unique<CalendarConnectController>(e));

    // Google: the browser opens the stand-in page, which redirects to the App's loopback address;
    // the code is exchanged and the grant goes to the token store, which connects the calendar.
    auto google = rozi::test::startTask(controller->connectGoogle(CalendarConnectSource::settings));
    // The test plays no part in this flow: the browser's request and the redirect carry it to the
    // end, so waiting for the task is enough.
    settle([&] { return google->done(); });
    clock_->advance(std::chrono::seconds(5));  // the listener's next poll
    settle([&] { return service->state().connected; });
    ASSERT_EQ(browser.opened.size(), 1);
    // The opened address was stored without its query, so the page's plain address is the full
    // expected value.
    EXPECT_EQ(browser.opened[0], cloud_.origin().toString() + "/o/oauth2/v2/auth");
    EXPECT_EQ(service->state().provider, CalendarProvider::google);
    EXPECT_EQ(service->state().email, QString("calendar.user@dev.example"));
    // The document is read on the cloud side and not through the client's listener, so it shows
    // what was really stored, fields the App ignores included.
    const Map stored = cloud_.document(QStringLiteral("(default)"), QStringLiteral("users/") + uid_).value_or(Map{});
    // The user document carries the connection state, while the tokens belong in the token store.
    // A token key appearing here would expose the grant to anything that reads the document.
    for (const char *key : {"refreshToken", "accessToken", "idToken"}) EXPECT_FALSE(stored.contains(QString::fromLatin1(key))) << key;

    // Outlook as an extra account: the sign-in address is the development cloud's own page.
    auto outlook = rozi::test::startTask(controller->addMicrosoft(false));
    // The first finished load belongs to the Google page, the second to Outlook. The page must
    // have loaded before the clock moves, or the poll could come before the cloud has recorded the
    // outcome.
    settle([&] { return browser.finished == 2; });
    clock_->advance(std::chrono::seconds(5));
    settle([&] { return outlook->done(); });
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened[1], cloud_.origin().toString() + "/common/oauth2/v2.0/authorize");
    // Guards the index on the next line; an empty list ends the test here.
    ASSERT_EQ(service->state().extraAccounts.size(), 1u);
    EXPECT_EQ(service->state().extraAccounts[0].provider, CalendarProvider::microsoft);
    // The controller has to be free again once the flow ended, or a further connect could not be
    // started.
    EXPECT_FALSE(controller->busy());
}

// A dev cloud's stand-in pages are used only with a development cloud on this machine.
TEST(DevelopmentCalendar, OnlyALoopbackHttpCloudTakesTheCalendarSignIns) {
    // The base holds Google's and Microsoft's public sign-in addresses, so an address that was not
    // replaced would stand out in the comparisons.
    DeploymentConfig base;
    base.googleOAuthAuthorizationUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    base.microsoftSignInHost = QStringLiteral("login.microsoftonline.com");
    const struct {
        const char *origin;
        bool taken;
    } cases[] = {{"http://127.0.0.1:8123", true},   {"http://localhost:8123", true},   {"https://127.0.0.1:8123", false},
                 {"http://192.168.1.4:8123", false}, {"http://127.0.0.1", false},       {"http://127.0.0.1:8123/x", false},
                 {"http://[::1]:8123", true},        {"", false}};
    for (const auto &c : cases) {
        const std::optional<DeploymentConfig> config = DeploymentConfig::withDevelopmentCalendar(base, QString::fromLatin1(c.origin));
        ASSERT_EQ(config.has_value(), c.taken) << c.origin;
        // A refused origin yields no configuration, so there is nothing to compare.
        if (!config) continue;
        const QString origin = QString::fromLatin1(c.origin);
        EXPECT_EQ(config->googleOAuthAuthorizationUrl, origin + "/o/oauth2/v2/auth") << c.origin;
        EXPECT_EQ(config->googleOAuthTokenUrl, origin + "/token") << c.origin;
        // The default and the EU function tables both lead to the one development cloud, so the
        // user's data region makes no difference to where the tokens go.
        EXPECT_EQ(config->httpFunctionsDefault.at("storeCalendarTokensHttp"), origin + "/storeCalendarTokensHttp");
        EXPECT_EQ(config->httpFunctionsEu.at("storeCalendarTokensHttp"), origin + "/storeCalendarTokensHttp");
        EXPECT_EQ(config->microsoftSignInHost, QUrl(origin).host());
        EXPECT_EQ(config->googleDesktopClientId, DeploymentConfig::kDevelopmentDesktopClientId);
    }
    // A client id that is already configured is kept; the development id used in the loop above
    // just fills an empty one.
    base.googleDesktopClientId = QStringLiteral("configured.apps.googleusercontent.com");
    EXPECT_EQ(DeploymentConfig::withDevelopmentCalendar(base, QStringLiteral("http://127.0.0.1:9"))->googleDesktopClientId,
              base.googleDesktopClientId);
}

}  // namespace

#include "calendar_connection_cloud_test.moc"
