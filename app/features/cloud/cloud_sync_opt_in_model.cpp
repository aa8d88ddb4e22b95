/*
 * Turns one tap on the opt-in screen into a single save of the cloud-sync preference and signals
 * the result. A choice runs through chooseStorage, which marks itself as running, awaits the
 * controller and then either emits choiceSaved or shows an error toast. saving_ and pendingChoice_
 * are what keep choices from overlapping, so they must be set before the await.
 */
#include "features/cloud/cloud_sync_opt_in_model.h"

#include "features/cloud/cloud_sync_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

namespace {

AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

QPointer<CloudSyncController> &appController() {
    // A QPointer, so it reads as null once the installed controller is destroyed.
    static QPointer<CloudSyncController> controller;
    return controller;
}

}  // namespace

void CloudSyncOptInModel::setAppController(CloudSyncController *controller) { appController() = controller; }

CloudSyncOptInModel::CloudSyncOptInModel(QObject *parent) : QObject(parent) {}

void CloudSyncOptInModel::setController(CloudSyncController *controller) {
    controller_ = controller;
    controllerSet_ = true;
}

CloudSyncController *CloudSyncOptInModel::controller() const {
    // An explicitly set null counts as set and does not fall back to the installed controller.
    if (controllerSet_) return controller_;
    return appController();
}

bool CloudSyncOptInModel::busy() const {
    const CloudSyncController *c = controller();
    return saving_ || pendingChoice_.has_value() || (c && c->isSavingCloudSyncPreference());
}

QString CloudSyncOptInModel::pendingChoiceText() const {
    if (!pendingChoice_) return {};
    return *pendingChoice_ ? QStringLiteral("sync") : QStringLiteral("local");
}

void CloudSyncOptInModel::selectLocal() {
    // Only moves the screen to the device-only choice and saves nothing; continueLocal() does
    // that.
    if (busy() || localSelected_) return;
    localSelected_ = true;
    emit stateChanged();
}

void CloudSyncOptInModel::choose(bool enabled) {
    fireAndForget(chooseStorage(enabled), QStringLiteral("[CloudSyncOptIn] Saving the choice failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> CloudSyncOptInModel::chooseStorage(bool enabled) {
    QPointer self(this);
    // A second tap while a save runs (or after one succeeded) does nothing.
    if (busy() || saving_) co_return;
    CloudSyncController *c = controller();
    if (!c) co_return;
    QPointer<CloudSyncController> guarded(c);
    pendingChoice_ = enabled;
    // Stays true after a successful save: busy() then keeps refusing further choices while
    // pendingChoiceText() is already empty again.
    saving_ = true;
    emit stateChanged();
    bool failed = false;
    try {
        co_await guarded->setCloudSyncEnabled(enabled);
        logger().i(QStringLiteral("[CloudSyncOptIn] Cloud Sync preference saved: %1, navigating to Dashboard")
                       .arg(enabled ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception &e) {
        logger().e("[CloudSyncOptIn] Error while saving Cloud Sync preference", e);
        failed = true;
    }
    // The model may have been destroyed during the save, so no member is touched before this
    // check.
    if (!self) co_return;
    pendingChoice_.reset();
    if (failed) {
        saving_ = false;  // the user may choose again
        ToastService::Options options;
        options.description = texts().cloudSyncSavePreferenceError();
        ToastService::showError(texts().error(), options);
        emit stateChanged();
        co_return;
    }
    emit stateChanged();
    emit choiceSaved(enabled);
}
