#include "shell/sharing_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"
#include "features/sharing/session_share_validator.h"
#include "features/topics/topic_controller.h"
#include "runtime/service_registry.h"

#include <firebase/firebase_app.h>

#include <QPointer>

namespace {

ServiceRegistry &registry() { return ServiceRegistry::instance(); }

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

QString textOf(const nlohmann::ordered_json &map, const char *key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

}  // namespace

ShareService::Environment shareServiceEnvironment() {
    ShareService::Environment e;
    e.currentUid = &signedInUid;
    e.database = []() -> firebase::Firestore * {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? &app->firestore() : nullptr;
    };
    e.call = [](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
        QPointer<CallableService> callables = registry().find<CallableService>();
        if (!callables) throw std::runtime_error("CallableService is not registered");
        auto calling = callables->call(std::move(name), std::move(data));
        co_return co_await std::move(calling);
    };
    e.ownedSession = [](QString uid, QString targetId) -> std::optional<nlohmann::ordered_json> {
        SessionHistoryController *history = registry().find<SessionHistoryController>();
        if (!history) return std::nullopt;
        for (const SessionMap &s : history->sessions()) {
            if (textOf(s, "user_id") != uid) continue;
            if (textOf(s, "firestore_id") == targetId || textOf(s, "id") == targetId) return s;
        }
        return std::nullopt;
    };
    e.fullSession = [](nlohmann::ordered_json row) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        QPointer<SessionHistoryController> history = registry().find<SessionHistoryController>();
        if (!history) co_return std::nullopt;
        std::optional<QVariant> localId;
        if (auto it = row.find("id"); it != row.end() && it->is_number_integer()) localId = QVariant(it->get<qint64>());
        const QString cloudId = textOf(row, "firestore_id");
        auto reading = history->getFullSessionData(localId, cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId));
        co_return co_await std::move(reading);
    };
    e.validate = [](nlohmann::ordered_json session, QString uid) -> QCoro::Task<ShareValidationResult> {
        auto validating = session_share_validator::validateForSharing(
            std::move(session), std::move(uid), [](QString path) -> QCoro::Task<std::optional<firebase::Map>> {
                firebase::Firestore *db = RegionalFirestoreService::isInitialized() ? RegionalFirestoreService::instance().firestore : nullptr;
                if (!db) throw std::runtime_error("The regional database is not ready");
                auto reading = db->doc(path).get(firebase::Source::Server);
                const firebase::DocumentSnapshot doc = co_await std::move(reading);
                if (!doc.exists()) co_return std::nullopt;
                co_return doc.data();
            });
        co_return co_await std::move(validating);
    };
    e.cloudSyncOn = [] {
        CloudSyncController *sync = registry().find<CloudSyncController>();
        return sync && sync->isCloudSyncEnabled();
    };
    e.ownTopicCloudId = [](QString uid, QString targetId) -> std::optional<QString> {
        TopicController *topics = registry().find<TopicController>();
        if (!topics) return std::nullopt;
        for (const Topic &t : topics->topics()) {
            if (t.userId != uid || t.isShared) continue;
            if ((t.firestoreId && *t.firestoreId == targetId) || (t.id && QString::number(*t.id) == targetId)) return t.firestoreId.value_or(QString());
        }
        return std::nullopt;
    };
    return e;
}

ShareController::Environment shareControllerEnvironment() {
    ShareController::Environment e;
    e.isOrgAccount = [] {
        if (auto *policy = registry().find<OrgCloudSyncPolicyService>()) return policy->isOrgAccount();
        if (auto *auth = registry().find<AuthenticationRepository>()) {
            auto identity = auth->currentAccountIdentity();
            if (!identity) identity = auth->startupAccountIdentity();
            return identity && identity->orgId().has_value();
        }
        return false;
    };
    // Sessions only on this device are not uploaded for sharing yet: nothing to confirm.
    e.confirmUpload = [](QString) -> QCoro::Task<bool> { co_return false; };
    return e;
}
