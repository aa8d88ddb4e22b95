#pragma once

#include "features/chat/question_answer_model.h"
#include "features/chat/topic_chat_item.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <firebase/value.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}
class ChatHistoryRepository;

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
