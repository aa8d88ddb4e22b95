/*
 * Connects the recordings feature to the App's session history, account and cloud objects.
 * installSessionAudio() builds one adapter over the history controller and hands it out twice: as
 * a raw pointer to the recordings feature, and shared to the iCloud sources. The adapter holds the
 * controller weakly and may outlive it. The sources look up the account setting and the signed-in
 * user at each call, so they follow later changes.
 */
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

// Throws once the controller is deleted. The callers are coroutines, so the exception reaches
// whoever awaits their task, not the line that calls them.
SessionHistoryController &AppSessionAudioStore::history() {
    if (!history_) throw ServiceNotRegistered(QStringLiteral("SessionHistoryController"));
    return *history_;
}

QCoro::Task<std::optional<QString>> AppSessionAudioStore::attachAudioForSession(qint64 localId, QString sourcePath) {
    // Answers nullopt where the other operations throw: with the controller gone, sourcePath is
    // left unused.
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

namespace {

// The iCloud copies over the platform gate, the account settings, the signed-in user, the cloud
// database, the session rows and the audio folder.
class AppICloudAudioSources final : public ICloudAudioSyncService::Sources {
public:
    explicit AppICloudAudioSources(std::shared_ptr<AppSessionAudioStore> store) : store_(std::move(store)) {}

    bool applePlatform() const override { return PlatformInit::isICloudAudioSupported(); }
    // nullopt means that no account settings are registered, which keeps that case apart from a
    // sync that is switched off.
    std::optional<bool> syncSetting() const override {
        const AccountSettingsController *settings = ShellServicesHost::app().services().accountSettings;
        if (!settings) return std::nullopt;
        return settings->iCloudAudioSyncEnabled();
    }
    // No container client exists where the platform has no iCloud.
    ICloudContainer *container() const override { return nullptr; }
    // A bundle id of com.example.app gives iCloud.com.example.app.
    QString containerId() const override { return QStringLiteral("iCloud.") + DeploymentConfig::current().firebase.iosBundleId; }
    // Empty while no cloud app exists, since there is then no sign-in to read.
    QString signedInUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    firebase::Firestore *database() const override { return &FirestoreService::instance(); }
    // The pointer is lent: it is good only while something still owns the adapter. The check runs
    // at each call, so the answer turns null once the controller is deleted.
    recordings::SessionAudioStore *store() const override { return store_ && store_->present() ? store_.get() : nullptr; }
    std::optional<QString> audioStoragePath() const override { return PathService::instance().getAudioStoragePath(); }

private:
    std::shared_ptr<AppSessionAudioStore> store_;
};

}  // namespace

std::shared_ptr<ICloudAudioSyncService::Sources> icloudAudioSources(std::shared_ptr<AppSessionAudioStore> store) {
    return std::make_shared<AppICloudAudioSources>(std::move(store));
}

void installSessionAudio(SessionHistoryController &history) {
    // Owns the adapter behind the raw pointer registered below, until a later call replaces it or
    // the process ends.
    static std::shared_ptr<AppSessionAudioStore> installed;
    auto store = std::make_shared<AppSessionAudioStore>(history);
    recordings::useAppSessionAudioStore(store.get());
    ICloudAudioSyncService::setSources(icloudAudioSources(store));
    installed = std::move(store);  // the one installed before goes only now that nothing points at it
}

}  // namespace recordings_wiring
