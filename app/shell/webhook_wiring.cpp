#include "shell/webhook_wiring.h"

#include "features/chat/chat_history_repository.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/firestore_service.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/history/session_history_controller.h"
#include "core/ai/llm_transport_errors.h"
#include "core/text/recap_markdown.h"
#include "l10n/localization_manager.h"
#include "core/models/tolerant_snapshot_read.h"
#include "shell/chat_wiring.h"
#include "shell/topics_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

WebhookEventService::Environment webhookEventEnvironment(CloudSyncController *cloudSync, SessionHistoryController *history) {
    WebhookEventService::Environment env;
    const QPointer<CloudSyncController> sync(cloudSync);
    const QPointer<SessionHistoryController> store(history);
    env.currentUid = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    env.database = []() -> firebase::Firestore * { return &FirestoreService::instance(); };
    env.cloudSyncEnabled = [sync] { return sync && sync->isCloudSyncEnabled(); };
    env.mayUpload = [store](QString uid, std::optional<qint64> localId, QString cloudId) -> QCoro::Task<bool> {
        QPointer<SessionHistoryController> history = store;
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(std::move(uid), localId, std::move(cloudId));
        co_return co_await std::move(asking);
    };
    std::shared_ptr<ChatHistoryRepository> chat = chat_wiring::chatHistory();
    env.structuredHistory = [chat](std::optional<QString> cloudId, std::optional<qint64> localId) -> QCoro::Task<nlohmann::ordered_json> {
        return [](std::shared_ptr<ChatHistoryRepository> chat, std::optional<QString> cloudId,
                  std::optional<qint64> localId) -> QCoro::Task<nlohmann::ordered_json> {
            QCoro::Task<std::vector<nlohmann::ordered_json>> reading = chat->getStructuredHistory(cloudId, localId);
            const std::vector<nlohmann::ordered_json> items = co_await std::move(reading);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const nlohmann::ordered_json &item : items) list.push_back(item);
            co_return list;
        }(chat, std::move(cloudId), localId);
    };
    std::shared_ptr<session_chat::ChatHistorySource> qa = session_chat::appChatHistorySource(chat);
    env.historyAsQa = [qa](std::optional<QString> cloudId, std::optional<qint64> localId) -> QCoro::Task<std::optional<QString>> {
        return qa->historyAsQaString(cloudId.value_or(QString()), localId, true);
    };
    using Tuple = WebhookEventService::TopicTuple;
    std::shared_ptr<topics::ExportTopicSource> topicSource = appExportTopicSource();
    env.exportTopicTuple = [topicSource](nlohmann::ordered_json cloud, nlohmann::ordered_json local,
                                         QString uid) -> QCoro::Task<std::optional<Tuple>> {
        return [](std::shared_ptr<topics::ExportTopicSource> source, nlohmann::ordered_json cloud, nlohmann::ordered_json local,
                  QString uid) -> QCoro::Task<std::optional<Tuple>> {
            QCoro::Task<std::optional<topics::ExportTopicTuple>> asking =
                source->sessionExportTopicTuple(std::move(cloud), std::move(local), std::move(uid));
            const std::optional<topics::ExportTopicTuple> tuple = co_await std::move(asking);
            if (!tuple) co_return std::nullopt;
            co_return Tuple{tuple->topicId, tuple->orgId, tuple->topicFirestoreId};
        }(topicSource, std::move(cloud), std::move(local), std::move(uid));
    };
    env.mayAttachTopicInsights = [topicSource](nlohmann::ordered_json topic, QString topicId, Tuple tuple, QString uid) -> QCoro::Task<bool> {
        return topicSource->exportedSessionMayAttachTopicInsights(std::move(topic), std::move(topicId),
                                                                  topics::ExportTopicTuple{tuple.topicId, tuple.orgId, tuple.topicFirestoreId},
                                                                  std::move(uid));
    };
    return env;
}

namespace {

QCoro::Task<nlohmann::json> callMailProxy(MailerSendService::MailProxy served, nlohmann::ordered_json body) {
    try {
        QCoro::Task<nlohmann::json> calling = served(std::move(body));
        co_return co_await std::move(calling);
    } catch (const ProxyServedError &e) {
        throw MailProxyError(e.statusCode(), e.reason(), e.what());
    }
}

}  // namespace

MailerSendService::MailProxy mailProxyOver(MailerSendService::MailProxy served) {
    return [served = std::move(served)](nlohmann::ordered_json body) { return callMailProxy(served, std::move(body)); };
}

MailerSendService::MailProxy cloudMailProxy() {
    return mailProxyOver([](nlohmann::ordered_json body) { return FirebaseProxyService::proxyMailer(std::move(body)); });
}

MailerSendService::RecapSources recapEmailSources(UserRepository *users, CloudSyncController *cloudSync,
                                                  OrgCloudSyncPolicyService *policy) {
    MailerSendService::RecapSources sources;
    const QPointer<CloudSyncController> sync(cloudSync);
    const QPointer<OrgCloudSyncPolicyService> teamPolicy(policy);
    const QPointer<UserRepository> profile(users);
    sources.uid = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    sources.accountEmail = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return QString();
        const std::optional<firebase::UserInfo> user = app->auth().currentUser();
        return user ? user->email : QString();
    };
    sources.userDocument = [](QString uid) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid);
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        if (!snapshot.exists()) co_return std::nullopt;
        co_return tolerant_snapshot_read::plainJson(firebase::Value(snapshot.data()));
    };
    sources.cloudSyncEnabled = [sync] { return sync && sync->isCloudSyncEnabled(); };
    sources.recapEmailsDisabledByPolicy = [teamPolicy] {
        return teamPolicy && teamPolicy->accessState() && teamPolicy->accessState()->recapEmailsDisabled;
    };
    std::shared_ptr<ChatHistoryRepository> chat = chat_wiring::chatHistory();
    sources.chat = [chat](std::optional<QString> cloudId, std::optional<qint64> localId) -> QCoro::Task<nlohmann::ordered_json> {
        return [](std::shared_ptr<ChatHistoryRepository> chat, std::optional<QString> cloudId,
                  std::optional<qint64> localId) -> QCoro::Task<nlohmann::ordered_json> {
            QCoro::Task<std::vector<nlohmann::ordered_json>> reading = chat->getStructuredHistory(cloudId, localId);
            const std::vector<nlohmann::ordered_json> items = co_await std::move(reading);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const nlohmann::ordered_json &item : items) list.push_back(item);
            co_return list;
        }(chat, std::move(cloudId), localId);
    };
    sources.summaryParts = [](const QString &recap) { return formatRecapMarkdownForEmail(recap); };
    // The user's language, also while the window is closed to the tray.
    sources.texts = [profile] {
        return profile ? LocalizationManager::forCodeOrCurrent(profile->currentLanguage()) : LocalizationManager::currentOrEnglish();
    };
    return sources;
}

WebhookController::Environment webhookControllerEnvironment(CallableService *functions, CloudSyncController *cloudSync,
                                                            WebhookEventService *events) {
    WebhookController::Environment env;
    const QPointer<CallableService> callableService(functions);
    const QPointer<CloudSyncController> cloud(cloudSync);
    const QPointer<WebhookEventService> eventQueue(events);
    env.call = [callableService](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
        QPointer<CallableService> callables = callableService;
        if (!callables) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callables->call(std::move(name), std::move(data));
        co_return co_await std::move(calling);
    };
    env.cloudSyncEnabled = [cloud] { return cloud && cloud->isCloudSyncEnabled(); };
    env.cloudSyncChanging = [cloud] { return cloud && cloud->isSavingCloudSyncPreference(); };
    env.setCloudSyncEnabled = [cloud](bool on) -> QCoro::Task<void> {
        QPointer<CloudSyncController> sync = cloud;
        if (!sync) throw std::runtime_error("CloudSyncController is not registered");
        QCoro::Task<void> setting = sync->setCloudSyncEnabled(on);
        co_await std::move(setting);
    };
    env.watchCloudSync = [cloud](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        CloudSyncController *sync = cloud.data();
        if (!sync) return {};
        QObject::connect(sync, &CloudSyncController::isSavingCloudSyncPreferenceChanged, context, changed);
        return QObject::connect(sync, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed));
    };
    env.invalidateEventCache = [eventQueue] {
        if (eventQueue) eventQueue->invalidateCache();
    };
    env.copyToClipboard = [](QString text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    return env;
}

IntercomService::Environment intercomEnvironment(CallableService *functions) {
    IntercomService::Environment env;
    const QPointer<CallableService> callableService(functions);
    env.currentUid = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    };
    env.mint = [callableService](firebase::Map data) -> QCoro::Task<firebase::Map> {
        QPointer<CallableService> callables = callableService;
        if (!callables) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callables->call(QStringLiteral("mintIntercomUserJwt"), std::move(data));
        co_return co_await std::move(calling);
    };
    return env;
}

FcmTokenService::Environment fcmTokenEnvironment() {
    FcmTokenService::Environment env;
    env.supported = [] { return false; };
    env.platform = [] { return QStringLiteral("unknown"); };
    // The messaging client of this build refreshes no token; nothing to watch.
    env.writeToken = [](QString uid, QString id, firebase::Map fields) -> QCoro::Task<void> {
        firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid + QStringLiteral("/fcmTokens/") + id);
        QCoro::Task<void> writing = ref.set(std::move(fields), firebase::SetOptions::mergeAll());
        co_await std::move(writing);
    };
    env.deleteToken = [](QString uid, QString id) -> QCoro::Task<void> {
        firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid + QStringLiteral("/fcmTokens/") + id);
        QCoro::Task<void> deleting = ref.deleteDocument();
        co_await std::move(deleting);
    };
    return env;
}
