#pragma once

// What the details overlay's chat needs of the chat subsystem, as one narrow port: the stored chat
// history of a session as a stream, the live chat of this device, the sending of one question into
// a chat list, the legacy conversation text and the modern-chat mark of a session row, the topic
// context of a question, and what the quick prompts read of the prompt services. The App's is made
// by shell/session_chat_wiring.cpp; tests give a scripted twin.
#include "core/models/custom_prompt.h"
#include "core/models/meeting_type.h"
#include "core/models/prompt_translation.h"
#include "core/models/quick_prompt_option.h"
#include "features/topics/ports.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"
#include <qcoro/qcorotask.h>

// One exchange of a session's chat: a question and its answer (an automatic suggestion has only an
// answer and is a system message).
struct ChatExchange {
    QString question;
    QString answer;
    std::optional<QString> id;
    bool failed = false;
    bool retrying = false;
    int retryAttempt = 0;  // while retrying: the attempt and the most attempts
    int maxRetries = 0;
    bool loading = false;
    bool streaming = false;
    bool isWelcomeMessage = false;
    bool isSystemMessage = false;
    QStringList followUps;
    std::optional<qint64> order;
    std::optional<qint64> timestampMs;
    bool operator==(const ChatExchange &) const = default;
};

// A chat list a question is sent into; the sending service appends and updates exchanges through it.
class ChatListPort {
public:
    virtual ~ChatListPort() = default;
    virtual std::vector<ChatExchange> &items() = 0;
    // Tells the list's observers that `items()` changed.
    virtual void refresh() = 0;
};

// The topic scope a topic context was read under: the session it was resolved for and its key then.
struct TopicScopeCheck {
    std::optional<QString> sessionCloudId;
    std::optional<qint64> sessionLocalId;
    topics::SessionTopicScopeKey key;
};

// The topic context of one question.
struct TopicChatContext {
    QString context;
    bool isTopicChat = false;
    bool hasScope = false;                   // a topic scope was resolved
    std::optional<qint64> topicId;           // the scope's topic, local id
    std::optional<QString> topicFirestoreId; // the scope's topic, cloud id
    std::optional<TopicScopeCheck> scope;    // the scope the context was read under
    // The scopes of the other sessions the answer is written to, as they were read then.
    std::vector<TopicScopeCheck> destinationScopes;
    // The sessions an answer with the topic's history may be synced to (chatting_screen::
    // allowedAnswerSessionIds over these scopes); none: any.
    std::optional<QStringList> allowedSessionIds;
};

// The topic the live session is filed under, when it is an own topic.
struct CurrentTopic {
    qint64 id = 0;
    std::optional<QString> firestoreId;
};

// Which session row an exchange's legacy conversation text belongs to, read after the answer.
struct ConversationPersistenceRequest {
    using Json = nlohmann::ordered_json;
    bool isSessionActive = false;
    bool isSessionPaused = false;
    bool isFollowingRemote = false;
    bool chatItemsAreLive = false;  // the live chat list, else the overlay's own list
    std::optional<Json> currentSession;
    SessionList sessions;
    std::optional<Json> lastFinishedSession;
    QString followedSessionId;
    std::optional<QString> activeSessionId;
    std::optional<qint64> localSessionId;
    std::optional<Json> viewedSession;
    bool isSharedNotOwned = false;
    bool persistLegacyConversation = false;
    bool appendConversationEntry = false;
};

// One question as the sending service takes it.
struct ChatMessageRequest {
    using Json = nlohmann::ordered_json;
    QString question;         // what the model answers
    QString displayQuestion;  // what the chat shows
    QString transcript;
    bool isTopicChat = false;
    QString topicContext;
    bool hasTopicScope = false;
    std::optional<TopicScopeCheck> topicScope;  // the scope the topic context was read under
    std::vector<TopicScopeCheck> destinationScopes;  // and those of the other sessions it is written to
    ConversationPersistenceRequest persistenceRequest;
    std::optional<QString> sessionFirestoreId;
    std::optional<std::pair<QString, qint64>> chatScope;  // (user id, local session id)
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    // The chat page: the sessions the completed answer may be synced to; the account's active
    // session outside it gets no cloud copy. None: no such bound.
    std::optional<QStringList> allowedSessionIds;
    std::optional<QString> sessionType;
    std::optional<Json> customSessionTypeSnapshot;
    std::optional<Json> sessionContextSnapshot;
    std::optional<QString> sessionNotesJson;
    std::optional<QString> calendarContextJson;
    std::optional<QString> referencedSuggestion;
    std::optional<QString> referenceSessionId;
    std::function<bool()> isSendCurrent;
    std::function<void(const ChatExchange &)> onQuestionAppended;
};

class SessionChatServices : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using QObject::QObject;

    // The session's whole chat, delivered again on every change (an empty list when the session
    // cannot be loaded); `onError` for a stream error. The returned function ends the watch.
    virtual std::function<void()> watchHistory(QString firestoreId, std::optional<qint64> localId,
                                               std::function<void(std::vector<ChatExchange>)> onList,
                                               std::function<void(QString)> onError) = 0;
    // The live chat of this device's session.
    virtual ChatListPort &liveChat() = 0;
    // Creates the exchange in `port`'s list, asks the model and records the answer; completes when
    // the answer completed, failed or was cancelled; throws when the question could not be sent.
    // The task keeps `port`, which stays usable after the chat that gave it has gone.
    virtual QCoro::Task<ChatExchange> sendMessage(ChatMessageRequest request, std::shared_ptr<ChatListPort> port) = 0;
    // The topic context of `question` for the session; `capturedSession` only for the live chat.
    // `alsoWrittenTo`: the other sessions the answer will be stored with (the chat page's live
    // session beside the session it asks about), whose topic scopes then bound the context too.
    virtual QCoro::Task<TopicChatContext> resolveTopicContext(QString firestoreId, QString uid, Json sessionId,
                                                              std::optional<Json> capturedSession, QString question,
                                                              std::vector<topics::SessionIds> alsoWrittenTo) = 0;
    // Stores the chat's legacy conversation text as the `conversations` of local row `localId`; throws on failure.
    virtual QCoro::Task<void> saveConversationHistory(qint64 localId, std::vector<ChatExchange> chat) = 0;
    // Marks the session row and the maps in memory as carrying the modern chat.
    virtual QCoro::Task<void> markSessionAsModernChat(QString firestoreId, std::optional<qint64> localId) = 0;
    // The local chat scope (user id, local session id) of a session map for `uid`: none for a
    // session of someone else, a shared one or one without a local integer id.
    virtual std::optional<std::pair<QString, qint64>> chatScopeFor(const Json &, const QString &) const { return std::nullopt; }
    // The live session's own topic; none without a live session, for no topic or a team topic.
    virtual std::optional<CurrentTopic> currentTopic() const { return std::nullopt; }
    // Cloud sync is on (true without a sync controller).
    virtual bool cloudSyncEnabled() const { return true; }
    // The session controller's map of the session that finished last.
    virtual std::optional<Json> lastFinishedSession() const { return std::nullopt; }
    // The live session's custom type snapshot (JSON map form).
    virtual std::optional<Json> liveCustomSessionTypeSnapshot() const { return std::nullopt; }

    // What the quick prompts read: the dashboard's session types and its current one, the user's
    // custom prompts (none without the controller), the usage counts (none without the service),
    // the prompts hidden for a type, and the counting of one use.
    virtual QList<MeetingType> meetingTypes() const { return {}; }
    virtual MeetingType currentMeetingType() const { return {}; }
    virtual std::optional<std::vector<CustomPrompt>> customPrompts() const { return std::nullopt; }
    virtual const PromptUsageLookup *promptUsage() const { return nullptr; }
    virtual QSet<QString> hiddenPromptsFor(const QString &) const { return {}; }
    virtual void recordUsage(QString, QString) { }
    // The interface language, and the cached translations of a type's prompts and goals in it
    // (none requested here; none when not cached).
    virtual QString interfaceLanguage() const { return QStringLiteral("en"); }
    virtual std::optional<QList<PromptTranslation>> promptTranslations(const QString &, const QString &) const { return std::nullopt; }
    virtual std::optional<QList<GoalTranslation>> goalTranslations(const QString &, const QString &) const { return std::nullopt; }

signals:
    // The live chat's list changed.
    void liveChatChanged();
    void promptsChanged();
};
