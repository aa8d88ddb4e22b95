#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace SQLite {
class Database;
}

// The (user id, local session id) pair that binds every local chat read and write.
struct SessionChatScope {
    QString userId;
    qint64 sessionLocalId = 0;
    bool operator==(const SessionChatScope &) const = default;
};

// One local chat row, without its scope.
struct SessionChatRow {
    QString id;
    QString role;  // "user", "assistant" or "system"
    QString text;
    qint64 orderValue = 0;
    std::optional<qint64> timestampMs;
    std::optional<QString> requestId;
    std::optional<QString> metadataJson;
    bool operator==(const SessionChatRow &) const = default;

    // One cloud chat message as the cloud reader hands it over: its data with "id" (the document id)
    // and "timestamp" already in milliseconds since the epoch (absent when unknown). Never fails.
    static SessionChatRow fromCloudDocument(const nlohmann::ordered_json &document);
    // The row under its column names: the form insertRows takes.
    nlohmann::ordered_json toJson() const;
};

// A write or delete of local chat rows; no local id when all of a user's rows went.
struct SessionChatChange {
    std::optional<qint64> sessionLocalId;
    QString userId;
};

// The local chat rows of sessions (`session_chat_messages`) and the marks of sessions whose cloud chat
// was copied in completely (`session_chat_cloud_sweep`), in the session history store's database.
class SessionChatStore : public QObject {
    Q_OBJECT
public:
    // The open database handle, awaited at every use; throws when there is none.
    using DatabaseSource = std::function<QCoro::Task<SQLite::Database *>()>;
    // The current time in whole milliseconds since the epoch.
    using NowMs = std::function<qint64()>;
    // Whether the caller's context still holds; writes stop as soon as it answers no.
    using StillCurrent = std::function<bool()>;

    // `now` empty: the App clock.
    explicit SessionChatStore(DatabaseSource database, NowMs now = {}, QObject *parent = nullptr);

    // The shared store of the readers, the live chat and the delete paths.
    static SessionChatStore &instance();
    // The database of the shared store (the App gives the session history store's handle).
    void setDatabaseSource(DatabaseSource database) { database_ = std::move(database); }

    // Creates both tables and the scope index when missing; may run more than once.
    static void createTables(SQLite::Database &database);

    // Copies cloud chat messages into rows; with `completeServerRead` also marks the session swept.
    // Nothing is written once `stillCurrent` answers no. Errors reach the caller.
    QCoro::Task<void> ingestCloud(SessionChatScope scope, std::vector<nlohmann::ordered_json> documents,
                                  bool completeServerRead = false, StillCurrent stillCurrent = {});
    // Upserts rows (toJson maps) inside the caller's open transaction: only while the scope's session
    // row exists; an existing row takes the new text only when it is at least as long (trimmed) and
    // a timestamp only when it has none. Throws std::invalid_argument for a malformed row map.
    static void insertRows(SQLite::Database &transaction, const SessionChatScope &scope,
                           const std::vector<nlohmann::ordered_json> &rows, const StillCurrent &stillCurrent = {});
    // Deletes the session's (or the user's) rows and sweep marks inside the caller's open
    // transaction, then announces the change. Errors reach the caller.
    void deleteSession(SQLite::Database &transaction, const SessionChatScope &scope);
    void deleteUser(SQLite::Database &transaction, const QString &userId);

signals:
    void changed(const SessionChatChange &change);

private:
    DatabaseSource database_;
    NowMs now_;
};
