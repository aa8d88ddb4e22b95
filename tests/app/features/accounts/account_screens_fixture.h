#pragma once

// The account screens' tests: the cloud fake on loopback in virtual time, a preferences file and a
// keychain of their own, the navigator and the toast overlay, and the QML warnings collected.
#include "shell/shell_services.h"
#include "cloud_fixture.h"
#include "features/cloud/account_cloud.h"
#include "shell/app_frame.h"
#include "shell/app_root.h"
#include "shell/language_wiring.h"
#include "features/language/language_selection_model.h"
#include "runtime/service_registry.h"
#include "app_repository_neighbours.h"
#include "runtime/preferences_store.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "support/startup_health_recorder.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include "support/account_screen_naming.h"

using firebase::testing::CloudFixture;

namespace account_screens {

inline const QString kPassword = QStringLiteral("Secret-pw-123");

inline QStringList g_warnings;
inline QtMessageHandler g_previous = nullptr;

inline void collect(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if ((type == QtWarningMsg || type == QtCriticalMsg) && (message.contains("qrc:/") || message.contains("QML")))
        g_warnings << message;
    if (g_previous) g_previous(type, context, message);
}

// Walks the visual tree: items a Loader or a stack view creates are children of their item parent.
inline QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

// The App's frame singletons the screens bind to, over a root whose start-up does nothing.
inline void installRoot(AppRoot &root) {
    root.setReporter([](QString, QString) -> QCoro::Task<void> { co_return; });
    AppRoot::setInstance(&root);
    AppFrame::create(nullptr, nullptr);
    LanguageSelectionModel::setAppSources(&language_wiring::appSources());  // as the App's runner installs them
}

class AccountScreens : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        installAppAccountScreenServices();
        ASSERT_TRUE(prefsDir_.isValid());
        prefs_ = std::make_unique<PreferencesStore>(prefsDir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        SecureStorage::setInstance(&keychain_);
        cloud_.installDevelopmentFunctions();
        app_ = client("a");
        firebase::FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        AppNavigator::instance().reset();
        AppNavigator::instance().setReady(true);
        ToastOverlay::setCurrent(&overlay_);
        ToastService::dismissAll();
        ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(ServiceRegistry::instance().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
        LanguageSelectionModel::setAppSources(&language_wiring::appSources());  // as the App's runner installs them
        g_warnings.clear();
        g_previous = qInstallMessageHandler(collect);
    }

    void TearDown() override {
        qInstallMessageHandler(g_previous);
        ServiceRegistry::instance().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        firebase::FirebaseApp::setInstance(nullptr);
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        SecureStorage::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
        AppNavigator::instance().reset();
        AppRoot::setInstance(nullptr);
        LanguageSelectionModel::setAppSources(nullptr);
    }

    AuthenticationRepository &startRepository() {
        AuthenticationRepository::Environment env;
        env.openUrl = [this](QUrl url) {
            opened_ << url;
            return browserAnswer(browserOpens_);
        };
        env.loadCloudSyncPreference = []() -> QCoro::Task<void> { co_return; };
        env.cloudSyncChoiceMade = [] { return true; };
        auto *repo = account_screen_services::nameRepository(ServiceRegistry::instance().put(
            std::make_unique<AuthenticationRepository>(env, appSessionNeighbours(), appCloud(),
                                                       StartupHealthTelemetry(std::make_shared<rozi::test::StartupHealthRecorder>()))));
        repo->setEndpoints({cloud_.origin().toString(), cloud_.origin().toString() + "/exchangeTokenForCustomToken"});
        return *repo;
    }

    QString route() const { return AppNavigator::instance().currentRoute(); }
    // The App's main window over `root`, started, once the first-screen choice has settled on the
    // welcome choice (`repo` is set by the root's start-up); nullptr when it did not load.
    QQuickWindow *showWelcome(QQmlApplicationEngine &engine, AppRoot &root, AuthenticationRepository *const &repo) {
        installRoot(root);
        engine.addImportPath("qrc:/");
        engine.load(QUrl("qrc:/Rozi/Root/Main.qml"));
        if (engine.rootObjects().isEmpty()) return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window) return nullptr;
        root.start();
        // The splash's minimum, then the first-screen choice once the frame takes routes.
        for (int step = 0; step < 100 && (!repo || route() != "/WelcomeChoiceScreen" || repo->initialNavigationInFlight()); ++step) {
            clock_->advance(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
        return window;
    }
    // The navigator's top page, and whether it becomes the page of that name.
    static QQuickItem *topPage(QQuickWindow *window) {
        QQuickItem *stack = findItem(window->contentItem(), QStringLiteral("navigator"));
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    bool topBecomes(QQuickWindow *window, const char *name) {
        const auto is = [&] { return topPage(window) && topPage(window)->objectName() == QLatin1String(name); };
        settle(is);
        return is();
    }
    void settleOn(const QString &expected) {
        settle([&] { return route() == expected; });
        EXPECT_EQ(route(), expected);
    }
    // Title, description and action label of each live toast.
    QStringList toasts() const {
        QStringList out;
        for (int row = 0; row < overlay_.rowCount(); ++row) {
            const QModelIndex index = overlay_.index(row);
            QString line = overlay_.data(index, ToastOverlay::TitleRole).toString() + " | " +
                           overlay_.data(index, ToastOverlay::DescriptionRole).toString();
            if (const QString action = overlay_.data(index, ToastOverlay::ActionLabelRole).toString(); !action.isEmpty())
                line += " [" + action + "]";
            out << line;
        }
        return out;
    }
    qsizetype signUpRequests() const { return cloud_.requestsTo("accounts:signUp").size(); }

    QTemporaryDir prefsDir_;
    std::unique_ptr<PreferencesStore> prefs_;
    InMemorySecureStorage keychain_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    ToastOverlay overlay_;
    QList<QUrl> opened_;
    // Whether the browser takes the pages the sign-in opens.
    bool browserOpens_ = true;
    static QCoro::Task<bool> browserAnswer(bool opens) { co_return opens; }
};

}  // namespace account_screens
