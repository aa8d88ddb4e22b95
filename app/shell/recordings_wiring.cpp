#include "shell/recordings_wiring.h"

#include "core/config/deployment_config.h"
#include "core/config/platform_init.h"
#include "core/files/path_service.h"
#include "features/accounts/account_settings_controller.h"
#include "features/cloud/firestore_service.h"
#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "shell/shell_services.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace recordings_wiring {

AppSessionAudioStore::AppSessionAudioStore(SessionHistoryController &history) : history_(&history) {}

SessionHistoryController &AppSessionAudioStore::history() {
    if (!history_) throw ServiceNotRegistered(QStringLiteral("SessionHistoryController"));
    return *history_;
}

QCoro::Task<std::optional<QString>> AppSessionAudioStore::attachAudioForSession(qint64 localId, QString sourcePath) {
    if (!history_) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> storing = history_->attachAudioForSession(localId, std::move(sourcePath));
    co_return co_await std::move(storing);
}

QCoro::Task<std::vector<AppSessionAudioStore::SessionMap>> AppSessionAudioStore::getSessionsNeedingICloudUpload(QString uid) {
    QCoro::Task<std::vector<SessionMap>> reading = history().getSessionsNeedingICloudUpload(std::move(uid));
    co_return co_await std::move(reading);
}

QCoro::Task<void> AppSessionAudioStore::markICloudUploadComplete(QString firestoreId, QString icloudKey) {
    QCoro::Task<void> marking = history().markICloudUploadComplete(std::move(firestoreId), std::move(icloudKey));
    co_await std::move(marking);
}

QCoro::Task<void> AppSessionAudioStore::updateSessionByFirestoreId(QString firestoreId, QString audioFilePath) {
    QCoro::Task<void> updating = history().updateSessionByFirestoreId(std::move(firestoreId), std::move(audioFilePath));
    co_await std::move(updating);
}

ICloudAudioSyncService::Environment icloudAudioEnvironment(std::shared_ptr<AppSessionAudioStore> store) {
    ICloudAudioSyncService::Environment env;
    env.applePlatform = [] { return PlatformInit::isICloudAudioSupported(); };
    env.syncSetting = []() -> std::optional<bool> {
        const AccountSettingsController *settings = ShellServicesHost::app().services().accountSettings;
        if (!settings) return std::nullopt;
        return settings->iCloudAudioSyncEnabled();
    };
    // No container client exists where the platform has no iCloud.
    env.container = []() -> ICloudContainer * { return nullptr; };
    env.containerId = QStringLiteral("iCloud.") + DeploymentConfig::current().firebase.iosBundleId;
    env.signedInUid = [] {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    env.database = []() -> firebase::Firestore * { return &FirestoreService::instance(); };
    env.store = [store = std::move(store)]() -> recordings::SessionAudioStore * {
        return store && store->present() ? store.get() : nullptr;
    };
    env.audioStoragePath = [] { return PathService::instance().getAudioStoragePath(); };
    return env;
}

void installSessionAudio(SessionHistoryController &history) {
    static std::shared_ptr<AppSessionAudioStore> installed;
    auto store = std::make_shared<AppSessionAudioStore>(history);
    recordings::useAppSessionAudioStore(store.get());
    ICloudAudioSyncService::setEnvironment(icloudAudioEnvironment(store));
    installed = std::move(store);  // the one installed before goes only now that nothing points at it
}

}  // namespace recordings_wiring
