#include "shell/initialize_app.h"

#include "core/config/autostart_entry.h"
#include "core/config/deployment_config.h"

#include "crash_reports/crash_report_client.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "shell/shell_services.h"
#include "features/periphery/application_menu.h"
#include "features/periphery/tray_service.h"
#include "core/config/firebase_config.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "core/config/platform_init.h"
#include "core/config/remote_config_service.h"
#include "core/config/settings.h"

#include <memory>

#include <QCoreApplication>
#include <QUrl>

namespace {

QCoro::Task<void> nothing() { co_return; }

constexpr std::chrono::seconds kKeptSignInLimit{5};

// The default cloud app of the process, created on the first start-up run and kept for later runs.
QCoro::Task<void> initializeCloudApp() {
    if (!firebase::FirebaseApp::instance()) {
        firebase::FirebaseOptions options;
        // `./rozi run` starts the loopback development cloud when no cloud project is configured
        // and names it here; the services refuse plain http anywhere but on loopback.
        const QString devOrigin = qEnvironmentVariable("ROZI_CLOUD_DEV_ORIGIN");
        if (!devOrigin.isEmpty()) {
            const QString project = qEnvironmentVariable("ROZI_CLOUD_DEV_PROJECT", QStringLiteral("rozi-dev"));
            options = firebase::FirebaseOptions::forLocalServer(QUrl(devOrigin), project);
            logger().i("[Startup] Using the local development cloud");
            // A development run may take its speech models from a server on this machine.
            DeploymentConfig::installDevelopmentSpeechModels();
            // And its speaker-separation and embedding models.
            DeploymentConfig::installDevelopmentModelPins();
            // And its language models.
            DeploymentConfig::installDevelopmentLocalLlmModels();
            // Its calendar sign-ins too: the development cloud stands in for Google's and
            // Microsoft's sign-in pages and for the calendar token store.
            DeploymentConfig::installDevelopmentCalendar();
            // And its model requests: the development cloud answers them with canned text.
            DeploymentConfig::installDevelopmentProxy();
        } else {
            const auto deployed = DefaultFirebaseOptions::currentPlatform();
            options.projectId = deployed.projectId;
            options.apiKey = deployed.apiKey;
            options.appId = deployed.appId;
        }
        static std::unique_ptr<firebase::FirebaseApp> app;
        app = std::make_unique<firebase::FirebaseApp>(options);
        firebase::FirebaseApp::setInstance(app.get());
        // The app itself goes only with the process's statics, when the services that await it are
        // gone: its requests end when the program quits, while those callers can still run.
        if (auto *core = QCoreApplication::instance())
            QObject::connect(core, &QCoreApplication::aboutToQuit, app.get(), [cloud = app.get()] { cloud->close(); });
        // The sign-in kept by an earlier run, so that a user stays signed in across restarts. A
        // keychain that does not answer in time leaves the start signed out (a late answer still
        // signs in, unless the user signed in meanwhile).
        try {
            QCoro::Task<void> restoring = withTimeout(app->auth().restoreSession(), kKeptSignInLimit);
            co_await std::move(restoring);
        } catch (const TimeoutError &) {
            logger().w("[Startup] The kept sign-in could not be read in time; starting signed out");
        }
    }
    co_return;
}

QCoro::Task<void> startRemoteConfig() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    CustomLogger::SubscribeAuthStates authStates;
    if (app) authStates = authStatesOf(&app->auth());
    QCoro::Task<void> init = initializeRemoteConfig(remoteConfigService(), Settings::instance(), std::move(authStates));
    co_await std::move(init);
}

}  // namespace

QString rendererName(bool experimentalGpuRenderer) {
    return experimentalGpuRenderer ? QStringLiteral("vulkan") : QStringLiteral("opengl");
}

namespace {

// "Settings…" through the registered tray service, which decides what the screen allows.
class TraySettingsOpener final : public ApplicationMenu::SettingsOpener {
public:
    void openSettings() override {
        if (TrayService *tray = ShellServicesHost::app().services().tray) tray->openSettingsFromAppMenu();
    }
};

}  // namespace

StartupSteps StartupSteps::defaults() {
    StartupSteps s;
    s.initializeWindowManager = [] { return PlatformInit::initializeWindowManager(); };
    s.installApplicationMenu = [] {
        // The tray service holds the decision; before it is registered no screen can take settings.
        ApplicationMenu::instance().setSettingsOpener(std::make_shared<TraySettingsOpener>());
        ApplicationMenu::instance().install();
    };
    s.initializeFirebase = initializeCloudApp;
    s.initializeRemoteConfig = startRemoteConfig;
    s.initializeSettings = []() -> QCoro::Task<void> {
        Settings::instance().init();
        return nothing();
    };
    s.tagRenderer = [] {
        CrashReportClient::instance().setTag(QStringLiteral("renderer"),
                                             rendererName(Settings::instance().enableGpuRenderer()));
    };
    s.applyMacFacts = [] {
        PlatformInit::setAppleSilicon(!Settings::instance().isIntelMac());
        PlatformInit::setMacOSMajorVersion(14);
    };
    s.setLaunchAtLogin = [](bool enable) { return AutostartEntry::set(enable, PlatformInit::resolvedExecutable()); };
    s.isWhisperOfflineDiarizationSupported = [] { return PlatformInit::isWhisperOfflineDiarizationSupported(); };
    s.isParakeetSupported = [] { return PlatformInit::isParakeetSupported(); };
    s.isNemotronSupported = [] { return PlatformInit::isNemotronSupported(); };
    s.shouldRegisterLocalLlmController = [] { return PlatformInit::shouldRegisterLocalLlmController(); };
    s.isNemotronModelRepairSupported = [] { return PlatformInit::gates().isNemotronModelRepairSupported(); };
    s.supportsWindowManager = [] { return PlatformInit::supportsWindowManager(); };
    s.isAppleSilicon = [] { return PlatformInit::isAppleSilicon(); };
    s.startOnBoot = [] { return Settings::instance().startOnBoot(); };
    return s;
}
