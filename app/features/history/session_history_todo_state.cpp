// SessionHistoryController: the state of one to-do (completion, the removal of a due-date override),
// kept in the session's to-do array locally and per to-do in the cloud document's todo_state map.
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"

#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

bool usableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

bool isIntegerId(const QVariant &id) { return id.typeId() == QMetaType::Int || id.typeId() == QMetaType::LongLong; }

// The per-to-do state entry's field path; a to-do id is one path segment whatever it holds.
firebase::FieldPath todoStatePath(const QString &todoId, const QString &key) {
    return firebase::FieldPath(QStringList{QStringLiteral("todo_state"), todoId, key});
}

}  // namespace

QCoro::Task<void> SessionHistoryController::setTodoCompletion(QVariant sessionId, QString todoId, bool completed, bool rethrowOnError) {
    QPointer self(this);
    sessionId = todoSessionId(sessionId);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Cannot update todo completion: no user logged in"));
        if (rethrowOnError) throw std::runtime_error("No user logged in");
        co_return;
    }
    const auto notWritten = [rethrowOnError](const char *why) {
        if (rethrowOnError) throw std::runtime_error(why);
    };
    const QString label = sessionId.toString();
    try {
        if (!isIntegerId(sessionId) && sessionId.typeId() != QMetaType::QString)
            throw std::invalid_argument("Invalid session ID type: Expected int or String");
        const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
        // The user's row, by local id or by cloud id.
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
        std::optional<Json> todos;
        {
            SQLite::Statement q(database(), isIntegerId(sessionId)
                                                ? "SELECT id, firestore_id, user_todos FROM sessions WHERE id = ? AND user_id = ? LIMIT 1"
                                                : "SELECT id, firestore_id, user_todos FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
            if (isIntegerId(sessionId)) q.bind(1, static_cast<int64_t>(sessionId.toLongLong()));
            else q.bind(1, sessionId.toString().toStdString());
            q.bind(2, uid.toStdString());
            if (q.executeStep()) {
                localId = q.getColumn(0).getInt64();
                if (!q.getColumn(1).isNull()) cloudId = QString::fromStdString(q.getColumn(1).getString());
                if (!q.getColumn(2).isNull()) todos = normalizeUserTodos(Json(q.getColumn(2).getString()));
            }
        }
        if (!isIntegerId(sessionId) && !cloudId) cloudId = sessionId.toString();
        const auto matches = [&](const SessionMap &session) {
            if (localId && field(session, "id") == Json(*localId)) return true;
            return cloudId && textOf(field(session, "firestore_id")) == *cloudId;
        };
        // Without a row (or without to-dos in it) the session in memory holds them.
        if (!todos) {
            for (const auto *held : {&currentSession_, &selectedSession_}) {
                if (*held && matches(**held)) {
                    todos = normalizeUserTodos(field(**held, "user_todos"));
                    if (todos) break;
                }
            }
        }
        if (!todos) {
            logger().w("No to-dos found for session " + label);
            notWritten("No to-dos found");
            co_return;
        }
        if (todoId.trimmed().isEmpty()) {
            // A to-do without an id: the first such one, through the whole-array write.
            for (Json &todo : *todos) {
                if (textOf(field(todo, "id")).trimmed().isEmpty()) {
                    todo["completed"] = completed;
                    auto writing = updateUserTodos(sessionId, *todos, std::nullopt, rethrowOnError);
                    co_await std::move(writing);
                    co_return;
                }
            }
            logger().w("No to-do without an id found for session " + label);
            notWritten("To-do not found");
            co_return;
        }
        // Ids match trimmed; the cloud state is kept under the trimmed id.
        todoId = todoId.trimmed();
        bool found = false;
        for (Json &todo : *todos) {
            if (textOf(field(todo, "id")).trimmed() == todoId) {
                todo["completed"] = completed;
                found = true;
                break;
            }
        }
        if (!found) {
            logger().w("To-do " + todoId + " not found for session " + label);
            notWritten("To-do not found");
            co_return;
        }
        const std::string text = todos->dump();
        if (localId) {
            SQLite::Statement update(database(), "UPDATE sessions SET user_todos = ? WHERE id = ? AND user_id = ?");
            update.bind(1, text);
            update.bind(2, static_cast<int64_t>(*localId));
            update.bind(3, uid.toStdString());
            update.exec();
        }
        // A cloud-only session holds the change in memory only once the cloud has it.
        const auto updateMemory = [this, &matches, &localId, &text, &todos] {
            for (auto *held : {&currentSession_, &selectedSession_}) {
                if (*held && matches(**held)) (**held)["user_todos"] = localId ? Json(text) : *todos;
            }
        };
        if (localId) updateMemory();
        bool allowed = false;
        if (switchOn && cloudId && usableCloudId(*cloudId)) {
            auto permission = uploadEligibility_->mayUpload(uid, localId, cloudId);
            allowed = co_await std::move(permission);
            if (!self) co_return;
        }
        if (!allowed) {
            logger().i("To-Do state stays local user_id=" + uid + " local_id=" +
                       (localId ? QString::number(*localId) : QStringLiteral("null")) +
                       " firestore_id=" + cloudId.value_or(QStringLiteral("null")));
            // Without a local row nothing was kept.
            if (!localId) notWritten("Cloud sync disabled");
            co_return;
        }
        try {
            firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
            if (!cloud) throw std::runtime_error("No cloud database");
            auto write = cloud->doc("users/" + uid + "/sessions/" + *cloudId)
                             .update(std::vector<std::pair<firebase::FieldPath, firebase::Value>>{
                                 {todoStatePath(todoId, QStringLiteral("completed")), firebase::Value(completed)},
                                 {todoStatePath(todoId, QStringLiteral("updatedAt")), firebase::FieldValue::serverTimestamp()}});
            co_await std::move(write);
        } catch (const std::exception &e) {
            // The local row already holds the change: a failed cloud copy still counts as written.
            if (!localId) throw;
            logger().w("Failed to update todo completion in Firestore for session " + *cloudId + "; keeping the local update", e);
        }
        if (!self) co_return;
        if (!localId) updateMemory();
    } catch (const std::exception &e) {
        logger().e("Failed to update todo completion for session " + label, e);
        if (rethrowOnError) throw;
    }
}

QCoro::Task<void> SessionHistoryController::clearTodoDueDateOverride(QVariant sessionId, QString todoId) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
    if (!switchOn || todoId.trimmed().isEmpty()) co_return;
    const QString label = sessionId.toString();
    try {
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
        if (isIntegerId(sessionId)) {
            localId = sessionId.toLongLong();
            SQLite::Statement q(database(), "SELECT firestore_id FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
            q.bind(1, static_cast<int64_t>(*localId));
            q.bind(2, uid.toStdString());
            if (q.executeStep() && !q.getColumn(0).isNull()) cloudId = QString::fromStdString(q.getColumn(0).getString());
        } else if (sessionId.typeId() == QMetaType::QString) {
            cloudId = sessionId.toString();
        } else {
            throw std::invalid_argument("Invalid session ID type: Expected int or String");
        }
        bool allowed = false;
        if (cloudId && usableCloudId(*cloudId)) {
            auto permission = uploadEligibility_->mayUpload(uid, localId, cloudId);
            allowed = co_await std::move(permission);
            if (!self) co_return;
        }
        if (!allowed) {
            logger().i("To-Do override stays local user_id=" + uid + " firestore_id=" + cloudId.value_or(QStringLiteral("null")));
            co_return;
        }
        firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
        if (!cloud) throw std::runtime_error("No cloud database");
        auto write = cloud->doc("users/" + uid + "/sessions/" + *cloudId)
                         .update(std::vector<std::pair<firebase::FieldPath, firebase::Value>>{
                             {todoStatePath(todoId, QStringLiteral("dueDate")), firebase::FieldValue::deleteField()},
                             {todoStatePath(todoId, QStringLiteral("updatedAt")), firebase::FieldValue::serverTimestamp()}});
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Failed to clear todo due-date override for session " + label, e);
    }
}
