#include "shell/ai_permission_feed.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <memory>

namespace {

std::optional<AiPermissionRecord> currentRecord(const QPointer<AccountSettingsController> &accountSettings) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app || !accountSettings) return std::nullopt;
    const QString uid = app->auth().currentUid();
    if (uid.isEmpty()) return std::nullopt;
    const auto &record = accountSettings->aiCloudProcessingForAccount();
    // A record left from an earlier account never speaks for the one signed in now.
    if (!record || record->uid != uid) return std::nullopt;
    return AiPermissionRecord{record->enabled, uid};
}

}  // namespace

AiPermissionFeed accountAiPermissionFeed(QPointer<AccountSettingsController> accountSettings) {
    AiPermissionFeed feed;
    feed.current = [accountSettings] { return currentRecord(accountSettings); };
    feed.subscribe = [accountSettings](QObject *context, std::function<void()> changed) {
        QList<QMetaObject::Connection> connections;
        // The settings announce many fields; the controller hears only a new permission record.
        auto last = std::make_shared<std::optional<AiPermissionRecord>>(currentRecord(accountSettings));
        auto relay = [accountSettings, last, changed = std::move(changed)] {
            std::optional<AiPermissionRecord> now = currentRecord(accountSettings);
            if (now == *last) return;
            *last = std::move(now);
            changed();
        };
        if (firebase::FirebaseApp *app = firebase::FirebaseApp::instance())
            connections << QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, relay);
        if (accountSettings)
            connections << QObject::connect(accountSettings.data(), &AccountSettingsController::settingsChanged, context, relay);
        return connections;
    };
    return feed;
}
