#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}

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

// Until the chat history is built: no session has a chat.
class NoChatHistory final : public ChatHistorySource {
public:
    QCoro::Task<std::optional<QString>> historyAsQaString(QString, std::optional<qint64>, bool) override { co_return std::nullopt; }
    QString stripSystemMessages(const QString &qa) const override { return qa; }
};

}  // namespace session_chat
