// The iCloud recording copies in the running App: the account's setting, the signed-in user, the
// session store and the audio folder.
#include "features/recordings/icloud_audio_sync_service.h"

#include "core/config/deployment_config.h"
#include "core/config/platform_init.h"
#include "core/files/path_service.h"
#include "features/accounts/account_settings_controller.h"
#include "features/cloud/firestore_service.h"
#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

ICloudAudioSyncService::Environment ICloudAudioSyncService::appEnvironment() {
    ICloudAudioSyncService::Environment env;
    env.applePlatform = [] { return PlatformInit::isICloudAudioSupported(); };
    env.syncSetting = []() -> std::optional<bool> {
        auto *settings = registry().find<AccountSettingsController>();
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
    env.store = [] { return registry().find<SessionHistoryController>(); };
    env.audioStoragePath = [] { return PathService::instance().getAudioStoragePath(); };
    return env;
}
