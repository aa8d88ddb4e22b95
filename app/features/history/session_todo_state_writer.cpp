/*
 * Turns a session id into a local row and a cloud id, finds the to-do in the row's list or else in
 * a held session, and writes the row before it asks whether the cloud may be told. The local
 * change therefore stands when the upload is refused or fails. Both coroutines ask the store again
 * after the wait for the upload decision, because the account can change during it. Errors end as
 * log lines and do not reach the caller.
 */
#include "features/history/session_todo_state_writer.h"
#include "features/history/session_record_ports.h"

#include "core/session/session_helpers.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

// Int and LongLong alone count as local ids. A variant of another number type is neither this nor
// a text id, and the callers turn it away as an invalid type.
bool isIntegerId(const QVariant &id) { return id.typeId() == QMetaType::Int || id.typeId() == QMetaType::LongLong; }

bool isTextId(const QVariant &id) { return id.typeId() == QMetaType::QString; }

// A cloud document id that names one document under the user's sessions.
bool usableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

// Trimmed here because the callers trim the id they search for: a stored " a " is found as "a".
QString idOf(const Json &todo) { return textOf(field(todo, "id")).trimmed(); }

// The first to-do of `todos` with this (trimmed) id; with a blank id the first one without an id.
Json *findTodo(Json &todos, const QString &todoId) {
    // With duplicate ids the first entry wins. The pointer leads into the list itself, so a change
    // through it changes the list, and it holds only as long as the list is not resized or
    // replaced.
    for (Json &todo : todos) {
        if (idOf(todo) == todoId) return &todo;
    }
    return nullptr;
}

// An invalid variant has no type name, and a null pointer must not be appended to the std::string
// of the error message.
const char *typeName(const QVariant &id) { return id.isValid() ? id.typeName() : "null"; }

// A held session's to-do list as stored (its text, or a held list written out); null without one.
Json storedTodosOf(const Json &session) {
    const std::optional<QString> stored = session_record::recordOf(session).userTodosAsStored;
    return stored ? Json(stored->toStdString()) : Json(nullptr);
}

}  // namespace

// The check reads the member, since the parameter has already been moved from.
SessionTodoStateWriter::SessionTodoStateWriter(std::shared_ptr<Store> store) : store_(std::move(store)) {
    if (!store_) throw std::invalid_argument("The to-do state writer needs its store");
}

TodoStateFieldPaths todoStateFieldPaths(const QString &todoId) {
    const auto path = [&todoId](const char *key) {
        return firebase::FieldPath(QStringList{QStringLiteral("todo_state"), todoId, QString::fromLatin1(key)});
    };
    return {path("completed"), path("dueDate"), path("updatedAt")};
}

QCoro::Task<bool> SessionTodoStateWriter::write(bool syncEnabled, bool completed, QVariant sessionId, QString todoId, QString userId) {
    todoId = todoId.trimmed();
    const QString label = sessionId.toString();
    try {
        if (!isIntegerId(sessionId) && !isTextId(sessionId))
            throw std::invalid_argument(std::string("Invalid session ID type: ") + typeName(sessionId));

        // The user's row, by local id or by cloud id.
        std::optional<qint64> localId;
        std::optional<QString> rowCloudId;
        std::optional<Json> todos;
        {
            // Both forms also match the user, so another account's row with the same id is not
            // found. The enclosing block ends this statement before the later writes and waits, so
            // no read stays open across them.
            SQLite::Statement q(store_->database(), isIntegerId(sessionId)
                                                      ? "SELECT id, firestore_id, user_todos FROM sessions WHERE id = ? AND user_id = ? LIMIT 1"
                                                      : "SELECT id, firestore_id, user_todos FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
            if (isIntegerId(sessionId)) q.bind(1, static_cast<int64_t>(sessionId.toLongLong()));
            else q.bind(1, sessionId.toString().toStdString());
            q.bind(2, userId.toStdString());
            if (q.executeStep()) {
                localId = q.getColumn(0).getInt64();
                if (!q.getColumn(1).isNull()) rowCloudId = QString::fromStdString(q.getColumn(1).getString());
                // The list stays none when the column is null or the store finds no list in it.
                // Both cases lead to the search in the held sessions below.
                if (!q.getColumn(2).isNull()) todos = store_->normalizeUserTodos(Json(q.getColumn(2).getString()));
            }
        }
        // The session's cloud id: the row's, else the text id itself.
        std::optional<QString> cloudId = rowCloudId;
        // The given text serves as cloud id only when no row was found. A local id without a row
        // leaves the session with no cloud id at all.
        if (!localId && isTextId(sessionId)) cloudId = sessionId.toString();

        // Whether a held session map shows this session.
        const auto shows = [&](const Json &session) {
            // Either id is enough, because a held map may carry just one of them. This wider test
            // picks the maps to refresh, while the search for a list below goes by the id the
            // caller gave.
            if (localId && session_record::hasLocalId(session, *localId)) return true;
            return cloudId && session_record::cloudIdOf(session) == *cloudId;
        };
        const auto lookedUp = [&](const Json &session) {
            if (isIntegerId(sessionId)) return session_record::hasLocalId(session, sessionId.toLongLong());
            return session_record::cloudIdOf(session) == sessionId.toString();
        };
        // Without a readable list in the row, the sessions in memory may hold one.
        if (!todos) {
            for (const HeldSession held : {HeldSession::current, HeldSession::selected}) {
                // The current session is asked before the selected one, and the first readable
                // list ends the search. A session whose list cannot be read leaves the result
                // none, so the next one gets its turn.
                const std::optional<Json> &session = store_->heldSession(held);
                if (!session || session->empty() || !lookedUp(*session)) continue;
                if ((todos = store_->normalizeUserTodos(storedTodosOf(*session)))) break;
            }
        }

        if (todoId.isEmpty()) {
            // A to-do without an id has no cloud state: the whole list is written.
            Json *todo = todos ? findTodo(*todos, todoId) : nullptr;
            if (!todo) {
                logger().w(QStringLiteral("Cannot update id-less todo completion: todo not found"));
                co_return false;
            }
            (*todo)["completed"] = completed;
            // The whole-list write gets the id as the caller passed it, and its answer is the
            // result. The sync flag plays no part on this path.
            auto writing = store_->updateUserTodos(sessionId, *todos);
            co_return co_await std::move(writing);
        }

        Json *todo = todos ? findTodo(*todos, todoId) : nullptr;
        // A missing to-do is no failure, since the cloud entry is addressed by id and needs no
        // list. The row and the held sessions then stay as they are.
        if (todos && !todo) logger().w("Todo " + todoId + " not in local array; writing cloud state only");
        if (todo) (*todo)["completed"] = completed;

        bool kept = false;
        // The list may have come from a held session because the row had no readable one. It is
        // then stored in the row as well.
        if (todo && localId) {
            SQLite::Statement update(store_->database(), "UPDATE sessions SET user_todos = ? WHERE id = ? AND user_id = ?");
            update.bind(1, todos->dump());
            update.bind(2, static_cast<int64_t>(*localId));
            update.bind(3, userId.toStdString());
            // The count of changed rows decides: if the row has gone since it was read, nothing
            // counts as kept and the held sessions are not refreshed.
            if (update.exec() > 0) {
                kept = true;
                logger().i("Updated todo " + todoId + " state locally");
            }
        }
        // The held sessions that show this one. A local row's list replaces theirs; a cloud-only
        // session's maps take the one change onto the list they hold by then, so a cloud copy that
        // arrived meanwhile, or another to-do ticked meanwhile, stays.
        const auto refreshHeld = [&] {
            // Both callers test the found to-do first, so the list it points into is present
            // whenever this runs.
            for (const HeldSession held : {HeldSession::current, HeldSession::selected}) {
                const std::optional<Json> &session = store_->heldSession(held);
                if (!session || session->empty() || !shows(*session)) continue;
                Json copy = *session;
                if (localId) {
                    copy["user_todos"] = todos->dump();
                } else {
                    std::optional<Json> list = store_->normalizeUserTodos(storedTodosOf(copy));
                    // A held map without a readable list takes the list that the change was made
                    // on.
                    if (!list) list = *todos;
                    Json *shown = findTodo(*list, todoId);
                    // A to-do that has left the held list in the meantime is not put back.
                    if (!shown) continue;
                    (*shown)["completed"] = completed;
                    copy["user_todos"] = *list;
                }
                store_->setHeldSession(held, std::move(copy));
            }
        };
        // A local session is refreshed here, ahead of the upload, so its held maps do not wait for
        // the network.
        if (todo && localId && kept) refreshHeld();

        const auto staysLocal = [&] {
            logger().i("To-Do state stays local user_id=" + userId + " local_id=" +
                       (localId ? QString::number(*localId) : QStringLiteral("null")) + " firestore_id=" + cloudId.value_or(QStringLiteral("null")));
        };
        // A slash would add a level to the document path, so an id like "a/b" is treated as no
        // cloud id. The answer is then whether the row was changed.
        if (!syncEnabled || !cloudId || !usableCloudId(*cloudId)) {
            staysLocal();
            co_return kept;
        }
        auto permission = store_->mayUpload(userId, localId, cloudId);
        const bool allowed = co_await std::move(permission);
        if (!store_->stillCurrent()) {
            // Signed out or another account meanwhile: nothing more is written for this one.
            logger().i("To-Do state of session " + label + " not sent: the account changed");
            co_return kept;
        }
        if (!allowed) {
            staysLocal();
            co_return kept;
        }
        try {
            firebase::Firestore *cloud = store_->cloud();
            if (!cloud) throw std::runtime_error("No cloud database");
            const TodoStateFieldPaths paths = todoStateFieldPaths(todoId);
            // The update touches just the two named paths, so the due date in the same entry and
            // the entries of other to-dos survive. It fails when the document does not exist, and
            // the handler below then answers with the local outcome.
            auto update = cloud->doc("users/" + userId + "/sessions/" + *cloudId)
                              .update(std::vector<std::pair<firebase::FieldPath, firebase::Value>>{
                                  {paths.completed, firebase::Value(completed)},
                                  {paths.updatedAt, firebase::FieldValue::serverTimestamp()}});
            co_await std::move(update);
        } catch (const std::exception &e) {
            logger().w("Failed to update todo " + todoId + " state for session " + *cloudId, e);
            co_return kept;
        }
        // The cloud already holds the change, so the answer is true, but the held sessions may now
        // belong to another account and are left alone.
        if (!store_->stillCurrent()) co_return true;
        logger().i("Updated todo " + todoId + " state for session " + *cloudId);
        // Without a local row the held maps change only after the cloud has accepted the write. A
        // failed upload thus leaves them showing the old state.
        if (todo && !localId) refreshHeld();
        co_return true;
    } catch (const std::exception &e) {
        logger().e("Error updating todo " + todoId + " state for session " + label, e);
        co_return false;
    }
}

// A text id is taken as the cloud id without a look at the database, so the upload check gets no
// local id for it. An integer id has to find its cloud id in the user's row first.
QCoro::Task<void> SessionTodoStateWriter::clearDueDateOverride(bool syncEnabled, QVariant sessionId, QString todoId, QString userId) {
    todoId = todoId.trimmed();
    if (!syncEnabled || todoId.isEmpty()) co_return;
    const QString label = sessionId.toString();
    try {
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
        if (isTextId(sessionId)) {
            cloudId = sessionId.toString();
        } else if (isIntegerId(sessionId)) {
            localId = sessionId.toLongLong();
            SQLite::Statement q(store_->database(), "SELECT firestore_id FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
            q.bind(1, static_cast<int64_t>(*localId));
            q.bind(2, userId.toStdString());
            if (q.executeStep() && !q.getColumn(0).isNull()) cloudId = QString::fromStdString(q.getColumn(0).getString());
        } else {
            throw std::invalid_argument(std::string("Invalid session ID type: ") + typeName(sessionId));
        }
        // This also ends the call for an integer id whose row is missing or has no cloud id.
        if (!cloudId || !usableCloudId(*cloudId)) co_return;
        auto permission = store_->mayUpload(userId, localId, cloudId);
        const bool allowed = co_await std::move(permission);
        if (!store_->stillCurrent()) co_return;
        if (!allowed) {
            logger().i("To-Do override stays local user_id=" + userId + " firestore_id=" + *cloudId);
            co_return;
        }
        firebase::Firestore *cloud = store_->cloud();
        if (!cloud) throw std::runtime_error("No cloud database");
        const TodoStateFieldPaths paths = todoStateFieldPaths(todoId);
        // Only the due date is removed and the completion in the same entry stays. The update time
        // moves on with the removal.
        auto update = cloud->doc("users/" + userId + "/sessions/" + *cloudId)
                          .update(std::vector<std::pair<firebase::FieldPath, firebase::Value>>{
                              {paths.dueDate, firebase::FieldValue::deleteField()},
                              {paths.updatedAt, firebase::FieldValue::serverTimestamp()}});
        co_await std::move(update);
    } catch (const std::exception &e) {
        logger().w("Failed to clear todo due-date override for session " + label, e);
    }
}
