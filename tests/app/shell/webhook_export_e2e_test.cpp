// The session details export to webhooks end to end in the App's own start-up, against the loopback
// cloud: two webhooks made through the registry, the menu's export offers both, and the one queued
// event names the chosen ones and carries the session's own topic, its name read from the cloud.
#include "shell/app_shell.h"
#include "shell/dev_sign_in.h"
#include "shell/initialize_app.h"
#include "shell/session_webhook_export.h"

#include "features/accounts/app_navigator.h"
#include "features/notifications/webhook_controller.h"
#include "features/session_details/session_details_overlay_host.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "ui/style/rozi_style.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/run_task.h"
#include "support/toast_capture.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using firebase::fake::FakeCloud;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");

// Three start-up steps are replaced by coroutines that finish at once and do nothing; every other
// step keeps its default, so initializeApp() still runs the App's own sequence around them.
StartupSteps quietSteps() {
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

// Each test gets a new temporary folder, cloud, keychain and clock, but the registry and the
// setInstance() pointers are shared by the whole process, so SetUp fills them and TearDown empties
// them. Member order matters: app_ is declared last and so destroyed first, while the cloud,
// keychain and folder it was built on still exist, and clock_ goes last.
class WebhookExportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);
        prefs_->setBool("cloudSyncEnabled", true);
        StartupSteps::install(quietSteps());
        // The static initialiser applies the style once per process; later tests in the same run
        // skip it.
        static const bool styled = (RoziStyle::apply(), true);
        (void)styled;
        // A zero here ends SetUp and skips the test body, but TearDown still runs, so it has to
        // cope with a half-built fixture.
        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        // The user comes first because the cloud hands out the uid that both document paths below
        // are built from.
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        cloud_.putDocument("(default)", "routing/" + uid_, Map{{"region", Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           Map{{"email", Value(kEmail)}, {"name", Value(QStringLiteral("Ann"))}, {"onboardingCompleted", Value(true)},
                               {"preferredLanguage", Value(QStringLiteral("en"))}});
        SecureStorage::setInstance(&keychain_);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&keychain_);
        // Only the raw pointer is published and app_ keeps ownership, so the pointer has to be
        // cleared before the fixture is destroyed.
        firebase::FirebaseApp::setInstance(app_.get());
    }
    // The order matters: the clock moves on a minute while the services are still registered, then
    // the registry is emptied while the instances they may use are still set, and only then are
    // those cleared.
    void TearDown() override {
        AppNavigator::instance().setReady(false);
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // The loopback cloud answers through the event loop while delays wait on the virtual clock, so
    // a step serves both: 2 ms of events, then 20 ms of virtual time.
    void step() {
        rozi::test::processEventsFor(2ms);
        clock_->advance(20ms);
    }
    // The order is that of documentPaths(), not necessarily that of creation, which is why the
    // last check below searches the events instead of taking the newest.
    std::vector<Map> queued() const {
        std::vector<Map> out;
        for (const QString &path : cloud_.documentPaths("(default)", "webhook-events/"))
            if (auto d = cloud_.document("(default)", path)) out.push_back(*d);
        return out;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCloud cloud_;
    QString uid_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<firebase::FirebaseApp> app_;
};

TEST_F(WebhookExportEndToEnd, TwoWebhooksAreOfferedAndTheEventNamesTheChosenOnesWithTheSessionsTopic) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    AppNavigator::instance().setReady(true);
    ASSERT_TRUE(rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); }));

    auto &registryWebhooks = registry().get<WebhookController>();
    QStringList ids;
    // The ids keep this order, so ids[1] below is the webhook for /two.
    for (const char *url : {"https://hooks.test/one", "https://hooks.test/two"}) {
        const auto created = rozi::test::runTaskAdvancing(registryWebhooks.createWebhook({"session.exported"}, std::nullopt, QString(url)),
                                                          [&] { step(); });
        ASSERT_TRUE(created) << url;
        ids << created->webhook.id;
    }
    // The duration stands only in this cloud document, not in the session given to the overlay, so
    // the 1200 expected in the event shows that the document was read.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/s-42", Map{{"duration", Value(1200)}, {"topicId", Value("t-road")}});
    cloud_.putDocument("(default)", "users/" + uid_ + "/topics/t-road",
                       Map{{"name", Value("Roadmap")}, {"cachedOverview", Value("Where the roadmap stands")}});

    // The dialogs' answers, as the main window's WebhookExportDialogs would give them.
    SessionWebhookExportHost *host = SessionWebhookExportHost::instance();
    // The handlers hold these by reference, so a new value in chosen changes the answer to the
    // next request. The host outlives the test; answers is declared after them and destroyed
    // first, which disconnects the handlers before the variables go.
    QVariantList offered;
    QStringList chosen = ids;
    int confirmations = 0;
    QObject answers;
    QObject::connect(host, &SessionWebhookExportHost::choiceRequested, &answers, [&](const QVariantList &rows) {
        offered = rows;
        // The zero timer answers from the event loop once the signal has returned, as a click
        // would, not from inside the emission.
        QTimer::singleShot(0, host, [&] { host->answerChoice(chosen); });
    });
    QObject::connect(host, &SessionWebhookExportHost::confirmationRequested, &answers, [&] {
        ++confirmations;
        QTimer::singleShot(0, host, [host] { host->answerConfirmation(true); });
    });

    rozi::test::ToastCapture toasts;
    AppShell::create(nullptr, nullptr);
    ASSERT_TRUE(AppShell::instance());
    SessionDetailsOverlayHost details;
    details.setSources(AppShell::instance()->sessionDetailsSourcesObject());
    details.setSession(QVariantMap{{"id", 42}, {"firestore_id", "s-42"}, {"title", "Roadmap review"}, {"transcript", "A: hi"},
                                   {"date", "2024-03-04T09:15:30.000"}, {"topic_firestore_id", "t-road"}});
    // No QML engine builds this object, so the completion call is made by hand, after the sources
    // and the session are set.
    details.componentComplete();
    ASSERT_TRUE(details.overlay());
    for (int i = 0; i < 10; ++i) step();
    rozi::test::runTaskAdvancing(details.overlay()->exportToWebhook(), [&] { step(); });

    ASSERT_EQ(offered.size(), 2);
    QStringList offeredIds;
    for (const QVariant &row : offered) offeredIds << row.toMap().value("id").toString();
    EXPECT_EQ(QSet<QString>(offeredIds.begin(), offeredIds.end()), QSet<QString>(ids.begin(), ids.end()));
    EXPECT_EQ(offered[0].toMap().value("shortUrl").toString().startsWith("hooks.test/"), true);
    EXPECT_EQ(confirmations, 1);
    EXPECT_FALSE(host->progressShown());
    ASSERT_EQ(toasts.texts().size(), 1);
    EXPECT_TRUE(toasts.texts()[0].endsWith("Session sent to webhooks successfully")) << toasts.texts()[0].toStdString();

    const std::vector<Map> docs = queued();
    // Two webhooks make one event with two targets, not one event each.
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].value(u"event").toString(), "session.exported");
    // The lists are compared in order, so an added, missing or moved field fails here.
    EXPECT_EQ(docs[0].keys(), (QStringList{"event", "data", "userId", "timestamp", "status", "attempts", "targetWebhookIds"}));
    QStringList targets;
    for (const Value &v : docs[0].value(u"targetWebhookIds").array()) targets << v.toString();
    EXPECT_EQ(QSet<QString>(targets.begin(), targets.end()), QSet<QString>(ids.begin(), ids.end()));
    const Map data = docs[0].value(u"data").map();
    EXPECT_EQ(data.value(u"sessionId").toString(), "s-42");
    EXPECT_EQ(data.value(u"duration").toInteger(), 1200);
    EXPECT_EQ(data.value(u"topicId").toString(), "t-road");
    EXPECT_EQ(data.value(u"topicName").toString(), "Roadmap");
    // No local policy row for a topic the session names: its overview stays home.
    EXPECT_FALSE(data.contains(u"topicInsights"));

    // Only the second chosen: the next event names it alone.
    chosen = QStringList{ids[1]};
    // The first event is still queued, so two are expected after this export.
    rozi::test::runTaskAdvancing(details.overlay()->exportToWebhook(), [&] { step(); });
    const std::vector<Map> after = queued();
    ASSERT_EQ(after.size(), 2u);
    int single = 0;
    for (const Map &d : after) {
        // The first event has two targets and is passed over; only the second, with ids[1] alone,
        // counts, which gives 1.
        const firebase::Array t = d.value(u"targetWebhookIds").array();
        if (t.size() == 1u && t[0].toString() == ids[1]) ++single;
    }
    EXPECT_EQ(single, 1);
}

}  // namespace
