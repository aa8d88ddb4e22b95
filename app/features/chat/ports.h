#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <firebase/value.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}
class ChatHistoryRepository;

// An answer being retried: which attempt, of how many, and whether the failed one had produced text.
struct RetryState {
    int retryAttempt = 0;
    int maxRetries = 5;
    bool isPartial = false;
    bool operator==(const RetryState &) const = default;
};

// How an answer ended without success.
enum class ChatAnswerFailureState {
    cancelled,        // the user stopped the answer
    terminalError,    // the answer failed and its text became the error text
    terminalPartial,  // the answer failed after producing text, which stays
};

// One chat exchange (a question and its answer) or one system message, as every chat view, prompt
// builder, store and copier uses it.
struct QuestionAnswerModel {
    QuestionAnswerModel() = default;
    QuestionAnswerModel(std::optional<QString> question, QString answer) : question(std::move(question)), answer(std::move(answer)) { }

    std::optional<QString> question;  // none for system messages and answers without a question
    QString answer;                   // grows while an answer streams in
    std::optional<bool> isLoading;
    std::optional<QString> smartCompose;
    std::optional<QString> requestId;  // one UUID v4 per exchange, shared by its question and answer
    std::optional<RetryState> retryState;
    std::optional<ChatAnswerFailureState> failureState;
    QStringList followUps;
    std::optional<QString> shortMessage;
    std::optional<qint64> timestamp;  // milliseconds since the epoch
    std::optional<qint64> order;
    bool isWelcomeMessage = false;
    bool isSystemMessage = false;
    bool isStreaming = false;
    std::optional<QString> deviceId;
    std::optional<QString> revealedText;  // the part of a system message shown so far
    // Set only on a residue: a piece of legacy chat text that could not be parsed, kept byte for
    // byte (the answer holds the same text; the question is absent and the system flag set).
    std::optional<QString> rawResidue;

    bool loading() const { return isLoading.value_or(false); }
    bool operator==(const QuestionAnswerModel &) const = default;
};

// One line of a topic's chat: a question of the user or an answer, as it lives in memory, as a row
// of the local table `topic_chat_items` and as a cloud document
// `users/{uid}/topics/{topicFirestoreId}/chat_items/{id}`; and the merge of a topic's local and
// cloud items into the list the topic chat shows.
enum class ChatItemSender { user, ai };
enum class ChatItemSource { local, firestore };

// "ChatItemSender.user" and so on, both ways; text that names no value reads as the first one.
QString chatItemSenderText(ChatItemSender sender);
ChatItemSender chatItemSenderFromText(std::string_view text);
QString chatItemSourceText(ChatItemSource source);
ChatItemSource chatItemSourceFromText(std::string_view text);

struct TopicChatItem {
    using Json = nlohmann::ordered_json;

    QString id;  // a UUID v4, also the cloud document's id; empty until saved
    std::optional<qint64> localDbId;
    std::optional<QString> firestoreDbId;
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    ChatItemSender sender = ChatItemSender::user;
    QString message;
    QDateTime timestamp;  // local time
    ChatItemSource source = ChatItemSource::local;
    bool isSent = true;
    bool isLoading = false;
    std::optional<Json> metadata;  // an object; "bg": "uploadable" lets an answer go to the cloud

    // The metadata maps "bg" to "uploadable".
    bool isUploadable() const;

    // The local row's columns (`local_db_id` null lets the database choose).
    Json toMap() const;
    // A local row; throws std::invalid_argument naming the first missing or mistyped required
    // column (`id`, `message`, `timestamp`). Unknown sender or source texts read as user and local,
    // `is_sent` is true only for 1 (or null), a `metadata` text that is not a JSON object reads as none.
    static TopicChatItem fromMap(const Json &row);
    // The cloud document's fields (no id fields; `topic_id` left out when absent).
    firebase::Map toFirestore() const;
    // A cloud document: always of source firestore; throws std::invalid_argument when `message`
    // (text) or `timestamp` (a cloud timestamp) is missing or mistyped.
    static TopicChatItem fromFirestore(const QString &documentId, const firebase::Map &data);

    bool operator==(const TopicChatItem &) const = default;
};

// Local items, then cloud items by id (a cloud item wins over the local one with its id; items
// without an id are dropped), newest first.
std::vector<TopicChatItem> mergeTopicChatHistoryItems(const std::vector<TopicChatItem> &cloudItems,
                                                      const std::vector<TopicChatItem> &localItems);

// The chat history of a session cannot be established completely.
class ChatHistoryUnavailableException : public std::runtime_error {
public:
    ChatHistoryUnavailableException(QString cloudId, QString reason)
        : std::runtime_error(("Chat history unavailable for " + cloudId + ": " + reason).toStdString()),
          cloudId(std::move(cloudId)), reason(std::move(reason)) { }
    QString cloudId;
    QString reason;
};

// What the upload of an earlier session copies of its chat: one chat message as it goes to the
// session's cloud messages.
struct PromotedChatMessage {
    firebase::Map data;             // text, isUser, timestamp, order, metadata
    int exchangeIndex = -1;         // index into the history, -1 for an unmatched row
    QString id;                     // document id
    bool isResidue = false;         // a message of an exchange that has no local rows
    std::optional<QString> rowId;   // the local row id, none for residue
};

// A session's chat as its copy needs it: the exchanges and the local chat rows.
struct ChatCopyHistory {
    std::vector<QuestionAnswerModel> history;
    std::vector<nlohmann::ordered_json> rows;
};

// What the session history store needs of the session chat: its rows in the sessions database and
// the sweep that uploads them. The history store includes this instead of the chat's own headers.
namespace session_chat {

void createTables(SQLite::Database &database);
// Inside the caller's transaction: the chat rows of one local session, or of every session of a user.
void deleteSessionRows(SQLite::Database &transaction, const QString &userId, qint64 sessionLocalId);
void deleteUserRows(SQLite::Database &transaction, const QString &userId);

QCoro::Task<void> startSweep();
void pauseSweep();
void cancelSweep();

// A session's chat as prompts read it.
class ChatHistorySource {
public:
    virtual ~ChatHistorySource() = default;
    // The session's chat as "Q: "/"A: " pairs separated by blank lines (system messages left out
    // when asked), or none when there is none. May throw.
    virtual QCoro::Task<std::optional<QString>> historyAsQaString(QString cloudId, std::optional<qint64> localId,
                                                                  bool includeSystemMessages) = 0;
    // The same text without the pairs of system messages.
    virtual QString stripSystemMessages(const QString &qa) const = 0;
};

// No session has a chat: the default where no reader is given.
class NoChatHistory final : public ChatHistorySource {
public:
    QCoro::Task<std::optional<QString>> historyAsQaString(QString, std::optional<qint64>, bool) override { co_return std::nullopt; }
    QString stripSystemMessages(const QString &qa) const override { return qa; }
};

// ---- the chat copy of a merge of two sessions

// One exchange of a source session's chat, as a merge copies it.
struct CopiedExchange {
    std::optional<QString> question;
    QString answer;
    std::optional<qint64> timestampMs;
    bool isSystemMessage = false;
    bool operator==(const CopiedExchange &) const = default;
};

// One message of the merged session's chat.
struct MergedChatMessage {
    QString id;         // "mrg-{source}-{index}-q" or "-a"
    QString text;
    bool isUser = false;
    bool isSystemMessage = false;
    qint64 timeMs = 0;
    qint64 order = 0;
    QString requestId;  // "mrg-{source}-{index}"

    // {text, isUser, timestamp, order, metadata}: the cloud message document.
    firebase::Map toFirestoreMap() const;
    // The local chat row under its column names.
    nlohmann::ordered_json toLocalRow() const;
};

// The messages of both chats, the first source's exchanges first: a user message for a question
// and an assistant message for an answer (blank ones left out), times strictly increasing.
std::vector<MergedChatMessage> buildMergedChatMessages(const std::vector<CopiedExchange> &first,
                                                       const std::vector<CopiedExchange> &second);
// "Q: …\nA: …" for every exchange with a question or an answer, separated by blank lines.
QString mergedChatAsQaString(const std::vector<CopiedExchange> &first, const std::vector<CopiedExchange> &second);

// Reads a source session's chat for copying; throws ChatHistoryUnavailableException when it cannot
// be read completely.
class MergeChatCopySource {
public:
    virtual ~MergeChatCopySource() = default;
    virtual QCoro::Task<std::vector<CopiedExchange>> loadCopyHistoryOrThrow(nlohmann::ordered_json session) = 0;
};

// The App's copy source: the whole chat of a session, read by the chat history reader.
std::shared_ptr<MergeChatCopySource> appMergeChatCopySource(std::shared_ptr<ChatHistoryRepository> repository);
// The App's chat of a session for prompts, read by the same reader.
std::shared_ptr<ChatHistorySource> appChatHistorySource(std::shared_ptr<ChatHistoryRepository> repository);

// Writes the messages as the chat rows of a new local session inside the caller's open
// transaction; throws on failure.
void insertMergedChatRows(SQLite::Database &transaction, const QString &userId, qint64 sessionLocalId,
                          const std::vector<MergedChatMessage> &messages);

}  // namespace session_chat
