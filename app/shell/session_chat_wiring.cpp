#include "shell/session_chat_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "features/chat/chat_history_repository.h"
#include "features/chat/message_service.h"
#include "features/chat/session_chat_store.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/ports.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/session_details/chatting_screen_target.h"
#include "features/meeting_types/prompt_translation_controller.h"
#include "features/meeting_types/prompt_usage_service.h"
#include "features/settings/picker_visibility_service.h"
#include "shell/dashboard_controller.h"
#include "shell/prompt_translation_wiring.h"
#include "shell/live_topic_context.h"
#include "shell/topic_chat_wiring.h"
#include "shell/topics_wiring.h"
#include "features/topics/ports.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <stdexcept>
#include <map>

namespace session_chat_wiring {

using Json = nlohmann::ordered_json;

ChatExchange toExchange(const QuestionAnswerModel &item) {
    ChatExchange e;
    e.question = item.question.value_or(QString());
    e.answer = item.answer;
    e.id = item.requestId;
    e.failed = item.failureState == ChatAnswerFailureState::terminalError || item.failureState == ChatAnswerFailureState::terminalPartial;
    e.retrying = item.retryState.has_value();
    if (item.retryState) {
        e.retryAttempt = item.retryState->retryAttempt;
        e.maxRetries = item.retryState->maxRetries;
    }
    e.loading = item.loading();
    e.streaming = item.isStreaming;
    e.isWelcomeMessage = item.isWelcomeMessage;
    e.isSystemMessage = item.isSystemMessage;
    e.followUps = item.followUps;
    e.order = item.order;
    e.timestampMs = item.timestamp;
    return e;
}

QuestionAnswerModel fromExchange(const ChatExchange &e) {
    QuestionAnswerModel item(e.isSystemMessage && e.question.isEmpty() ? std::nullopt : std::optional<QString>(e.question), e.answer);
    item.requestId = e.id;
    item.isLoading = e.loading;
    if (e.failed) item.failureState = ChatAnswerFailureState::terminalError;
    if (e.retrying) item.retryState = RetryState{e.retryAttempt, e.maxRetries > 0 ? e.maxRetries : 5, false};
    item.isStreaming = e.streaming;
    item.isWelcomeMessage = e.isWelcomeMessage;
    item.isSystemMessage = e.isSystemMessage;
    item.followUps = e.followUps;
    item.order = e.order;
    item.timestamp = e.timestampMs;
    return item;
}

namespace {

std::optional<Json> storedSession(SessionHistoryController *store, std::optional<qint64> localId, const QString &firestoreId) {
    if (!store) return std::nullopt;
    for (const SessionListRow &row : store->sessions()) {
        const SessionRecord r = session_record::recordOf(row.pick({"id", "firestore_id"}));
        if (localId && r.localId == localId) return row.toJson();
        if (!firestoreId.isEmpty() && r.firestoreIdIsText && r.firestoreId == firestoreId) return row.toJson();
    }
    return std::nullopt;
}

// The legacy conversation text of a stored session, as exchanges oldest first.
std::vector<ChatExchange> legacyExchanges(const std::optional<Json> &session) {
    std::vector<ChatExchange> out;
    if (!session) return out;
    const SessionRecord r = session_record::recordOf(*session);
    if (!r.conversationsText) return out;
    for (const QuestionAnswerModel &item : ChatHistoryRepository::convertLegacyConversations(*r.conversationsText, r.dateText))
        out.push_back(toExchange(item));
    return out;
}

// The live chat as the details chat reads it: a copy rebuilt on every change of the live list;
// a refresh writes the chips' state back (a tapped follow-up clears them).
class LiveChatMirror final : public ChatListPort {
public:
    LiveChatMirror(QPointer<ConversationHistoryController> chat, std::function<void()> changed)
        : chat_(std::move(chat)), changed_(std::move(changed)) { }
    std::vector<ChatExchange> &items() override { return items_; }
    void refresh() override {
        ConversationHistoryController *chat = chat_;
        if (!chat) return;
        for (const ChatExchange &e : items_)
            for (const ChatItemPtr &item : chat->conversationHistory())
                if (e.id && item->requestId == e.id) item->followUps = e.followUps;
        chat->refreshHistory();
    }
    void rebuild() {
        items_.clear();
        if (ConversationHistoryController *chat = chat_)  // the details chat lists oldest first
            for (auto it = chat->conversationHistory().rbegin(); it != chat->conversationHistory().rend(); ++it) {
                ChatExchange e = toExchange(**it);
                // A suggestion or another device's answer being revealed shows what is revealed so far.
                if ((*it)->revealedText) e.answer = *(*it)->revealedText;
                items_.push_back(std::move(e));
            }
        if (changed_) changed_();
    }

private:
    QPointer<ConversationHistoryController> chat_;
    std::vector<ChatExchange> items_;
    std::function<void()> changed_;
};

// The account the topic source reads for (the signed-in user of the cloud SDK).
QString topicSourceUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// A session's topic scope; none without a topic.
QCoro::Task<std::optional<topics::SessionTopicScopeKey>> topicScopeOf(std::optional<QString> cloudId, std::optional<qint64> localId) {
    if (!cloudId && !localId) co_return std::nullopt;
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    QCoro::Task<topics::SessionTopicScopeKey> keying = source->sessionTopicScopeKey(cloudId, localId);
    topics::SessionTopicScopeKey key = co_await std::move(keying);
    if (key.unavailable || !key.hasTopic()) co_return std::nullopt;
    co_return key;
}

QCoro::Task<std::vector<nlohmann::ordered_json>> readySessions(std::vector<nlohmann::ordered_json> sessions) { co_return sessions; }

// The App's topic sources with the topic notes index's search for a chat's background.
class NotesSearchingSources final : public SessionTopicContext::Forwarding {
public:
    NotesSearchingSources(std::shared_ptr<SessionTopicContext::Sources> base, TopicNotesSources notes)
        : Forwarding(std::move(base)), notes_(std::move(notes)) {}
    bool searchesNotes() const override { return true; }
    QCoro::Task<QString> notesBackground(SessionTopicContext::NotesRequest request) override {
        auto loader = [sessions = std::move(request.sessions)]() { return readySessions(sessions); };
        return topicNotesBackground(std::move(request.topic), std::move(loader), std::move(request.uploadableKeys), request.uploadableOnly,
                                    std::move(request.question), std::move(request.overview), notes_);
    }

private:
    const TopicNotesSources notes_;
};

// The topic context of a chat question about a stored session: for an own topic, what the topic
// notes index finds for the question among the sessions the chat may draw on, as in the topic chat.
QCoro::Task<QString> sessionChatTopicContext(TopicNotesSources notes, std::optional<QString> cloudId, std::optional<qint64> localId,
                                             QString question, std::vector<topics::SessionIds> alsoWrittenTo) {
    const auto source = std::make_shared<SessionTopicContext>(std::make_shared<NotesSearchingSources>(appSessionTopicSources(), notes));
    QCoro::Task<QString> reading = source->sessionChatTopicContext(std::move(cloudId), localId, std::move(question), std::move(alsoWrittenTo));
    co_return co_await std::move(reading);
}

QCoro::Task<bool> topicScopeStillIs(std::optional<QString> cloudId, std::optional<qint64> localId, topics::SessionTopicScopeKey key) {
    QCoro::Task<std::optional<topics::SessionTopicScopeKey>> again = topicScopeOf(std::move(cloudId), localId);
    const std::optional<topics::SessionTopicScopeKey> now = co_await std::move(again);
    co_return now.value_or(topics::SessionTopicScopeKey{}) == key;
}

QCoro::Task<void> runRecordExchange(std::optional<SessionChatScope> scope, QuestionAnswerModel item) {
    QCoro::Task<void> recording = SessionChatStore::instance().recordExchange(std::move(scope), std::move(item));
    co_await std::move(recording);
}

class AppSessionChatServices final : public SessionChatServices {
public:
    AppSessionChatServices(QObject *parent, SessionChatSources sources)
        : SessionChatServices(parent), app_(std::move(sources)), live_(app_.liveChat, [this] { emit liveChatChanged(); }) {
        if (ConversationHistoryController *chat = app_.liveChat)
            connect(chat, &ConversationHistoryController::liveItemsChanged, this, [this] { live_.rebuild(); });
        live_.rebuild();
        if (CustomPromptController *prompts = app_.prompts)
            connect(prompts, &CustomPromptController::promptsChanged, this, &SessionChatServices::promptsChanged);
        if (DashboardController *board = app_.dashboard) {
            connect(board, &DashboardController::meetingTypesChanged, this, &SessionChatServices::promptsChanged);
            connect(board, &DashboardController::currentMeetingTypeChanged, this, &SessionChatServices::promptsChanged);
        }
        // The prompts sheet and chips redraw in the new language or with newly cached translations.
        followPromptTranslations(this, [this] { emit promptsChanged(); });
    }

    // ---- the quick prompts: the dashboard's types, the user's own prompts, the usage counts
    QList<MeetingType> meetingTypes() const override { return app_.dashboard ? app_.dashboard->meetingTypes() : QList<MeetingType>(); }
    MeetingType currentMeetingType() const override { return app_.dashboard ? app_.dashboard->currentMeetingType() : MeetingType(); }
    std::optional<std::vector<CustomPrompt>> customPrompts() const override {
        if (!app_.prompts) return std::nullopt;
        return app_.prompts->prompts();
    }
    const PromptUsageLookup *promptUsage() const override { return app_.promptUsage.data(); }
    QSet<QString> hiddenPromptsFor(const QString &typeId) const override {
        // Without the service no prompt is hidden.
        PickerVisibilityService *pickers = app_.pickers;
        if (!pickers) return {};
        const QStringList hidden = pickers->visibility().hiddenPromptsFor(typeId);
        return QSet<QString>(hidden.begin(), hidden.end());
    }
    // The translations the prompt translation controller holds.
    QString interfaceLanguage() const override { return held_.language(); }
    std::optional<QList<PromptTranslation>> promptTranslations(const QString &typeId, const QString &language) const override {
        return held_.prompts(typeId, language);
    }
    std::optional<QList<GoalTranslation>> goalTranslations(const QString &typeId, const QString &language) const override {
        return held_.goals(typeId, language);
    }
    void recordUsage(QString typeId, QString promptKey) override {
        if (PromptUsageService *usage = app_.promptUsage)
            fireAndForget(usage->recordUsage(std::move(typeId), std::move(promptKey)), QStringLiteral("Failed to record prompt usage"),
                          FailureLogLevel::Warning);
    }

    // The stored chat through the chat history reader: the local rows kept up to date from the
    // cloud messages (so another device's exchanges arrive), else the owner's messages or the legacy text.
    std::function<void()> watchHistory(QString firestoreId, std::optional<qint64> localId,
                                       std::function<void(std::vector<ChatExchange>)> onList, std::function<void(QString)>) override {
        ChatHistoryRepository *reader = app_.chatHistory;
        if (!reader) {
            onList(legacyExchanges(storedSession(app_.store, localId, firestoreId)));
            return [] { };
        }
        std::unique_ptr<ChatHistoryWatch> watch =
            reader->watchHistory(firestoreId.isEmpty() ? std::nullopt : std::optional<QString>(firestoreId), localId);
        QPointer<ChatHistoryWatch> raw(watch.release());
        raw->setParent(this);
        connect(raw.data(), &ChatHistoryWatch::listed, this, [onList](const std::vector<QuestionAnswerModel> &list) {
            std::vector<ChatExchange> exchanges;
            exchanges.reserve(list.size());
            for (const QuestionAnswerModel &item : list) exchanges.push_back(toExchange(item));
            onList(std::move(exchanges));
        });
        raw->start();
        return [raw] {
            if (raw) {
                raw->cancel();
                raw->deleteLater();
            }
        };
    }

    ChatListPort &liveChat() override { return live_; }

    QCoro::Task<ChatExchange> sendMessage(ChatMessageRequest request, std::shared_ptr<ChatListPort> port) override;

    // The topic material of the session's own topic, as the session's topic scope allows it.
    // The live chat reads the live session's cached context; a chat about a stored session asks
    // the topic's notes for the question.
    QCoro::Task<TopicChatContext> resolveTopicContext(QString firestoreId, QString uid, Json sessionId, std::optional<Json> capturedSession,
                                                      QString question, std::vector<topics::SessionIds> alsoWrittenTo) override {
        const std::optional<QString> cloudId = firestoreId.isEmpty() ? std::nullopt : std::optional<QString>(firestoreId);
        const std::optional<qint64> localId = sessionId.is_number_integer() ? std::optional<qint64>(sessionId.get<qint64>()) : std::nullopt;
        QCoro::Task<std::optional<topics::SessionTopicScopeKey>> resolving = topicScopeOf(cloudId, localId);
        const std::optional<topics::SessionTopicScopeKey> scope = co_await std::move(resolving);
        TopicChatContext out;
        if (!scope || topicSourceUid() != uid) co_return out;
        // The scopes of the other sessions the answer goes to, as they stand before the context is read.
        std::vector<topics::SessionTopicScopeKey> otherKeys;
        for (const topics::SessionIds &ids : alsoWrittenTo) {
            QCoro::Task<std::optional<topics::SessionTopicScopeKey>> other = topicScopeOf(ids.cloudId, ids.localId);
            const std::optional<topics::SessionTopicScopeKey> theirs = co_await std::move(other);
            if (topicSourceUid() != uid) co_return TopicChatContext{};
            otherKeys.push_back(theirs.value_or(topics::SessionTopicScopeKey{}));
            out.destinationScopes.push_back(TopicScopeCheck{ids.cloudId, ids.localId, otherKeys.back()});
        }
        // Whether the scopes share a topic is judged by the topic each one resolves to, not by the
        // ids stored on it (one filed before its topic's upload has no cloud topic id yet).
        const auto resolved = [topicController = app_.topics](topics::SessionTopicScopeKey key) {
            TopicController *controller = topicController;
            if (key.isTeam() || !key.hasTopic()) return key;
            const std::optional<Topic> topic =
                controller ? topic_selection::resolveTopic(controller->topics(), std::nullopt, key.topicId, Topic::normalizedId(key.topicCloudId))
                           : std::nullopt;
            key.topicId = topic ? topic->id : std::nullopt;
            key.topicCloudId = topic ? Topic::normalizedId(topic->firestoreId).value_or(QString()) : QString();
            return key;
        };
        std::vector<topics::SessionTopicScopeKey> resolvedOthers;
        for (const topics::SessionTopicScopeKey &k : otherKeys) resolvedOthers.push_back(resolved(k));
        out.allowedSessionIds = chatting_screen::allowedAnswerSessionIds(resolved(*scope), resolvedOthers);
        // The live session's cached text serves an answer kept with the live session alone.
        const bool live = capturedSession && alsoWrittenTo.empty() && live_topic_context::isLiveSession(cloudId, localId);
        QCoro::Task<QString> reading = live ? live_topic_context::read(cloudId, localId, *scope)
                                            : sessionChatTopicContext(app_.notes, cloudId, localId, std::move(question), std::move(alsoWrittenTo));
        out.context = co_await std::move(reading);
        if (topicSourceUid() != uid) co_return TopicChatContext{};
        out.isTopicChat = true;
        out.hasScope = true;
        out.topicId = scope->topicId;
        if (!scope->topicCloudId.isEmpty()) out.topicFirestoreId = scope->topicCloudId;
        out.scope = TopicScopeCheck{cloudId, localId, *scope};
        co_return out;
    }

    QCoro::Task<void> saveConversationHistory(qint64 localId, std::vector<ChatExchange> chat) override {
        ChatItemList list;  // newest first, as the formatter reads it
        for (auto it = chat.rbegin(); it != chat.rend(); ++it) list.push_back(std::make_shared<QuestionAnswerModel>(fromExchange(*it)));
        QPointer<SessionHistoryController> store = app_.store;
        if (!store) throw std::runtime_error("SessionHistoryController not registered");
        QCoro::Task<void> saving = store->saveConversationHistory(localId, formatConversationHistoryForPersistence(list));
        co_await std::move(saving);
    }

    QCoro::Task<void> markSessionAsModernChat(QString firestoreId, std::optional<qint64> localId) override {
        QPointer<SessionHistoryController> store = app_.store;
        if (!store) throw std::runtime_error("SessionHistoryController not registered");
        QCoro::Task<void> marking =
            store->markSessionAsModernChat(firestoreId.isEmpty() ? std::nullopt : std::optional<QString>(firestoreId), localId);
        co_await std::move(marking);
    }

    std::optional<std::pair<QString, qint64>> chatScopeFor(const Json &session, const QString &uid) const override {
        const std::optional<SessionChatScope> scope = SessionChatScope::capture(session, uid);
        if (!scope) return std::nullopt;
        return std::make_pair(scope->userId, scope->sessionLocalId);
    }

    std::optional<CurrentTopic> currentTopic() const override {
        SessionController *session = app_.session;
        if (!session || !session->currentTopicLocalId()) return std::nullopt;
        return CurrentTopic{*session->currentTopicLocalId(), session->currentTopicFirestoreId()};
    }

    bool cloudSyncEnabled() const override { return !app_.cloudSync || app_.cloudSync->isCloudSyncEnabled(); }
    std::optional<Json> lastFinishedSession() const override { return app_.session ? app_.session->lastCompletedSession() : std::nullopt; }
    std::optional<Json> liveCustomSessionTypeSnapshot() const override {
        SessionController *session = app_.session;
        if (!session || !session->currentCustomSessionTypeSnapshot()) return std::nullopt;
        return session->currentCustomSessionTypeSnapshot()->toJsonMap();
    }

private:
    const SessionChatSources app_;
    const PromptTranslationLookup::Source held_ = heldPromptTranslations();
    LiveChatMirror live_;
};

// One question of the details chat: the exchange goes into the list it was asked in (the live
// list, or the viewed session's own), the answer streams into it, and the finished exchange is
// recorded in the local rows and the cloud. The legacy text is the caller's.
QCoro::Task<ChatExchange> AppSessionChatServices::sendMessage(ChatMessageRequest request, std::shared_ptr<ChatListPort> port) {
    QPointer<ConversationHistoryController> chat = app_.liveChat;
    QPointer<MessageService> service = app_.messages;
    if (!service) throw std::runtime_error("MessageService not registered");
    const bool live = port.get() == &live_;
    // The account and the live session the question is asked in; the answer may finish after either moved on.
    const AccountGuard::Ticket account = AccountGuard::instance().capture();
    std::optional<SessionChatScope> scope;
    if (request.chatScope)
        scope = SessionChatScope{request.chatScope->first, request.chatScope->second};
    else if (live)
        scope = SessionChatStore::captureCurrentSession();
    auto item = std::make_shared<QuestionAnswerModel>(request.displayQuestion, QString());
    item->isLoading = true;
    item->requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item->timestamp = Clock::instance().now().toMSecsSinceEpoch();
    item->isStreaming = true;
    const QString id = *item->requestId;

    // History of the prompt: the list the question is asked in, newest first, before the question.
    ChatItemList history;
    if (live && chat) {
        history = chat->conversationHistory();
    } else {
        for (auto it = port->items().rbegin(); it != port->items().rend(); ++it)
            history.push_back(std::make_shared<QuestionAnswerModel>(fromExchange(*it)));
    }
    // Writes the item's state into its list: the live list by its shared item, the viewed
    // session's list by the exchange's id (positions may move meanwhile).
    const auto show = [item, id, live, chat, port] {
        if (live) {
            if (chat) chat->refreshHistory();
            return;
        }
        for (ChatExchange &e : port->items())
            if (e.id == id) e = toExchange(*item);
        port->refresh();
    };
    if (live && chat) {
        // Through the live chat, which also queues the question to the active session's cloud messages.
        chat->addToHistory(item);
    } else {
        for (ChatExchange &e : port->items()) e.followUps.clear();
        port->items().push_back(toExchange(*item));
        port->refresh();
    }
    if (request.onQuestionAppended) {
        try {
            request.onQuestionAppended(toExchange(*item));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("onQuestionAppended callback failed"), e);
        }
    }
    const QString cloudSessionId = live ? QString() : request.sessionFirestoreId.value_or(QString());
    if (!cloudSessionId.isEmpty() && chat) {
        try {
            QCoro::Task<void> syncing = chat->sendUserMessageForSession(*item, cloudSessionId);
            co_await std::move(syncing);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Failed to sync post-session user message"), e);
            item->isLoading = false;
            item->failureState = ChatAnswerFailureState::terminalError;
            item->answer = QString::fromUtf8(e.what());
            item->isStreaming = false;
            show();
            throw;
        }
    }

    if (!service) throw std::runtime_error("MessageService not registered");

    SessionChatInputs inputs;
    inputs.history = std::move(history);
    if (request.customSessionTypeSnapshot) inputs.customSessionTypeSnapshot = CustomSessionTypeSnapshot::fromUnknown(*request.customSessionTypeSnapshot);
    if (request.sessionContextSnapshot) inputs.sessionContextSnapshot = SessionContextSnapshot::fromUnknown(*request.sessionContextSnapshot);
    inputs.topicContextIncluded = request.isTopicChat;
    inputs.prompt = request.question;
    inputs.sessionType = request.sessionType;
    inputs.topicContext = request.topicContext;
    inputs.topicId = request.topicId;
    inputs.topicFirestoreId = request.topicFirestoreId;
    inputs.transcript = request.transcript;
    inputs.calendarContextJson = request.calendarContextJson;
    inputs.referenceSessionId = request.referenceSessionId;
    inputs.referencedSuggestion = request.referencedSuggestion;
    inputs.sessionNotesJson = request.sessionNotesJson;
    inputs.isSendCurrent = request.isSendCurrent;
    // A question asked with its topic's material goes out only while the session's topic scope holds.
    // The scope is the one the context was read under, so a session filed under another topic since
    // then does not take the earlier topic's material along.
    if (request.hasTopicScope) {
        TopicScopeCheck check;
        if (request.topicScope) {
            check = *request.topicScope;
        } else {
            check.sessionCloudId = request.sessionFirestoreId ? request.sessionFirestoreId : request.referenceSessionId;
            check.sessionLocalId = request.chatScope ? std::optional<qint64>(request.chatScope->second) : std::nullopt;
            QCoro::Task<std::optional<topics::SessionTopicScopeKey>> resolving = topicScopeOf(check.sessionCloudId, check.sessionLocalId);
            const std::optional<topics::SessionTopicScopeKey> scope = co_await std::move(resolving);
            check.key = scope.value_or(topics::SessionTopicScopeKey{});
            if (!service) throw std::runtime_error("MessageService not registered");
        }
        inputs.sessionTopicScopes.push_back([check] { return topicScopeStillIs(check.sessionCloudId, check.sessionLocalId, check.key); });
        // And while those of the other sessions it is stored with hold.
        for (const TopicScopeCheck &other : request.destinationScopes)
            inputs.sessionTopicScopes.push_back([other] { return topicScopeStillIs(other.sessionCloudId, other.sessionLocalId, other.key); });
    }

    auto completed = std::make_shared<bool>(false);
    SessionChatCallbacks callbacks;
    callbacks.onPartial = [item, show](const QString &text) {
        item->answer = text;
        item->failureState.reset();
        show();
    };
    callbacks.onFollowUps = [item, show](const QStringList &followUps) {
        item->followUps = followUps;
        show();
    };
    callbacks.onCancelled = [item, show] {
        item->isLoading = false;
        item->retryState.reset();
        item->failureState = ChatAnswerFailureState::cancelled;
        item->isStreaming = false;
        show();
    };
    callbacks.onError = [item, show](const QString &message, bool isPartial, std::optional<int> attempt, std::optional<int> maximum) {
        if (attempt) {
            item->isLoading = true;
            item->retryState = RetryState{*attempt, maximum.value_or(5), isPartial};
            item->failureState.reset();
            if (!isPartial) item->answer = message;
        } else {
            item->isLoading = false;
            item->retryState.reset();
            item->failureState = isPartial ? ChatAnswerFailureState::terminalPartial : ChatAnswerFailureState::terminalError;
            if (!isPartial) item->answer = message;
            item->isStreaming = false;
        }
        show();
    };
    callbacks.onComplete = [item, show, completed] {
        item->isLoading = false;
        item->retryState.reset();
        item->failureState.reset();
        *completed = true;
        show();
    };
    QCoro::Task<void> sending = service->sendMessage(std::move(inputs), std::move(callbacks));
    co_await std::move(sending);
    if (*completed) {
        fireAndForget(runRecordExchange(scope, *item), QStringLiteral("Failed to record the chat exchange"));
        // The cloud writes go under the account and session signed in now: after a switch, or once a
        // newer live session replaced the list, the answer stays local.
        const bool stillInLiveList = !live || (chat && std::find(chat->conversationHistory().begin(),
                                                                  chat->conversationHistory().end(), item) != chat->conversationHistory().end());
        if (!account.stillCurrent() || !stillInLiveList) {
            logger().i(QStringLiteral("Skipping cloud sync of a chat answer: the account or live session changed"));
        } else if (chat) {
            try {
                if (!cloudSessionId.isEmpty()) {
                    QCoro::Task<void> syncing = chat->sendCompletedMessageForSession(*item, cloudSessionId);
                    co_await std::move(syncing);
                } else {
                    // An answer built with a topic's history reaches only the sessions it may.
                    QCoro::Task<void> syncing = chat->sendCompletedLLMResponse(*item, request.allowedSessionIds);
                    co_await std::move(syncing);
                }
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("Failed to sync completed chat message"), e);
            }
        }
        item->isStreaming = false;
        show();
    }
    co_return toExchange(*item);
}

}  // namespace

namespace {

// The services start-up named for the details chats; none until it did.
std::shared_ptr<const SessionChatSources> &installedSessionChatSources() {
    static std::shared_ptr<const SessionChatSources> sources = std::make_shared<SessionChatSources>();
    return sources;
}

}  // namespace

void installSessionChatSources(std::shared_ptr<const SessionChatSources> sources) {
    if (!sources) throw std::invalid_argument("the details chat needs the App's services");
    installedSessionChatSources() = std::move(sources);
}

SessionChatSources appSessionChatSources() { return *installedSessionChatSources(); }

SessionChatServices *createSessionChatServices(QObject *parent, SessionChatSources sources) {
    return new AppSessionChatServices(parent, std::move(sources));
}

SessionChatServices *createSessionChatServices(QObject *parent) { return createSessionChatServices(parent, appSessionChatSources()); }

}  // namespace session_chat_wiring
