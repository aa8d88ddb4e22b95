// A returning user's start-up screen choice: from the signed-in user's change to the dashboard
// route (regional database from the cached region, the profile document, the ready fan-out, the
// first-screen decision), against the cloud fake on loopback. Anchor, in the same run: the same
// cloud reads back to back through the cloud layer (routing document, profile from the default
// source, profile from the server, onboarding record). Reports both medians of N runs (default 20);
// the target is choice <= 1.5 x anchor.
// Usage: auth_start_bench [runs]
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/data_region_cache.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "shell/account_wiring.h"

#include "bench_loop.h"
#include "fake_cloud.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include "features/accounts/account_screen_services.h"
#include "support/bench_result.h"

int main(int argc, char **argv) {
    QCoreApplication qapp(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    InMemorySecureStorage keychain;
    SecureStorage::setInstance(&keychain);

    firebase::fake::FakeCloud cloud;
    cloud.installDevelopmentFunctions();
    if (cloud.start() == 0) return 1;
    const QString uid = cloud.createUser("ann@example.com", "Secret-pw-123", {}, "Ann");
    cloud.putDocument("(default)", "routing/" + uid, firebase::Map{{"region", firebase::Value(QStringLiteral("us"))}});
    cloud.putDocument("(default)", "users/" + uid,
                      firebase::Map{{"preferredLanguage", firebase::Value(QStringLiteral("en"))},
                                    {"preferredMeetingType", firebase::Value(QStringLiteral("x"))},
                                    {"name", firebase::Value(QStringLiteral("Ann"))},
                                    {"email", firebase::Value(QStringLiteral("ann@example.com"))}});
    firebase::FirebaseOptions options = cloud.clientOptions(dir.filePath("cache"));
    firebase::FirebaseApp app(options);
    app.auth().setSecureStorage(&keychain);
    firebase::FirebaseApp::setInstance(&app);
    RegionalFirestoreService::setApp(&app);
    if (!bench::finish(app.auth().signInWithEmailAndPassword("ann@example.com", "Secret-pw-123"))) return 1;
    DataRegionCache::setForUser(uid, DataProtectionRegion::Us);

    std::vector<double> choice, anchor;
    for (int i = 0; i <= runs; ++i) {  // run 0 warms up
        // The choice, as after a change of the signed-in user.
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        const auto database = std::make_shared<AppAccountDatabase>();
        account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(database, std::make_shared<AppDataProtectionDetection>())));
        AuthenticationRepository::Environment env;
        env.loadCloudSyncPreference = []() -> QCoro::Task<void> { co_return; };
        env.cloudSyncChoiceMade = [] { return true; };
        env.regionalReadyListeners.emplace_back("none", [] {});
        auto *repo = account_screen_services::nameRepository(ServiceRegistry::instance().put(std::make_unique<AuthenticationRepository>(
            env, authenticationSessionNeighbours(nullptr, nullptr, std::make_shared<AccountLaterServices>()),
            authenticationCloud(database, nullptr, nullptr),
            StartupHealthTelemetry(std::make_shared<SentryStartupHealthTelemetrySink>()))));
        QElapsedTimer timer;
        timer.start();
        auto run = repo->setInitialScreen(uid);
        if (!bench::spinUntil([] { return AppNavigator::instance().currentRoute() == QLatin1String(AppNavigator::kDashboard); })) {
            std::fprintf(stderr, "auth_start_bench: no dashboard route\n");
            return 1;
        }
        const double choiceMs = timer.nsecsElapsed() / 1e6;
        bench::finish(std::move(run));

        // The anchor: the same reads back to back.
        timer.restart();
        firebase::Firestore &db = app.firestore();
        bench::finish(db.doc("routing/" + uid).get());
        bench::finish(db.doc("users/" + uid).get());
        bench::finish(db.doc("users/" + uid).get(firebase::Source::Server));
        bench::finish(db.doc("users/" + uid + "/settings/onboarding").get());
        const double anchorMs = timer.nsecsElapsed() / 1e6;
        if (i == 0) continue;
        choice.push_back(choiceMs);
        anchor.push_back(anchorMs);
    }
    const double c = bench::median(choice), a = bench::median(anchor);
    std::printf("auth_start: choice median %.2f ms, anchor median %.2f ms over %d runs; ratio %.2f (target <= 1.5)\n", c, a,
                runs, a > 0 ? c / a : 0.0);
    bench::report({"auth_start_choice", c, a, "ms", 1.5});
    ServiceRegistry::instance().removeAll();
    RegionalFirestoreService::reset();
    RegionalFirestoreService::setApp(nullptr);
    firebase::FirebaseApp::setInstance(nullptr);
    return 0;
}
