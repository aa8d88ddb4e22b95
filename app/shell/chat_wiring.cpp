/*
 * Connects the chat code to the app's services through small adapter classes, each answering one
 * chat interface by asking controllers and repositories at the moment of the call. The factory
 * functions build an adapter over the services they are given, and where a service is gone the
 * adapter substitutes a default or throws. The private history readers take a different route:
 * start-up stores their services in one process-wide slot, and each reader is then built over
 * whatever that slot holds. The follow functions carry control the other way, connecting service
 * signals to chat slots, and two of them also call a slot once by hand to pick up the state that
 * already exists.
 */
#include "shell/chat_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/session_notes_wiring.h"

#include "shell/live_session_wiring.h"
#include "shell/topics_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/attachments/ports.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/device_info_service.h"
#include "l10n/localization_manager.h"
#include "features/accounts/user_repository.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "features/chat/session_chat_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/session/session_health_telemetry.h"
#include "core/config/settings.h"
#include "core/prompts/date_context_helper.h"
#include "features/assistant/llm_controller.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "l10n/language_tables.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include "ui/theme/toast_service.h"

#include <stdexcept>

namespace chat_wiring {
namespace {

// The services start-up named for the private chat history readers; none until it did.
std::shared_ptr<const ChatHistoryServices> &installedChatHistoryServices() {
    // Starts as an empty set of services rather than a null pointer, so chatHistorySources()
    // accepts it even before start-up has installed anything. The reference returned lets
    // installChatHistoryServices() swap the pointer in place.
    static std::shared_ptr<const ChatHistoryServices> services = std::make_shared<ChatHistoryServices>();
    return services;
}

// The display name of the signed-in Firebase user; empty when signed out.
QString firebaseDisplayName() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    // No Firebase app and no signed-in user both end as an empty optional, so callers cannot tell
    // the two apart from the empty name.
    const auto user = app ? app->auth().currentUser() : std::nullopt;
    return user ? user->displayName : QString();
}

}  // namespace

namespace {

// The cloud chat messages' permission and account: the signed-in account's regional database and
// the upload permission of the session history store.
class AppCloudChatSources final : public FirestoreChatRepository::Sources {
public:
    explicit AppCloudChatSources(SessionHistoryController *sessionStore) {
        // The lambda below captures a guarded pointer, so it neither keeps the controller alive
        // nor reaches it after deletion; a null or deleted store gives a null database.
        const QPointer<SessionHistoryController> store(sessionStore);
        const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
        // The database and the upload check share this one account object, so a message is
        // permitted and written for the same account.
        account_ = cloud.account;
        // Readiness is tested on each call rather than here, so a store whose database opens after
        // construction is still picked up. The test must come before database() is called.
        auto sessionDatabase = [store]() -> SQLite::Database * { return store && store->isDatabaseReady() ? &store->database() : nullptr; };
        eligibility_ = std::make_shared<SessionUploadEligibility>(sessionDatabase, cloud.account, cloud.cloudSync);
    }
    firebase::Firestore *database() override { return account_->regionalDatabase(); }
    QCoro::Task<bool> mayUpload(QString uid, QString sessionId) override {
        return eligibility_->mayUpload(std::move(uid), std::nullopt, std::move(sessionId));
    }
    std::optional<QString> currentUid() override { return account_->currentUid(); }

private:
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionUploadEligibility> eligibility_;
};

// The realtime chat's account, active session, installation id and send failure notice.
class AppRealtimeChatSources final : public RealtimeChatService::Sources {
public:
    explicit AppRealtimeChatSources(ActiveSessionController *active)
        : account_(SessionHistoryCloudAccess::appDefaults().account), active_(active), device_(live_session_wiring::deviceIdentity()) {}
    QString currentUid() override { return account_->currentUid(); }
    // A deleted controller reads as having no active session instead of being dereferenced.
    std::optional<QString> activeSessionId() override { return active_ ? active_->activeSessionId() : std::nullopt; }
    QCoro::Task<QString> deviceId() override { return device_->getDeviceId(); }
    void showSendFailure() override {
        // The texts are fetched at the moment of failure, so the notice follows the language in
        // use then and not the one at construction.
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(texts.error(), ToastService::described(texts.failedToSendMessage()));
    }

private:
    std::shared_ptr<SessionHistoryAccount> account_;
    QPointer<ActiveSessionController> active_;
    std::shared_ptr<SessionDeviceIdentity> device_;
};

}  // namespace

// Each call builds a new repository with its own sources. A null store is accepted; the upload
// check then finds no local database.
std::shared_ptr<FirestoreChatRepository> cloudChatMessages(SessionHistoryController *store) {
    return std::make_shared<FirestoreChatRepository>(std::make_shared<AppCloudChatSources>(store));
}

std::shared_ptr<RealtimeChatService::Sources> realtimeChatSources(ActiveSessionController *active) {
    return std::make_shared<AppRealtimeChatSources>(active);
}

namespace {

// The chat sync's account: the authentication repository's user and the cloud-sync switch.
class AppChatSyncAccount final : public ChatSyncAccount {
public:
    AppChatSyncAccount(AuthenticationRepository *auth, CloudSyncController *cloudSync) : auth_(auth), cloudSync_(cloudSync) { }
    // Throws when the repository is gone instead of returning an empty id, so a wiring error is
    // not mistaken for a signed-out user.
    QString currentUid() const override {
        if (!auth_) throw std::runtime_error("The authentication repository is not registered");
        return auth_->firebaseUserUid();
    }
    // An absent controller counts as sync switched off here, so nothing is synced without a known
    // setting. The history reader's liveState() takes the opposite default.
    bool isCloudSyncEnabled() const override { return cloudSync_ && cloudSync_->isCloudSyncEnabled(); }

private:
    QPointer<AuthenticationRepository> auth_;
    QPointer<CloudSyncController> cloudSync_;
};

}  // namespace

std::shared_ptr<const ChatSyncAccount> chatSyncAccount(AuthenticationRepository *auth, CloudSyncController *cloudSync) {
    return std::make_shared<AppChatSyncAccount>(auth, cloudSync);
}

// Copies the live items out as plain values in their order, so the result does not depend on the
// list keeping them. Null entries are dropped, so the result can be shorter than the input: item
// A, null, item B gives A, B.
std::vector<QuestionAnswerModel> liveChatExchanges(const ChatItemList &items) {
    std::vector<QuestionAnswerModel> out;
    out.reserve(items.size());
    for (const ChatItemPtr &item : items)
        if (item) out.push_back(*item);
    return out;
}

namespace {

// Takes the guarded pointer by value, so the coroutine frame owns its copy and needs nothing from
// the object that called it. A QCoro task starts running at the call, so the null check happens at
// once, but its exception is kept in the task and reaches the caller on awaiting.
QCoro::Task<std::optional<nlohmann::ordered_json>> storedFullSession(QPointer<SessionHistoryController> store, std::optional<qint64> localId,
                                                                     std::optional<QString> cloudId) {
    if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
    // Stays an empty optional when there is no local id, rather than becoming an optional that
    // holds an invalid variant. With a local id of 42 it holds a variant with the qint64 42.
    std::optional<QVariant> id;
    if (localId) id = QVariant::fromValue(*localId);
    // The task is kept in a local, so it lives in this frame until the read has finished. The
    // store pointer is not used again after the wait, so the controller may have gone by then
    // without this function noticing.
    QCoro::Task<std::optional<SessionMap>> reading = store->getFullSessionData(std::move(id), std::move(cloudId));
    co_return co_await std::move(reading);
}

QCoro::Task<nlohmann::ordered_json> storedSession(QPointer<SessionHistoryController> store, qint64 localId) {
    if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
    QCoro::Task<SessionMap> reading = store->getSession(localId);
    co_return co_await std::move(reading);
}

// Follows the same pattern as storedSession(), but asks the store for the session's chat inputs.
QCoro::Task<nlohmann::ordered_json> storedChatInputs(QPointer<SessionHistoryController> store, qint64 localId) {
    if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
    QCoro::Task<SessionMap> reading = store->getSessionChatInputs(localId);
    co_return co_await std::move(reading);
}

// The chat history readers' App: the services start-up named, each read at use; one not there
// reads as absent (its store reads throw, no live session, cloud sync on, no notices).
class AppChatHistorySources final : public ChatHistoryRepository::Sources {
public:
    explicit AppChatHistorySources(std::shared_ptr<const ChatHistoryServices> services)
        : s_(std::move(services)), account_(SessionHistoryCloudAccess::appDefaults().account) {}

    std::shared_ptr<SessionHistoryAccount> account() override { return account_; }
    // Not a coroutine itself: it passes a copy of the store pointer to a free coroutine. The task
    // therefore holds no reference to this object, which may be destroyed while the read is
    // suspended. Turning this into a member coroutine that uses s_ after a wait would lose that.
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSessionData(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        return storedFullSession(s_->store, localId, std::move(cloudId));
    }
    QCoro::Task<nlohmann::ordered_json> session(qint64 localId) override { return storedSession(s_->store, localId); }
    QCoro::Task<nlohmann::ordered_json> sessionChatInputs(qint64 localId) override { return storedChatInputs(s_->store, localId); }
    // Gathers the state of several services in one synchronous pass, with no wait in between. A
    // block whose service is gone leaves its fields at their defaults, and the two flags
    // activeSessionKnown and sessionControllerRegistered let the reader tell an absent controller
    // from one that reports no session.
    ChatHistoryLiveState liveState() override {
        ChatHistoryLiveState state;
        if (ConversationHistoryController *live = s_->liveChat) state.liveList = liveChatExchanges(live->conversationHistory());
        if (ActiveSessionController *active = s_->active) {
            state.activeSessionKnown = true;
            state.isRemoteSession = active->isRemoteSession();
            state.activeSessionId = active->activeSessionId();
        }
        if (SessionController *session = s_->session) {
            state.sessionControllerRegistered = true;
            state.sessionActive = session->isActive();
            state.lastCompletedSession = session->lastCompletedSession();
        }
        if (SessionHistoryController *store = s_->store) state.currentSession = store->currentSession();
        CloudSyncController *sync = s_->cloudSync;
        // No controller gives true, a controller with sync off gives false, and one with sync on
        // gives true.
        state.cloudSyncEnabled = !sync || sync->isCloudSyncEnabled();
        return state;
    }
    // The receiver is the connection's context, so the callback stops when the receiver is
    // destroyed. Without a store it returns an empty connection, which tests false; a store named
    // later is not picked up until this is called again.
    QMetaObject::Connection onSessionListChanged(QObject *receiver, std::function<void()> changed) override {
        SessionHistoryController *store = s_->store;
        if (!store) return {};
        return QObject::connect(store, &SessionHistoryController::sessionsChanged, receiver, std::move(changed));
    }
    QMetaObject::Connection onSignInChanged(QObject *receiver, std::function<void()> changed) override {
        AuthenticationRepository *auth = s_->auth;
        if (!auth) return {};
        return QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, receiver, std::move(changed));
    }

private:
    // Fixed for this object's lifetime: installing other services later changes what new readers
    // get, not this one.
    const std::shared_ptr<const ChatHistoryServices> s_;
    const std::shared_ptr<SessionHistoryAccount> account_;
};

}  // namespace

std::shared_ptr<ChatHistoryRepository::Sources> chatHistorySources(std::shared_ptr<const ChatHistoryServices> services) {
    // Rejecting null here is what lets the adapter's methods dereference s_ without checking it.
    if (!services) throw std::invalid_argument("the chat history reader needs the App's services");
    return std::make_shared<AppChatHistorySources>(std::move(services));
}

namespace {

// The App's live chat sources: the services given at composition, each read at use; a service not
// there answers as absent (signed out, "en", no session, no cloud chat, nothing synced or stored).
// The coroutines copy what they need before their first wait.
class AppLiveChatSources final : public LiveChatSources {
public:
    explicit AppLiveChatSources(const LiveChatServices &services) : s_(services) { }

    bool regionalReady() override { return RegionalFirestoreService::isInitialized(); }
    QString signedInUid() override { return s_.auth ? s_.auth->firebaseUserUid() : QString(); }
    QString userDisplayName() override { return firebaseDisplayName(); }
    QCoro::Task<QString> userLanguage() override {
        // A QCoro task runs up to its first suspension inside the call itself, so this copy is
        // made while the sources object still exists. Nothing after the wait touches s_.
        QPointer<UserRepository> users = s_.users;
        if (!users) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        co_return co_await std::move(reading);
    }
    bool cloudSyncEnabled() override { return s_.cloudSync && s_.cloudSync->isCloudSyncEnabled(); }
    QCoro::Task<QString> deviceId() override {
        QPointer<DeviceInfoService> device = s_.device;
        // Unlike the language there is no usable default for a device id, so the absence is an
        // error that the caller sees on awaiting the task.
        if (!device) throw std::runtime_error("DeviceInfoService not registered");
        QCoro::Task<QString> lookup = device->getDeviceId();
        co_return co_await std::move(lookup);
    }

    std::optional<QString> activeSessionId() override { return s_.active ? s_.active->activeSessionId() : std::nullopt; }
    bool activeSessionIsRemote() override { return s_.active && s_.active->isRemoteSession(); }
    // Has two levels of absence. No store or no current session gives an empty optional, while a
    // current session without usable ids gives a pair of no local id and an empty cloud id.
    std::optional<std::pair<std::optional<qint64>, QString>> currentStoredSession() override {
        if (!s_.store || !s_.store->currentSession()) return std::nullopt;
        const SessionMap &row = *s_.store->currentSession();
        std::optional<qint64> localId;
        // The key is checked before the read because indexing a const JSON object with an absent
        // key is undefined, and the type because get() throws on a mismatch. An id of 7 gives 7;
        // the text "7" or the number 7.5 leaves the local id empty.
        if (row.contains("id") && row["id"].is_number_integer()) localId = row["id"].get<qint64>();
        QString cloudId;
        if (row.contains("firestore_id") && row["firestore_id"].is_string()) cloudId = QString::fromStdString(row["firestore_id"].get<std::string>());
        return std::make_pair(localId, cloudId);
    }

    QCoro::Task<void> sendCloudMessage(bool isUser, firebase::Map metadata, QString sessionId, QString text) override {
        QPointer<RealtimeChatService> realtime = s_.realtime;
        if (!realtime) throw std::runtime_error("RealtimeChatService not registered");
        QCoro::Task<void> sending = realtime->sendMessage(isUser, std::move(metadata), std::move(sessionId), std::move(text));
        co_await std::move(sending);
    }
    // An empty optional means there is no cloud chat service, whereas an empty vector means the
    // service is there and has no messages.
    std::optional<std::vector<ChatMessage>> cloudMessages() override {
        if (!s_.realtime) return std::nullopt;
        return s_.realtime->messages();
    }
    QCoro::Task<void> syncUserQuestion(QuestionAnswerModel item, QString sessionId) override {
        QPointer<ConversationSyncService> sync = s_.sync;
        // With no sync service the task simply completes, so the caller cannot read success as
        // proof that the question was synced. syncCompletedResponse() behaves the same way.
        if (!sync) co_return;
        QCoro::Task<void> syncing = sync->syncUserQuestion(std::move(item), std::move(sessionId));
        co_await std::move(syncing);
    }
    QCoro::Task<void> syncCompletedResponse(QuestionAnswerModel item, QString sessionId) override {
        QPointer<ConversationSyncService> sync = s_.sync;
        if (!sync) co_return;
        QCoro::Task<void> syncing = sync->syncCompletedResponse(std::move(item), std::move(sessionId));
        co_await std::move(syncing);
    }

    QCoro::Task<void> recordSystemMessage(QuestionAnswerModel item) override {
        // The session is captured as an argument during this call, so the message belongs to the
        // session current now, even if another becomes current before the task finishes.
        return SessionChatStore::instance().recordSystemMessage(SessionChatStore::captureCurrentSession(), std::move(item));
    }
    QCoro::Task<void> appendConversationEntry(qint64 localId, QString block) override {
        QPointer<SessionHistoryController> store = s_.store;
        // Appending without a store is silently skipped here, while the sender's
        // appendConversationText() treats the same absence as an error.
        if (!store) co_return;
        QCoro::Task<void> appending = store->appendConversationEntry(localId, std::move(block));
        co_await std::move(appending);
    }
    void recordWipe(nlohmann::ordered_json data) override {
        SessionHealthTelemetry::record(SessionHealthEventKind::chatHistoryCleared, data);
    }

private:
    LiveChatServices s_;
};

}  // namespace

std::shared_ptr<LiveChatSources> liveChatSources(const LiveChatServices &services) { return std::make_shared<AppLiveChatSources>(services); }

// Must run before chatHistory() for its readers to see the services. The null check keeps the slot
// non-null, and repositories built earlier keep the services they were given.
void installChatHistoryServices(std::shared_ptr<const ChatHistoryServices> services) {
    if (!services) throw std::invalid_argument("the chat history readers need the App's services");
    installedChatHistoryServices() = std::move(services);
}

// Builds a new repository on each call over the services installed at that moment, while the
// session chat store is the one shared instance.
std::shared_ptr<ChatHistoryRepository> chatHistory() {
    return std::make_shared<ChatHistoryRepository>(chatHistorySources(installedChatHistoryServices()), SessionChatStore::instance());
}

namespace {

// The App's session chat sources: the services given at composition, each read at use. A service
// not there answers as absent (no type names, "en", no transcript), except the model and the
// history store, whose absence is an error. The coroutines copy what they need before their
// first wait, so that the sender may go (and these with it) while one is suspended.
class AppChatSenderSources final : public ChatSenderSources {
public:
    explicit AppChatSenderSources(const MessageServices &services) : s_(services) { }

    QCoro::Task<void> sendToModel(std::vector<Message> messages, ChatCallbacks callbacks) override {
        QPointer<LLMController> llm = s_.llm;
        // The exception is held in the task, so a caller that does not await it would not learn
        // that the request was not sent.
        if (!llm) throw std::runtime_error("LLMController not registered");
        QCoro::Task<void> sending = llm->sendRequest(std::move(messages), std::move(callbacks));
        co_await std::move(sending);
    }
    QString llmRoute() override { return Settings::instance().llmAPI(); }

    QString effectiveSessionType() override {
        const SessionController *session = s_.session;
        // A session without a type and one with an empty type both fall through to the default, so
        // the result is not empty as long as this check stays. No session gives
        // "business_meetings" too.
        if (session && session->currentSessionType() && !session->currentSessionType()->isEmpty()) return *session->currentSessionType();
        return QStringLiteral("business_meetings");
    }
    std::optional<CustomSessionTypeSnapshot> liveCustomSessionTypeSnapshot() override {
        return s_.session ? s_.session->currentCustomSessionTypeSnapshot() : std::nullopt;
    }
    QStringList customSessionTypeNames() override {
        QStringList names;
        if (CustomSessionTypeController *types = s_.sessionTypes)
            for (const CustomSessionType &type : types->customSessionTypes()) names << type.name;
        return names;
    }
    // Without a session controller both this and isSessionPaused() answer false, so neither answer
    // alone shows that a session exists.
    bool isSessionActive() override { return s_.session && s_.session->isActive(); }
    bool isSessionPaused() override { return s_.session && s_.session->isPaused(); }
    // Reads the transcript from the history store's current row, not from the session controller.
    // No store, no current row, no transcript key and a value that is not text all give an empty
    // string.
    QString pausedSessionTranscript() override {
        if (!s_.store || !s_.store->currentSession()) return QString();
        const SessionMap &row = *s_.store->currentSession();
        return row.contains("transcript") && row["transcript"].is_string() ? QString::fromStdString(row["transcript"].get<std::string>())
                                                                          : QString();
    }

    QString userDisplayName() override { return firebaseDisplayName(); }
    QCoro::Task<QString> userLanguage() override {
        QPointer<UserRepository> users = s_.users;
        if (!users) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        co_return co_await std::move(reading);
    }
    // Names the language the transcript is expected in, or nothing when it cannot be known. A
    // speech provider that detects the language itself wins over the user's meeting language,
    // which is then not even read.
    QCoro::Task<std::optional<QString>> transcriptLanguageName() override {
        QPointer<STTProviderManager> stt = s_.stt;
        // Copied before the wait further down, as s_ may be gone once the coroutine resumes.
        QPointer<UserRepository> users = s_.users;
        if (stt && stt->selectedProviderAutoDetectsLanguage()) co_return std::nullopt;
        QString code = QStringLiteral("en");
        if (users) {
            QCoro::Task<QString> reading = users->getCurrentUserMeetingLanguage();
            code = co_await std::move(reading);
        }
        // Without a user repository the code looked up is "en". A code the table has no name for
        // comes back empty and is turned into an empty optional, so callers do not receive a blank
        // language name.
        const QString name = language_tables::englishName(code);
        co_return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }

    QString vocabularyBlock() override { return vocabularyContextPrompt(); }
    QCoro::Task<QString> notesBlock(QString notesJson) override { return session_notes_wiring::chatNotesSegment(std::move(notesJson)); }
    // The session's files, answered within 3,000 tokens of the question.
    QCoro::Task<QString> referenceDocumentsBlock(QString sessionId, std::optional<QString> contextId, std::optional<QString> topicParentId,
                                                 QString purpose, QString question) override {
        // Without the caller's topic files, the session's own topic gives them.
        if (!topicParentId && !sessionId.isEmpty()) {
            // The shared pointer stays in the frame across the wait, which keeps the topic source
            // alive until the lookup ends. The lookup may still find nothing, and the empty value
            // is then passed on.
            const std::shared_ptr<topics::ArtifactTopicSource> topics = appSessionTopicContext();
            QCoro::Task<std::optional<QString>> finding = topics->topicFileParentIdForSession(sessionId, std::nullopt);
            topicParentId = co_await std::move(finding);
        }
        // The session id is moved away only here, after the topic lookup above has used it; moving
        // it earlier would make that lookup run with an empty id.
        QCoro::Task<QString> reading = attachments::referenceDocumentsPromptForSession(std::move(sessionId), std::move(contextId), std::move(topicParentId),
                                                                                      std::move(purpose), std::move(question), false, 3000);
        co_return co_await std::move(reading);
    }
    // The organisation's company context, within 3,000 tokens of the question.
    QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> companyContext(QString question) override {
        return attachments::companyPromptForSession(QStringLiteral("chat"), std::move(question), 3000, false, std::nullopt);
    }
    // Calendar JSON supplied by the caller takes precedence over the live session's context.
    // Absent and empty JSON are treated alike: both fall back to the live session, and without one
    // the segment is empty.
    QString calendarSegment(std::optional<QString> json) override {
        if (json && !json->isEmpty()) return calendarContextPromptSegmentFromJson(json, Settings::instance());
        return s_.session ? calendarContextPromptSegment(s_.session->currentCalendarContext(), Settings::instance()) : QString();
    }
    QString dateBlock() override { return DateContextHelper::getCompactDateContext(); }
    QString tooLargeText() override { return LocalizationManager::currentOrEnglish().aiRequestTooLargeError(); }

    QCoro::Task<void> saveConversationText(qint64 localId, QString text) override {
        QPointer<SessionHistoryController> store = s_.store;
        // Throws rather than returning quietly, so that the sender learns the conversation was not
        // stored.
        if (!store) throw std::runtime_error("SessionHistoryController not registered");
        QCoro::Task<void> saving = store->saveConversationHistory(localId, std::move(text));
        co_await std::move(saving);
    }
    QCoro::Task<void> appendConversationText(qint64 localId, QString text) override {
        QPointer<SessionHistoryController> store = s_.store;
        if (!store) throw std::runtime_error("SessionHistoryController not registered");
        QCoro::Task<void> appending = store->appendConversationEntry(localId, std::move(text));
        co_await std::move(appending);
    }

private:
    MessageServices s_;
};

}  // namespace

std::shared_ptr<ChatSenderSources> chatSenderSources(const MessageServices &services) {
    return std::make_shared<AppChatSenderSources>(services);
}

// Only later sign-in changes reach the chat, as no slot is called here for the present user. Each
// call adds another connection, so repeating it for the same pair would run the slot twice per
// change. Qt drops the connection when either object is destroyed.
void followSignIn(ConversationHistoryController *chat, AuthenticationRepository *auth) {
    if (!auth || !chat) return;
    QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, chat, &ConversationHistoryController::onSignedInUserChanged);
}

// Either service may be null, in which case only its signal is left out; the device id and the
// first session check still go ahead. As with followSignIn(), it should run once per chat, since a
// repeat would double the connections.
void followCloudMessages(ConversationHistoryController *chat, ActiveSessionController *active, RealtimeChatService *realtime) {
    if (!chat) return;
    if (active) QObject::connect(active, &ActiveSessionController::stateChanged, chat, &ConversationHistoryController::onActiveSessionIdChanged);
    if (realtime) QObject::connect(realtime, &RealtimeChatService::messagesChanged, chat, &ConversationHistoryController::onCloudMessagesChanged);
    // Nobody waits for this task, so the device id may not be known yet when the next line runs,
    // and a failure does not reach the caller.
    fireAndForget(chat->initializeDeviceId(), QStringLiteral("Failed to initialize device ID"));
    // The signal reports only later changes, so this call picks up a session that is already
    // active. It comes after the connections so that no change falls between the two.
    chat->onActiveSessionIdChanged();
}

// Does nothing unless both objects exist, so without an active session controller the chat service
// does not get the first call either.
void followActiveSession(RealtimeChatService *realtimeChat, ActiveSessionController *active) {
    if (!active || !realtimeChat) return;
    QObject::connect(active, &ActiveSessionController::stateChanged, realtimeChat, &RealtimeChatService::onActiveSessionIdChanged);
    // Brings the chat service up to date with the session as it stands, since stateChanged may
    // have fired before the connection was made.
    realtimeChat->onActiveSessionIdChanged();
}

}  // namespace chat_wiring
