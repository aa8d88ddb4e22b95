#pragma once

// The one builder and sender of session chat requests: the session type's system prompt, the
// context blocks, the transcript, the earlier exchanges and the task, sent as three messages to the
// language model; the streamed answer, follow-ups and the one final outcome go back to the caller.
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
#include "features/assistant/ports.h"
#include "features/attachments/ports.h"
#include "features/chat/conversation_history_controller.h"
#include "features/chat/ports.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The legacy conversation text of a chat list (newest first): "Q: …\nA: …" blocks, oldest first.
QString formatConversationHistoryForPersistence(const ChatItemList &chatNewestFirst);

// A question about one session, with what its caller resolved.
struct SessionChatInputs {
    ChatItemList history;  // the session's chat, newest first
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
    bool topicContextIncluded = false;
    QString prompt;  // the text of the task (a quick prompt's long text)
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    std::optional<QString> sessionType;
    QString topicContext;
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    QString transcript;
    std::optional<QString> calendarContextJson;
    std::optional<QString> referenceSessionId;
    std::optional<QString> referencedSuggestion;
    std::optional<QString> sessionNotesJson;
    // Checks of the topic scopes the caller resolved: each answers whether its scope still holds.
    std::vector<std::function<QCoro::Task<bool>()>> sessionTopicScopes;
    std::optional<QString> topicFileParentId;
    // Whether the send is still wanted (same user, screen still there); asked just before sending.
    std::function<bool()> isSendCurrent;
};

// What one request reports; exactly one of onCancelled, onComplete or a final onError ends it.
struct SessionChatCallbacks {
    std::function<void()> onCancelled;
    std::function<void()> onComplete;
    // A retry notice carries its attempt (and the maximum); a final error carries neither.
    std::function<void(const QString &message, bool isPartial, std::optional<int> retryAttempt, std::optional<int> maxRetries)> onError;
    std::function<void(const QStringList &)> onFollowUps;
    // The whole answer so far.
    std::function<void(const QString &)> onPartial;
};

// What the session chat sender reads and calls elsewhere: the language model, the live session,
// the user, the context blocks of the prompt (an empty block is left out) and the session's legacy
// conversation text. The App's is made by the shell; tests script their own.
class ChatSenderSources {
public:
    virtual ~ChatSenderSources() = default;

    // ---- the language model
    // Sends one request; throws when there is no model to send to.
    virtual QCoro::Task<void> sendToModel(std::vector<Message> messages, ChatCallbacks callbacks) = 0;
    // The AI route ("portkey", "pcc", "local", …).
    virtual QString llmRoute() = 0;

    // ---- the live session
    // The live session's type, else the dashboard's, else "business_meetings".
    virtual QString effectiveSessionType() = 0;
    virtual std::optional<CustomSessionTypeSnapshot> liveCustomSessionTypeSnapshot() = 0;
    // The names of the user's custom session types; may throw.
    virtual QStringList customSessionTypeNames() = 0;
    virtual bool isSessionActive() = 0;
    virtual bool isSessionPaused() = 0;
    // The stored transcript of the history store's current session.
    virtual QString pausedSessionTranscript() = 0;

    // ---- the user
    virtual QString userDisplayName() = 0;
    // The user's language code.
    virtual QCoro::Task<QString> userLanguage() = 0;
    // The transcript's language name; none when the speech provider detects it.
    virtual QCoro::Task<std::optional<QString>> transcriptLanguageName() = 0;

    // ---- the context blocks
    virtual QString vocabularyBlock() = 0;
    // The session's notes as a tagged block for a chat question.
    virtual QCoro::Task<QString> notesBlock(QString notesJson) = 0;
    // The reference-documents block of the session's files (the session, its saved context, its
    // topic) for the question; purpose "topic_chat" when the caller named the topic's files, else
    // "chat" (the session's own topic is then looked up).
    virtual QCoro::Task<QString> referenceDocumentsBlock(QString sessionId, std::optional<QString> contextId,
                                                         std::optional<QString> topicParentId, QString purpose, QString question) = 0;
    // The organisation's company context for the question: its text joins the user context, its
    // passages follow the files' passages. Not asked while a topic's context is included.
    virtual QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> companyContext(QString question) = 0;
    // The calendar segment of stored context JSON, or of the live session when none is given.
    virtual QString calendarSegment(std::optional<QString> calendarJson) = 0;
    virtual QString dateBlock() = 0;
    // The text shown for a request over the size limit.
    virtual QString tooLargeText() = 0;

    // ---- the legacy conversation text of local session `localId`
    virtual QCoro::Task<void> saveConversationText(qint64 localId, QString text) = 0;
    virtual QCoro::Task<void> appendConversationText(qint64 localId, QString text) = 0;
};

class MessageService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTokens = 4096;

    // Throws std::invalid_argument without sources.
    explicit MessageService(std::shared_ptr<ChatSenderSources> sources, QObject *parent = nullptr);

    // The system prompt of a session type (none or empty: the effective type) and snapshot.
    QString systemPromptForSnapshot(const std::optional<CustomSessionTypeSnapshot> &snapshot,
                                    const std::optional<QString> &sessionType = std::nullopt) const;
    QString systemPrompt() const;

    // The three messages of a request.
    QCoro::Task<std::vector<Message>> constructMessages(SessionChatInputs inputs);

    // Sends one question; completes when it settled. Never fails.
    QCoro::Task<void> sendMessage(SessionChatInputs inputs, SessionChatCallbacks callbacks);

    // Requests in flight (each keyed by its own id).
    std::size_t inFlightCount() const { return inFlight_.size(); }

    // The legacy conversation text of local session `localId`: the whole list, or one exchange
    // appended. Failures are logged and swallowed.
    QCoro::Task<void> saveConversationHistory(qint64 localId, ChatItemList chatNewestFirst);
    QCoro::Task<void> appendConversationEntry(qint64 localId, QuestionAnswerModel exchange);

private:
    struct RequestState {
        bool terminal = false;
    };

    std::shared_ptr<ChatSenderSources> sources_;
    std::map<QString, std::shared_ptr<RequestState>> inFlight_;
};
