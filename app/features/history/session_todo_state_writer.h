#pragma once

// The one writer of a session's to-do state: a completion change goes to the local row's list, to
// the in-memory sessions that show it and, when the session may go to the cloud, to the cloud
// document's per-to-do state entry (never the whole array); and a due-date override set by another
// client is removed from that entry. The history store makes one writer per call, over its own
// database, cloud database, upload check, held sessions and whole-list write; the writer keeps
// no state of its own.

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>
#include <firebase/value.h>
#include <nlohmann/json.hpp>

namespace SQLite { class Database; }
namespace firebase { class Firestore; }

// The three field paths of one to-do's cloud state; an id holding dots stays one segment.
struct TodoStateFieldPaths {
    firebase::FieldPath completed;
    firebase::FieldPath dueDate;
    firebase::FieldPath updatedAt;
};
TodoStateFieldPaths todoStateFieldPaths(const QString &todoId);

class SessionTodoStateWriter {
public:
    using Json = nlohmann::ordered_json;

    // The store's observable session maps that may show the session.
    enum class HeldSession { current, selected };

    // The history store as far as one write reaches it.
    class Store {
    public:
        virtual ~Store() = default;
        virtual SQLite::Database &database() = 0;
        virtual firebase::Firestore *cloud() = 0;  // the user's regional database
        virtual QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId) = 0;
        // A held session's value, and its setter that notifies.
        virtual const std::optional<Json> &heldSession(HeldSession which) const = 0;
        virtual void setHeldSession(HeldSession which, std::optional<Json> session) = 0;
        virtual std::optional<Json> normalizeUserTodos(const Json &value) const = 0;
        // Stores the whole list; answers whether it was written.
        virtual QCoro::Task<bool> updateUserTodos(QVariant sessionId, Json todos) = 0;
        // The store still exists and the account the call began for is still signed in.
        virtual bool stillCurrent() const = 0;
    };

    // Throws std::invalid_argument for a null store.
    explicit SessionTodoStateWriter(std::shared_ptr<Store> store);

    // Records one to-do's completion. `sessionId` is the local integer id or the cloud id (text);
    // a blank `todoId` names the first to-do without an id, written as the whole list. Answers
    // whether the change was kept anywhere (the row, or the cloud state). Never throws.
    QCoro::Task<bool> write(bool syncEnabled, bool completed, QVariant sessionId, QString todoId, QString userId);

    // Removes the cloud due-date override of one to-do (only with sync on and a non-blank id).
    // The local list is left alone. Never throws.
    QCoro::Task<void> clearDueDateOverride(bool syncEnabled, QVariant sessionId, QString todoId, QString userId);

private:
    std::shared_ptr<Store> store_;
};
