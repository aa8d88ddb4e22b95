#pragma once

// The one writer of a session's to-do state: a completion change goes to the local row's list, to
// the in-memory sessions that show it and, when the session may go to the cloud, to the cloud
// document's per-to-do state entry (never the whole array); and a due-date override set by another
// client is removed from that entry. The history store makes one writer per call, over its own
// database, cloud database, upload check, held sessions and whole-list write; the writer keeps
// no state of its own.

#include <QString>
#include <QVariant>

#include <functional>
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

    // One of the store's observable session maps: its value, and the setter that notifies.
    struct HeldSession {
        std::function<const std::optional<Json> &()> value;
        std::function<void(std::optional<Json>)> set;
    };

    struct Dependencies {
        std::function<SQLite::Database &()> database;
        std::function<firebase::Firestore *()> cloud;  // the user's regional database
        std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId)> mayUpload;
        HeldSession currentSession;
        HeldSession selectedSession;
        std::function<std::optional<Json>(const Json &)> normalizeUserTodos;
        // Stores the whole list; answers whether it was written.
        std::function<QCoro::Task<bool>(QVariant sessionId, Json todos)> updateUserTodos;
        // The store still exists and the account the call began for is still signed in.
        std::function<bool()> stillCurrent;
    };

    explicit SessionTodoStateWriter(Dependencies dependencies) : deps_(std::move(dependencies)) { }

    // Records one to-do's completion. `sessionId` is the local integer id or the cloud id (text);
    // a blank `todoId` names the first to-do without an id, written as the whole list. Answers
    // whether the change was kept anywhere (the row, or the cloud state). Never throws.
    QCoro::Task<bool> write(bool syncEnabled, bool completed, QVariant sessionId, QString todoId, QString userId);

    // Removes the cloud due-date override of one to-do (only with sync on and a non-blank id).
    // The local list is left alone. Never throws.
    QCoro::Task<void> clearDueDateOverride(bool syncEnabled, QVariant sessionId, QString todoId, QString userId);

private:
    Dependencies deps_;
};
