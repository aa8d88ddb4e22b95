/*
 * Supplies the App's side of several outward-facing features: webhook events and their registry
 * screen, recap e-mails, support-chat identity and push tokens. Each builder returns an adapter or
 * a set of functions, and the features call back into it whenever they need the account, the
 * database or a controller. Controllers are held by QPointer: a state question about a missing one
 * answers false, while an action that needs it fails its task with an exception. Where a lambda is
 * itself a coroutine, its state is passed as parameters or copied into a local, because captures
 * die with the lambda object and not with the coroutine.
 */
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

namespace {

// The App's side of the webhook queue: the signed-in account and its regional database, the
// cloud-sync switch, the store's upload check, the chat history reader and the export topics.
class AppWebhookEventSources final : public WebhookEventService::Sources {
public:
    using Json = WebhookEventService::Json;
    using Tuple = WebhookEventService::TopicTuple;

    // Members are initialised in the order they are declared, so `chat_` has to stay declared
    // before `qa_`, which is built from it. Both history forms then come from the same repository.
    AppWebhookEventSources(CloudSyncController *cloudSync, SessionHistoryController *history)
        : sync_(cloudSync), store_(history), chat_(chat_wiring::chatHistory()),
          qa_(session_chat::appChatHistorySource(chat_)), topics_(appExportTopicSource()) {}

    QString currentUid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    firebase::Firestore *database() override { return &FirestoreService::instance(); }
    bool cloudSyncEnabled() override { return sync_ && sync_->isCloudSyncEnabled(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, QString cloudId) override {
        // The lambda object is destroyed at the end of this statement while its coroutine may
        // still be suspended. The store and ids are therefore parameters, which are copied into
        // the coroutine's frame; captured, they would dangle after the first suspension.
        return [](QPointer<SessionHistoryController> store, QString uid, std::optional<qint64> localId,
                  QString cloudId) -> QCoro::Task<bool> {
            // Without the store eligibility cannot be established, so the answer is no and nothing
            // is uploaded on a guess.
            if (!store) co_return false;
            QCoro::Task<bool> asking = store->uploadEligibility().mayUpload(std::move(uid), localId, std::move(cloudId));
            co_return co_await std::move(asking);
        }(store_, std::move(uid), localId, std::move(cloudId));
    }
    QCoro::Task<Json> structuredHistory(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        return [](std::shared_ptr<ChatHistoryRepository> chat, std::optional<QString> cloudId,
                  std::optional<qint64> localId) -> QCoro::Task<Json> {
            QCoro::Task<std::vector<Json>> reading = chat->getStructuredHistory(cloudId, localId);
            const std::vector<Json> items = co_await std::move(reading);
            // Starting from an explicit array makes a session without chat yield [] and not null,
            // which a default-constructed value would give.
            Json list = Json::array();
            for (const Json &item : items) list.push_back(item);
            co_return list;
        }(chat_, std::move(cloudId), localId);
    }
    QCoro::Task<std::optional<QString>> historyAsQa(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        // A missing cloud id is passed as an empty string, whereas a missing local id stays an
        // empty optional.
        return qa_->historyAsQaString(cloudId.value_or(QString()), localId, true);
    }
    // The webhook queue and the topics code each have their own tuple type. The three ids are
    // copied across here, and `mayAttachTopicInsights` copies them back in the same order; keep
    // both in step when a field is added. No tuple from the source stays no tuple.
    QCoro::Task<std::optional<Tuple>> exportTopicTuple(Json cloudSession, Json localSession, QString uid) override {
        return [](std::shared_ptr<topics::ExportTopicSource> source, Json cloud, Json local,
                  QString uid) -> QCoro::Task<std::optional<Tuple>> {
            QCoro::Task<std::optional<topics::ExportTopicTuple>> asking =
                source->sessionExportTopicTuple(std::move(cloud), std::move(local), std::move(uid));
            const std::optional<topics::ExportTopicTuple> tuple = co_await std::move(asking);
            if (!tuple) co_return std::nullopt;
            co_return Tuple{tuple->topicId, tuple->orgId, tuple->topicFirestoreId};
        }(topics_, std::move(cloudSession), std::move(localSession), std::move(uid));
    }
    QCoro::Task<bool> mayAttachTopicInsights(Json topicDocument, QString topicId, Tuple tuple, QString uid) override {
        return topics_->exportedSessionMayAttachTopicInsights(std::move(topicDocument), std::move(topicId),
                                                              topics::ExportTopicTuple{tuple.topicId, tuple.orgId, tuple.topicFirestoreId},
                                                              std::move(uid));
    }

private:
    const QPointer<CloudSyncController> sync_;
    const QPointer<SessionHistoryController> store_;
    const std::shared_ptr<ChatHistoryRepository> chat_;
    const std::shared_ptr<session_chat::ChatHistorySource> qa_;
    const std::shared_ptr<topics::ExportTopicSource> topics_;
};

}  // namespace

std::shared_ptr<WebhookEventService::Sources> webhookEventSources(CloudSyncController *cloudSync, SessionHistoryController *history) {
    return std::make_shared<AppWebhookEventSources>(cloudSync, history);
}

namespace {

// Translates the proxy's error type into the one the mail service handles, keeping status, reason
// and message: a served 429 arrives as a MailProxyError with 429. Other exceptions pass through
// unchanged. The await must stay inside the try, since a failure of the asynchronous call surfaces
// there. `served` is a by-value parameter, so it lives until the call has finished.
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
    // This lambda is not a coroutine; it hands a copy of `served` to one. The returned function
    // can therefore be called repeatedly, and may be destroyed while a call is still running.
    return [served = std::move(served)](nlohmann::ordered_json body) { return callMailProxy(served, std::move(body)); };
}

MailerSendService::MailProxy cloudMailProxy() {
    return mailProxyOver([](nlohmann::ordered_json body) { return FirebaseProxyService::proxyMailer(std::move(body)); });
}

namespace {

// The App's side of the recap e-mail: the signed-in account, its user document, the cloud-sync
// switch and the team's policy start-up names once made, the chat history reader, the recap's
// e-mail blocks and the catalogue of the user's language.
class AppRecapEmailSources final : public MailerSendService::RecapSources {
public:
    using Json = nlohmann::ordered_json;

    // `named` is shared and its fields are looked up on each question, so services that start-up
    // fills in after this object was built are still found.
    AppRecapEmailSources(UserRepository *users, std::shared_ptr<const RecapEmailServices> named)
        : profile_(users), named_(std::move(named)), chat_(chat_wiring::chatHistory()) {}

    QString uid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    QString accountEmail() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return QString();
        const std::optional<firebase::UserInfo> user = app->auth().currentUser();
        return user ? user->email : QString();
    }
    // None means the document does not exist; a failed read is an exception instead. An existing
    // document without fields is still a value, so callers can tell these three cases apart.
    QCoro::Task<std::optional<Json>> userDocument(QString uid) override {
        firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid);
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        if (!snapshot.exists()) co_return std::nullopt;
        co_return tolerant_snapshot_read::plainJson(firebase::Value(snapshot.data()));
    }
    // Off until the sync controller has been named, and again once it is gone.
    bool cloudSyncEnabled() override { return named_ && named_->cloudSync && named_->cloudSync->isCloudSyncEnabled(); }
    // An unknown policy does not disable recaps: without a service, or before it has an access
    // state, the answer is false. Just a loaded state with its flag set gives true.
    bool recapEmailsDisabledByPolicy() override {
        OrgCloudSyncPolicyService *policy = named_ ? named_->policy.data() : nullptr;
        return policy && policy->accessState() && policy->accessState()->recapEmailsDisabled;
    }
    QCoro::Task<Json> chat(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        return [](std::shared_ptr<ChatHistoryRepository> chat, std::optional<QString> cloudId,
                  std::optional<qint64> localId) -> QCoro::Task<Json> {
            QCoro::Task<std::vector<Json>> reading = chat->getStructuredHistory(cloudId, localId);
            const std::vector<Json> items = co_await std::move(reading);
            // As for the webhook events, an empty history has to come out as an empty array and
            // not as null.
            Json list = Json::array();
            for (const Json &item : items) list.push_back(item);
            co_return list;
        }(chat_, std::move(cloudId), localId);
    }
    Json summaryParts(const QString &recap) override { return formatRecapMarkdownForEmail(recap); }
    // The user's language, also while the window is closed to the tray.
    AppLocalizations texts() override {
        // Asked at each call, so the texts follow a change of language. Once the user repository
        // is gone, the current catalogue or English takes over.
        return profile_ ? LocalizationManager::forCodeOrCurrent(profile_->currentLanguage()) : LocalizationManager::currentOrEnglish();
    }

private:
    const QPointer<UserRepository> profile_;
    const std::shared_ptr<const RecapEmailServices> named_;
    const std::shared_ptr<ChatHistoryRepository> chat_;
};

}  // namespace

std::shared_ptr<MailerSendService::RecapSources> recapEmailSources(UserRepository *users, std::shared_ptr<const RecapEmailServices> named) {
    return std::make_shared<AppRecapEmailSources>(users, std::move(named));
}

namespace {

// The App's side of the webhook registry screen: the cloud-sync controller, the event queue and
// the clipboard.
class AppWebhookControllerNeighbours final : public WebhookController::Neighbours {
public:
    AppWebhookControllerNeighbours(CloudSyncController *cloudSync, WebhookEventService *events) : cloud_(cloudSync), events_(events) {}

    bool cloudSyncEnabled() override { return cloud_ && cloud_->isCloudSyncEnabled(); }
    bool cloudSyncChanging() override { return cloud_ && cloud_->isSavingCloudSyncPreference(); }
    // Unlike the two flags above, a missing controller is an error here, since returning normally
    // would tell the screen that the switch was changed. The throw happens inside the coroutine,
    // so it arrives when the task is awaited.
    QCoro::Task<void> setCloudSyncEnabled(bool on) override {
        return [](QPointer<CloudSyncController> sync, bool on) -> QCoro::Task<void> {
            if (!sync) throw std::runtime_error("CloudSyncController is not registered");
            QCoro::Task<void> setting = sync->setCloudSyncEnabled(on);
            co_await std::move(setting);
        }(cloud_, on);
    }
    QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) override {
        CloudSyncController *sync = cloud_.data();
        if (!sync) return {};
        // One callback serves both signals, the saving state and the switch itself. It has to be
        // copied here and moved in the next connection; moved first, it would leave the second one
        // empty. Both connections end with `context`.
        QObject::connect(sync, &CloudSyncController::isSavingCloudSyncPreferenceChanged, context, changed);
        return QObject::connect(sync, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed));
    }
    void invalidateEventCache() override {
        // With the queue gone its cache is gone too, so there is nothing to do.
        if (events_) events_->invalidateCache();
    }
    void copyToClipboard(QString text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }

private:
    const QPointer<CloudSyncController> cloud_;
    const QPointer<WebhookEventService> events_;
};

}  // namespace

WebhookController::Environment webhookControllerEnvironment(CallableService *functions, CloudSyncController *cloudSync,
                                                            WebhookEventService *events) {
    WebhookController::Environment env;
    const QPointer<CallableService> callableService(functions);
    env.call = [callableService](QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
        // A QCoro task starts running at once, so this copy is made before the call returns. From
        // then on the coroutine uses its own frame and no longer the capture, and `env.call` may
        // be destroyed while a request is pending.
        QPointer<CallableService> callables = callableService;
        if (!callables) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callables->call(std::move(name), std::move(data));
        co_return co_await std::move(calling);
    };
    env.neighbours = std::make_shared<AppWebhookControllerNeighbours>(cloudSync, events);
    return env;
}

namespace {

class AppIntercomIdentity final : public IntercomService::Identity {
public:
    explicit AppIntercomIdentity(CallableService *functions) : callables_(functions) {}
    QString currentUid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    // The service's answer is returned as it is, and its failures pass through. A service that is
    // gone fails the task, so awaiting callers have one place to catch both.
    QCoro::Task<firebase::Map> mint(firebase::Map data) override {
        QPointer<CallableService> callables = callables_;
        if (!callables) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callables->call(QStringLiteral("mintIntercomUserJwt"), std::move(data));
        co_return co_await std::move(calling);
    }

private:
    QPointer<CallableService> callables_;
};

}  // namespace

std::shared_ptr<IntercomService::Identity> intercomIdentity(CallableService *callables) {
    return std::make_shared<AppIntercomIdentity>(callables);
}

namespace {

// This desktop has no push messaging: its messaging client refreshes no token, so there is nothing
// to watch.
class DesktopPushTokenPlatform final : public FcmTokenService::Platform {
public:
    bool supported() override { return false; }
    QString platform() override { return QStringLiteral("unknown"); }
    QMetaObject::Connection watchTokens(QObject *, std::function<void(QString)>) override { return {}; }
};

// The token documents in the signed-in user's regional database.
class CloudPushTokenStore final : public FcmTokenService::TokenStore {
public:
    QCoro::Task<void> writeToken(QString uid, QString id, firebase::Map fields) override {
        firebase::DocumentReference ref = tokenDocument(uid, id);
        // Merging writes just the given fields and keeps others already in the document; without
        // the option, set would replace the whole document. A missing document is created.
        QCoro::Task<void> writing = ref.set(std::move(fields), firebase::SetOptions::mergeAll());
        co_await std::move(writing);
    }
    QCoro::Task<void> deleteToken(QString uid, QString id) override {
        firebase::DocumentReference ref = tokenDocument(uid, id);
        QCoro::Task<void> deleting = ref.deleteDocument();
        co_await std::move(deleting);
    }

private:
    // Writing and deleting both build the path here, so they address the same document: uid u1 and
    // id t1 give users/u1/fcmTokens/t1. Both parts must be non-empty, because a Firestore document
    // path needs an even number of segments.
    static firebase::DocumentReference tokenDocument(const QString &uid, const QString &id) {
        return FirestoreService::instance().doc(QStringLiteral("users/") + uid + QStringLiteral("/fcmTokens/") + id);
    }
};

}  // namespace

FcmTokenService::Ports fcmTokenPorts() {
    // The platform reports no support while the store is a working one, so whether tokens are
    // handled is decided by asking the platform and not by a missing port.
    return {.platform = std::make_shared<DesktopPushTokenPlatform>(), .store = std::make_shared<CloudPushTokenStore>()};
}

namespace {

// Answers no without touching any messaging library, so the asking code needs no null check or
// platform switch of its own.
class NoPushMessaging final : public PushMessagingProbe {
public:
    bool supported() override { return false; }
};

}  // namespace

std::shared_ptr<PushMessagingProbe> desktopPushMessagingProbe() { return std::make_shared<NoPushMessaging>(); }
