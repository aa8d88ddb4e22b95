#pragma once

// The session being recorded, as the session history store holds it in memory, with the writes
// that go with it: its row's insert, its changing fields, the conversation text of a session and
// the note that Whisper speaker labels are unavailable for it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/history/session_record_ports.h"
#include "runtime/account_guard.h"

namespace SQLite {
class Database;
}
class SessionHistoryAccount;
class SessionHistoryNeighbours;

class CurrentSessionRecord : public QObject {
    Q_OBJECT
public:
    using Session = nlohmann::ordered_json;
    using ListMutation = std::function<QCoro::Task<void>(SessionList &list, AccountGuard::Ticket ticket)>;

    // The history store around the record: its database, the in-memory list and the selected
    // session, which follow the rows this record writes.
    class Store {
    public:
        virtual ~Store() = default;
        // The open handle; throws std::logic_error before the first successful open.
        virtual SQLite::Database &database() = 0;
        // Waits for the database as the store does (bounded); returns either way.
        virtual QCoro::Task<void> waitForDatabaseReady() = 0;
        // Runs `job` after every earlier database mutation, never inside this call.
        virtual QCoro::Task<void> serializeDatabaseMutation(std::function<QCoro::Task<void>()> job) = 0;
        // Queues a change of the in-memory list behind every earlier one.
        virtual QCoro::Task<void> mutateSessions(ListMutation mutation, QString producer) = 0;
        // The position of the session with this local id in `list`; -1 when it is not there.
        virtual int listIndexOf(const SessionList &list, qint64 localId) const = 0;
        // The session a screen shows, edited in place without a signal of its own.
        virtual std::optional<Session> &selectedSession() = 0;
        // A new row was inserted for `uid`: the cloud session count is refreshed, not awaited.
        virtual void refreshSessionCount(const QString &uid) = 0;
    };

    // Null collaborators are refused (std::invalid_argument).
    CurrentSessionRecord(std::shared_ptr<Store> store, std::shared_ptr<SessionHistoryAccount> account,
                         std::shared_ptr<SessionHistoryNeighbours> neighbours, QObject *parent = nullptr);

    // Whether the held session is the one an edit names.
    using Match = std::function<bool(const Session &session)>;

    const std::optional<Session> &session() const { return session_; }
    // Replaces the whole session (the live session controller may).
    void set(std::optional<Session> session);
    // Drops the held session without a signal (a sign-out clears the whole store and signals for it).
    void forget() { session_.reset(); }
    // Merges `fields` into the held session when `matches` holds for it and signals the change;
    // reports whether it did.
    bool merge(const Match &matches, const Session &fields);
    // The same without a signal: the writes that take this path signal the list's change instead.
    bool mergeQuietly(const Match &matches, const Session &fields);
    // A user's edit merged quietly, with the session's two spellings of its topic brought in step.
    bool mergeEditQuietly(const Match &matches, const Session &fields);

    // Inserts the live session's row and makes it the current session (first in the list). Signed
    // out: nothing. Throws "Database error creating session: ..." on failure.
    QCoro::Task<void> start(NewSessionRecord request);
    // Writes the live session's changing fields to its row and the copies in memory; throws
    // "Failed to update session: ..." on a database failure.
    QCoro::Task<void> update(CurrentSessionPatch update);
    // Whether `session` is the one named by the local id (as text), else by the cloud id.
    static bool isNamed(const Session &session, const std::optional<QString> &cloudId, const std::optional<QVariant> &localId);
    // Marks the current and the selected session inactive in memory when `isNamed` holds.
    void markInactive(std::optional<QString> cloudId, std::optional<QVariant> localId);
    // Records whether Whisper speaker labels are unavailable for the user's session.
    QCoro::Task<void> persistWhisperLabelAvailability(qint64 localId, bool unavailable);
    // Appends one question-and-answer block to a session's conversation text; never throws.
    QCoro::Task<void> appendConversationEntry(qint64 localId, QString entry);
    // Replaces a session's conversation text; never throws (error toast).
    QCoro::Task<void> saveConversationHistory(qint64 localId, QString text);

signals:
    // The current session changed (replaced or edited).
    void sessionChanged();
    // The in-memory list changed.
    void listChanged();

private:
    QCoro::Task<void> refreshConversationHistory(qint64 localId, QString text, QString label);

    std::shared_ptr<Store> store_;
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionHistoryNeighbours> neighbours_;
    std::optional<Session> session_;
};
