#include "shell/rozi_app.h"

#include "shell/app_frame.h"
#include "shell/app_root.h"
#include "shell/entry.h"
#include "ui/controls/first_frame.h"
#include "shell/initialize_app.h"
#include "shell/language_wiring.h"
#include "shell/window_network_access.h"
#include "core/config/development_network.h"
#include "features/accounts/app_navigator.h"
#include "features/language/language_selection_model.h"
#include "core/config/licence_registry.h"
#include "core/config/package_info.h"
#include "features/periphery/device_region.h"
#include "ui/controls/logo_shimmer_item.h"
#include "ui/theme/app_fonts.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "runtime/task_helpers.h"
#include "crash_reports/crash_report_client.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "runtime/sentry_event_filter.h"
#include "core/config/settings.h"
#include "ui/style/rozi_style.h"
#include "system/process_memory.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The screens that follow the splash: the application frame and the signed-out start's first page.
constexpr const char *kScreensAfterSplash[] = {
    "qrc:/Rozi/MyApp.qml",
    "qrc:/Rozi/WelcomeChoiceScreen.qml",
};
// The signed-in user's main window, the largest of them (its compiled types hold some 20 MB).
constexpr const char *kMainWindow = "qrc:/Rozi/AdaptiveDashboard.qml";

// How long start-up waits for the splash's first frame before it goes on without it.
constexpr std::chrono::milliseconds kFirstFrameWait{250};
// How long after the application frame the loader is done with the App library's tables.
constexpr std::chrono::milliseconds kLinkingSettled{3000};

// Compiles `url` in the engine's loader thread, so that the frame that shows it does not wait for
// its compilation. The component stays with the engine, which keeps the compiled types for the
// screen's own load.
void compileAhead(QQmlEngine *engine, const char *url) {
    new QQmlComponent(engine, QUrl(QString::fromLatin1(url)), QQmlComponent::Asynchronous, engine);
}

void compileScreensAfterSplash(QQmlEngine *engine) {
    for (const char *url : kScreensAfterSplash) compileAhead(engine, url);
}

// The main window is compiled only for a start that signs in, once, and then early enough to be
// ready when it shows: a signed-out process that stays at the welcome screen never holds it.
void compileMainWindow(QQmlEngine *engine) {
    static bool begun = false;
    if (!engine || std::exchange(begun, true)) return;
    compileAhead(engine, kMainWindow);
}

// The pages by which a user at the welcome choice begins to sign in or sign up.
bool beginsSignIn(const QString &route) {
    for (const char *begins : {AppNavigator::kSignIn, AppNavigator::kOnboarding, AppNavigator::kSignupMethod,
                               AppNavigator::kEmailSignup})
        if (route == QLatin1String(begins)) return true;
    return false;
}

// The main window's compile begins when the user leaves the welcome choice to sign in or sign up.
void compileMainWindowWhenSignInBegins(QQmlEngine *engine) {
    QObject::connect(&AppNavigator::instance(), &AppNavigator::pushed, engine,
                     [engine = QPointer<QQmlEngine>(engine)](const QString &route) {
                         if (beginsSignIn(route)) compileMainWindow(engine);
                     });
}

// Whether the start goes on to the main window: a kept sign-in, read by the start-up's cloud step,
// or a development account given to sign in.
bool startsSignedIn(firebase::FirebaseAuth &auth) {
    return auth.currentUser() || !qEnvironmentVariableIsEmpty("ROZI_DEV_ACCOUNT");
}

// The start-up's cloud step, which reads the kept sign-in, then the main window's compile: at once
// when the start is signed in, else as soon as someone signs in by any other way.
QCoro::Task<void> cloudThenMainWindow(std::function<QCoro::Task<void>()> cloud, QPointer<QQmlEngine> engine) {
    QCoro::Task<void> step = cloud();
    co_await std::move(step);
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!engine || !app) co_return;
    firebase::FirebaseAuth *auth = &app->auth();
    if (startsSignedIn(*auth)) {
        compileMainWindow(engine);
        co_return;
    }
    static bool following = false;  // the cloud app and its sign-in outlive a retried start-up
    if (std::exchange(following, true)) co_return;
    QObject::connect(auth, &firebase::FirebaseAuth::authStateChanged, engine, [auth, engine] {
        if (auth->currentUser()) compileMainWindow(engine);
    });
}

void compileMainWindowAfterCloudStep(QQmlEngine *engine) {
    StartupSteps steps = StartupSteps::current();
    steps.initializeFirebase = [cloud = steps.initializeFirebase, engine = QPointer<QQmlEngine>(engine)] {
        return cloudThenMainWindow(cloud, engine);
    };
    StartupSteps::install(std::move(steps));
}

// Loads the image format plug-ins, which the process's first image read loads all at once, with
// the logo the first screens show.
void warmUpImageReaders() {
    QImageReader reader(QStringLiteral(":/Rozi/assets/images/rozi-glasses-logo-lovable.png"));
    if (!reader.canRead()) logger().w(QStringLiteral("[Startup] The logo cannot be read: ") + reader.errorString());
}

// Reads the logo of the sidebar and the rail in both themes, which their first frame would read.
void warmUpLogos() {
    for (const char *logo : {"qrc:/Rozi/assets/images/rozi-glasses-logo-lovable.png",
                             "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable-dark.png"})
        LogoShimmerItem::preload(QUrl(QString::fromLatin1(logo)));
}

// Runs what is left of `steps`, one a turn of the event loop, while the splash is still up.
void warmUpWhileTheSplashShows(AppRoot *root, std::shared_ptr<std::vector<std::function<void()>>> steps,
                               size_t next) {
    QMetaObject::invokeMethod(
        root,
        [root, steps, next] {
            if (root->minimumSplashElapsed() || next >= steps->size()) return;
            (*steps)[next]();
            warmUpWhileTheSplashShows(root, steps, next + 1);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> whenBoth(QCoro::Task<void> a, QCoro::Task<void> b) {
    co_await std::move(a);
    co_await std::move(b);
}

// Package information (bounded), licence notices, then crash reporting, which runs the app runner:
// window set-up and device region side by side, then the root screen.
QCoro::Task<void> continueStartUp(QQmlApplicationEngine *engine) {
    const std::optional<QString> releaseId = co_await loadReleaseIdentifier(readPackageInfo);
    addDiarizationLicenceSource(
        LicenceRegistry::instance(), [] { return PlatformInit::isWhisperOfflineDiarizationSupported(); },
        bundledDiarizationNotices);

    auto appRunner = [engine]() -> QCoro::Task<void> {
        return [](QQmlApplicationEngine *e) -> QCoro::Task<void> {
            co_await whenBoth(StartupSteps::current().initializeWindowManager(), DeviceRegion::load());
            auto *root = new AppRoot([] { return initializeApp(); }, QCoreApplication::instance());
            AppRoot::setInstance(root);
            AppFrame::create(nullptr, nullptr);
            LanguageSelectionModel::setAppSources(&language_wiring::appSources());
            e->addImportPath(QStringLiteral("qrc:/"));
            e->load(QUrl(QStringLiteral("qrc:/Rozi/Root/Main.qml")));
            if (e->rootObjects().isEmpty()) {
                logger().e("[Startup] root screen failed to load");
                QCoreApplication::exit(1);
                co_return;
            }
            // The splash minimum counts from the loaded splash; the screens after it and the
            // initialisation run start once its first frame is out.
            root->startSplashMinimum();
            auto *window = qobject_cast<QQuickWindow *>(e->rootObjects().constFirst());
            if (!window) {
                registerAppFonts();
                root->startInitialization();
                co_return;
            }
            // While the splash stays up after a quick initialisation, the image readers and the
            // fonts of the screens after it load; the main window's glyphs are drawn ahead only
            // for a start that shows it, not for one that stays at the welcome screen.
            // Once the application frame shows, its controls have read their style: the programs
            // the App opens (a link's browser, a file's viewer) get the variable as the session had it.
            // A little after it, once the plug-ins and screens loaded right after the frame have
            // looked their symbols up, the loader's tables of the App library go back.
            QObject::connect(
                root, &AppRoot::frameShown, root,
                [root] {
                    QMetaObject::invokeMethod(root, [root] {
                        RoziStyle::restoreEnvironment();
                        QTimer::singleShot(kLinkingSettled, root, [] {
                            process_memory::releaseLinkingTables(reinterpret_cast<const void *>(&roziAppStart));
                        });
                    }, Qt::QueuedConnection);
                },
                Qt::SingleShotConnection);
            QObject::connect(root, &AppRoot::initializationCompleted, root, [root] {
                firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
                const FontWarmUp scope =
                    app && startsSignedIn(app->auth()) ? FontWarmUp::EnginesAndGlyphs : FontWarmUp::Engines;
                // The warmed fonts are let go a little after the application frame shows, once the
                // main window has made its texts, which keep the engines they use.
                auto held = std::make_shared<std::vector<QFont>>();
                auto steps = std::make_shared<std::vector<std::function<void()>>>(appFontWarmUpSteps(scope, held));
                steps->insert(steps->begin(), {warmUpImageReaders, warmUpLogos});
                warmUpWhileTheSplashShows(root, steps, 0);
                QObject::connect(
                    root, &AppRoot::frameShown, root,
                    [root, held] { QTimer::singleShot(kLinkingSettled, root, [held] { std::vector<QFont>().swap(*held); }); },
                    Qt::SingleShotConnection);
            });
            afterFirstFrame(window, root, kFirstFrameWait, [engine = QPointer<QQmlEngine>(e), root] {
                registerAppFonts();
                if (engine) {
                    compileScreensAfterSplash(engine);
                    compileMainWindowWhenSignInBegins(engine);
                    compileMainWindowAfterCloudStep(engine);
                }
                root->startInitialization();
            });
        }(engine);
    };
    static SentryEventFilter filter;
    // Crash reporting calls the runner once it has applied its options. The task is built in its own
    // statement: GCC 12 destroys a lambda made inside a co_await expression twice, which here
    // released the release identifier's text one time too many and corrupted the heap.
    QCoro::Task<void> run = runAppAfterBoundedInit(
        [releaseId](AppRunner startOnce) {
            return CrashReportClient::instance().init(
                [releaseId](CrashReportOptions &options) {
                    options.dsn = Settings::instance().sentryDsn();
                    if (releaseId) options.release = *releaseId;
                    options.tracesSampleRate = 0.1;
                    options.debug = false;
                    options.enableAppHangTracking = false;
                    filter.applyTo(options);
                    options.captureFailedRequests = false;
                    options.enableLogs = true;
                },
                startOnce);
        },
        appRunner);
    co_await std::move(run);
}

}  // namespace

void roziAppStart(QQmlApplicationEngine &engine) {
    // Before anything loads: the window reads only the App's own resources and files, never the network.
    installWindowNetworkAccess(engine);
    // Secrets go to the system keychain (memory for the session where none answers).
    SecureStorage::setInstance(&SecureStorage::system());
    registerSplashFont();
    RoziStyle::apply();
    preloadDisplayPreferences(PreferencesStore::instance());
    // The client reads the DSN from the settings; the built-in one until remote configuration changes
    // it, or a collector on this machine in a run beside the development cloud.
    Settings::instance().setSentryDsn(developmentCrashReportDsn().value_or(Settings::builtInSentryDsn()));
    fireAndForget(continueStartUp(&engine), QStringLiteral("[Startup] The root screen could not be shown"));
}

void roziAppStop() { ServiceRegistry::instance().removeAll(); }
