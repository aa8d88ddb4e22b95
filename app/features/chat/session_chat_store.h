#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>

struct QuestionAnswerModel;

namespace SQLite {
class Database;
}

// The (user id, local session id) pair that binds every local chat read and write.
struct SessionChatScope {
    QString userId;
    qint64 sessionLocalId = 0;
    bool operator==(const SessionChatScope &) const = default;

    // The scope of a session row the user owns: present map, non-empty uid equal to the map's
    // "user_id", an integer "id" and no "share_meta" (a session shared with the user is never written).
    static std::optional<SessionChatScope> capture(const nlohmann::ordered_json &sessionMap, const QString &userId);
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

    // The stable row order: order value, timestamp (absent as 0), request id (absent as empty), role
    // (user, assistant, system, other), row id. Negative, zero or positive.
    static int compare(const SessionChatRow &a, const SessionChatRow &b);
    static bool lessThan(const SessionChatRow &a, const SessionChatRow &b) { return compare(a, b) < 0; }
};

// What capturing the live session's scope reads: whether the active-session controller and the
// session history store are registered, the remote flag, the store's current session and the
// signed-in uid.
struct LiveChatSessionState {
    bool servicesRegistered = false;
    bool isRemoteSession = false;
    nlohmann::ordered_json currentSession;  // null when there is none
    QString signedInUid;
};

class SessionChatStore;

// A running watch of one scope's rows: the first list on start, then one list per change of the
// scope, read one after another. Destroying it stops it.
class SessionChatWatch : public QObject {
    Q_OBJECT
public:
    ~SessionChatWatch() override;
    // Emits the first list, then follows the changes.
    void start();

signals:
    void listed(const std::vector<SessionChatRow> &rows);

private:
    friend class SessionChatStore;
    SessionChatWatch(SessionChatStore *store, SessionChatScope scope);
    void requestRead();
    QCoro::Task<void> drain();

    SessionChatStore *store_;
    SessionChatScope scope_;
    int pendingReads_ = 0;
    bool reading_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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

    // Where the live session's state is read; the App installs it at start-up. It may throw.
    using LiveSessionSource = std::function<LiveChatSessionState()>;
    static void setLiveSessionSource(LiveSessionSource source);
    // The scope of the session live on this device; none when it runs on another device, when the
    // services are missing or on any error (logged).
    static std::optional<SessionChatScope> captureCurrentSession();

    // Stores a finished exchange as its question and answer rows; a welcome message, a loading,
    // retried or failed answer, a system message, or a blank question, answer or request id writes
    // nothing. Failures are logged and swallowed.
    QCoro::Task<void> recordExchange(std::optional<SessionChatScope> scope, QuestionAnswerModel exchange);
    // Stores a system message (also an automatic suggestion whose reveal has started, with its full
    // text) as one row. Failures are logged and swallowed.
    QCoro::Task<void> recordSystemMessage(std::optional<SessionChatScope> scope, QuestionAnswerModel message);

    // The scope's rows in the stable row order; an empty list (and a warning) on any failure.
    QCoro::Task<std::vector<SessionChatRow>> list(SessionChatScope scope);
    // The scope's rows in SQL order for copying; failures reach the caller.
    QCoro::Task<std::vector<SessionChatRow>> listForCopyOrThrow(SessionChatScope scope);
    // Watches the scope's rows; the caller connects to `listed` and then calls start().
    std::unique_ptr<SessionChatWatch> watch(SessionChatScope scope);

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
    friend class SessionChatWatch;
    QCoro::Task<void> recordRows(SessionChatScope scope, std::vector<nlohmann::ordered_json> rows, QString requestId);
    static std::vector<SessionChatRow> readRows(SQLite::Database &db, const SessionChatScope &scope, bool sqlOrder);

    DatabaseSource database_;
    NowMs now_;
};
