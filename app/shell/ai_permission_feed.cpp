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

class AccountAiPermissionFeed final : public AiPermissionFeed {
public:
    explicit AccountAiPermissionFeed(QPointer<AccountSettingsController> accountSettings) : accountSettings_(std::move(accountSettings)) {}

    std::optional<AiPermissionRecord> current() override { return currentRecord(accountSettings_); }
    QList<QMetaObject::Connection> subscribe(QObject *context, std::function<void()> changed) override {
        QList<QMetaObject::Connection> connections;
        // The settings announce many fields; the controller hears only a new permission record.
        const QPointer<AccountSettingsController> accountSettings = accountSettings_;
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
    }

private:
    QPointer<AccountSettingsController> accountSettings_;
};

}  // namespace

std::shared_ptr<AiPermissionFeed> accountAiPermissionFeed(QPointer<AccountSettingsController> accountSettings) {
    return std::make_shared<AccountAiPermissionFeed>(std::move(accountSettings));
}
