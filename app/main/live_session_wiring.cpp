#include "main/live_session_wiring.h"

#include "controllers/cloud_sync_controller.h"
#include "controllers/session_controller.h"
#include "controllers/session_history_controller.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "main/package_info.h"
#include "main/service_registry.h"
#include "runtime/preferences_store.h"
#include "services/session_upload_eligibility.h"
#include "utils/logger.h"
#include "utils/toast_service.h"

#include <QSysInfo>
#include <QUuid>

namespace live_session_wiring {
namespace {

constexpr const char *kInstallationIdKey = "device_installation_id";

class AppDeviceIdentity final : public SessionDeviceIdentity {
public:
    QCoro::Task<QString> getDeviceId() override {
        if (cached_) {
            QString copy = *cached_;  // a plain lvalue would be moved out by the task's result
            co_return copy;
        }
        QString id;
        try {
            id = PreferencesStore::instance().getString(kInstallationIdKey).value_or(QString());
            if (id.isEmpty()) {
                id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                if (!PreferencesStore::instance().setString(kInstallationIdKey, id))
                    throw std::runtime_error("the installation id could not be stored");
            }
        } catch (const std::exception &e) {
            logger().e("Error getting installation ID", e);
            throw std::runtime_error("Failed to get device ID");
        }
        cached_ = id;
        logger().i("Using device ID: " + id);
        co_return id;
    }
    QCoro::Task<QString> getDeviceType() override {
        const QString name = QSysInfo::machineHostName().trimmed();
        co_return name.isEmpty() ? QStringLiteral("Mac") : name;
    }
    std::optional<QString> cachedDeviceId() const override { return cached_; }

private:
    std::optional<QString> cached_;
};

class AppLiveSession final : public LiveSessionPort {
public:
    bool isSessionActiveFlag() const override {
        const auto *session = registry().find<SessionController>();
        return session && session->isActive();
    }
};

SQLite::Database *sessionDatabase() {
    auto *store = registry().find<SessionHistoryController>();
    return store && store->isDatabaseReady() ? &store->database() : nullptr;
}

}  // namespace

std::shared_ptr<SessionDeviceIdentity> deviceIdentity() {
    static std::shared_ptr<SessionDeviceIdentity> identity = std::make_shared<AppDeviceIdentity>();
    return identity;
}

SessionTrackerEnvironment trackerEnvironment() {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    auto eligibility = std::make_shared<SessionUploadEligibility>(&sessionDatabase, cloud.account, cloud.cloudSync);
    SessionTrackerEnvironment env;
    env.account = cloud.account;
    env.cloudSync = cloud.cloudSync;
    env.keptBackEdits = cloud.keptBackEdits;
    env.device = deviceIdentity();
    env.appVersion = []() -> QCoro::Task<QString> {
        const PackageInfo info = co_await readPackageInfo();
        co_return info.version + "+" + info.buildNumber;
    };
    env.mayUpload = [eligibility](QString uid, QString firestoreId) -> QCoro::Task<bool> {
        QCoro::Task<bool> decision = eligibility->mayUpload(uid, std::nullopt, firestoreId);
        co_return co_await std::move(decision);
    };
    env.localDatabase = &sessionDatabase;
    return env;
}

ActiveSessionController::Environment activeSessionEnvironment() {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    ActiveSessionController::Environment env;
    env.account = cloud.account;
    env.cloudSync = cloud.cloudSync;
    env.device = deviceIdentity();
    env.liveSession = std::make_shared<AppLiveSession>();
    env.watchCloudSync = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        auto *controller = registry().find<CloudSyncController>();
        if (!controller) return {};
        return QObject::connect(controller, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed));
    };
    env.watchIdToken = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return {};
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::idTokenChanged, context, std::move(changed));
    };
    env.showWarningToast = [](QString title, QString description) {
        ToastService::Options options;
        options.description = description;
        ToastService::showWarning(title, std::move(options));
    };
    return env;
}

}  // namespace live_session_wiring
