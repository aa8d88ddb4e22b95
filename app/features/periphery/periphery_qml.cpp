#include "features/periphery/periphery_qml.h"

#include "features/periphery/app_update_controller.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/application_menu.h"
#include "features/periphery/modal_prompt_host.h"

AppMenuQml::AppMenuQml(QObject *parent) : QObject(parent) {
    connect(&ApplicationMenu::instance(), &ApplicationMenu::installedChanged, this, &AppMenuQml::installedChanged);
    connect(&ApplicationMenu::instance(), &ApplicationMenu::settingsDialogRequested, this,
            &AppMenuQml::settingsDialogRequested);
}

AppMenuQml *AppMenuQml::create(QQmlEngine *, QJSEngine *) { return new AppMenuQml(); }

bool AppMenuQml::installed() const { return ApplicationMenu::instance().isInstalled(); }

void AppMenuQml::reportNavigation(const QString &currentRoute, bool canPop) {
    ApplicationMenu::instance().setNavigation(AppMenuNavigation{currentRoute, canPop, true});
}

void AppMenuQml::forgetNavigation() { ApplicationMenu::instance().setNavigation(std::nullopt); }
void AppMenuQml::openSettings() { ApplicationMenu::instance().openSettings(); }
void AppMenuQml::checkForUpdates() { ApplicationMenu::instance().checkForUpdates(); }
void AppMenuQml::quit() { ApplicationMenu::instance().quit(); }

ModalPromptsQml::ModalPromptsQml(QObject *parent) : QObject(parent), reduceMotion_(ModalPromptHost::desktopReducesMotion()) {
    connect(&ModalPromptHost::instance(), &ModalPromptHost::changed, this, &ModalPromptsQml::changed);
}

ModalPromptsQml *ModalPromptsQml::create(QQmlEngine *, QJSEngine *) { return new ModalPromptsQml(); }

QString ModalPromptsQml::kind() const { return ModalPromptHost::instance().kind(); }
QVariantMap ModalPromptsQml::arguments() const { return ModalPromptHost::instance().arguments(); }
void ModalPromptsQml::attachView() { ModalPromptHost::instance().attachView(); }
void ModalPromptsQml::detachView() { ModalPromptHost::instance().detachView(); }
void ModalPromptsQml::answer(const QString &result) { ModalPromptHost::instance().answer(result); }

AppUpdatesQml::AppUpdatesQml(QObject *parent) : QObject(parent) {
    connect(&ServiceRegistry::instance(), &ServiceRegistry::registered, this, &AppUpdatesQml::follow);
    connect(&ServiceRegistry::instance(), &ServiceRegistry::removed, this, &AppUpdatesQml::follow);
    follow();
}

AppUpdatesQml *AppUpdatesQml::create(QQmlEngine *, QJSEngine *) { return new AppUpdatesQml(); }

void AppUpdatesQml::follow() {
    AppUpdateController *controller = registry().find<AppUpdateController>();
    if (controller == controller_) return;
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller_) connect(controller_, &AppUpdateController::changed, this, &AppUpdatesQml::changed);
    emit changed();
}

bool AppUpdatesQml::registered() const { return controller_; }
bool AppUpdatesQml::isUpdateAvailable() const { return controller_ && controller_->isUpdateAvailable(); }
QString AppUpdatesQml::latestVersion() const { return controller_ ? controller_->latestVersionText() : QString(); }
void AppUpdatesQml::openUpdate() {
    if (controller_) controller_->openUpdate();
}

void SupportActionsQml::openReviewPage(bool g2Tile) {
    QPointer<RatingRequestService> rating = registry().find<RatingRequestService>();
    if (!rating) return;
    if (g2Tile) {
        rating->recordStoreListingOpened(QStringLiteral("settings"), QStringLiteral("g2"));
        fireAndForget(rating->openG2ReviewPage(), QStringLiteral("The review page could not be opened"));
    } else {
        rating->recordStoreListingOpened(QStringLiteral("settings"));
        fireAndForget(rating->openAppStoreRatingPage(), QStringLiteral("The review page could not be opened"));
    }
}

void SupportActionsQml::resetDeviceId() {
    QPointer<DeviceInfoService> device = registry().find<DeviceInfoService>();
    if (!device) return;
    fireAndForget(device->confirmAndResetDeviceId(), QStringLiteral("The device id reset failed"));
}
