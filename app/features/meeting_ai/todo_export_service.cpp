#include "features/meeting_ai/todo_export_service.h"

#include <stdexcept>

#include "runtime/json_variant.h"
#include "runtime/logger.h"

namespace {

using Json = nlohmann::ordered_json;

// The text form of a value: text as it is, a number or boolean as written, none when absent.
std::optional<QString> textForm(const Json &todo, const char *key) {
    if (!todo.is_object()) return std::nullopt;
    const auto it = todo.find(key);
    if (it == todo.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString textOrEmpty(const Json &todo, const char *key) { return textForm(todo, key).value_or(QString()); }

bool isExported(const Json &todo) { return todo.is_object() && todo.value("is_exported", Json()) == Json(true); }

// A copy with text keys only (every key of an ordered_json is text).
Json mapCopy(const Json &value) { return value.is_object() ? value : Json::object(); }

bool isIntegerId(const QVariant &id) { return id.typeId() == QMetaType::Int || id.typeId() == QMetaType::LongLong; }

}  // namespace

TodoExportService::TodoExportService(std::shared_ptr<TodoExportNeighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("TodoExportService: neighbours must not be null");
}

QCoro::Task<bool> TodoExportService::exportSingleTodo(std::optional<QString> sessionFirestoreId, QVariant sessionId,
                                                      Json todo, QString userId) {
    const std::shared_ptr<TodoExportNeighbours> env = neighbours_;  // copied before the first suspension
    const std::optional<QString> todoId = textForm(todo, "id");
    const QString text = textOrEmpty(todo, "text");
    const QString dueDate = textOrEmpty(todo, "dueDate");
    const QString label = sessionId.toString();
    if (!sessionFirestoreId || sessionFirestoreId->isEmpty()) {
        logger().e(QStringLiteral("Cannot export single todo: sessionFirestoreId is null or empty for session ") + label);
        co_return false;
    }
    if (!todoId || todoId->isEmpty()) {
        logger().e(QStringLiteral("Cannot export single todo: todoId is null or empty in session ") + label);
        co_return false;
    }
    try {
        QCoro::Task<bool> queueing = env->createTodoExportedEvent(false, dueDate, *sessionFirestoreId, *todoId, text, userId);
        if (!co_await std::move(queueing)) co_return false;
        logger().i(QStringLiteral("Successfully created webhook event for single todo (ID: %1) for session %2")
                       .arg(*todoId, *sessionFirestoreId));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating webhook event for single todo (ID: %1, session: %2)").arg(*todoId, label), e);
        co_return false;
    }

    // The event has gone out: from here on the answer is true whatever the mark does.
    if (isIntegerId(sessionId)) {
        const qint64 localId = sessionId.toLongLong();
        try {
            QCoro::Task<Json> reading = env->getSession(localId);
            const Json session = co_await std::move(reading);
            const Json stored = session.is_object() ? session.value("user_todos", Json()) : Json();
            std::optional<Json> list;
            if (stored.is_string()) {
                std::optional<Json> parsed = JsonVariant::parseText<Json>(stored.get<std::string>());
                if (parsed && parsed->is_array()) list = std::move(*parsed);
            }
            if (!list) {
                logger().w(QStringLiteral("Could not find or decode user_todos for local session %1 to mark export.").arg(localId));
                logger().e(QStringLiteral("Error updating persistence for exported todo ID %1 in local session %2").arg(*todoId).arg(localId));
                co_return true;
            }
            Json copies = Json::array();
            for (const Json &item : *list) copies.push_back(mapCopy(item));
            bool found = false;
            for (Json &item : copies) {
                if (textForm(item, "id") == todoId) {
                    item["is_exported"] = true;
                    found = true;
                    break;
                }
            }
            if (!found) {
                logger().w(QStringLiteral("Could not find todo ID %1 in session %2 to mark as exported.").arg(*todoId).arg(localId));
                logger().e(QStringLiteral("Error updating persistence for exported todo ID %1 in local session %2").arg(*todoId).arg(localId));
                co_return true;
            }
            QCoro::Task<void> writing = env->updateUserTodos(QVariant::fromValue(localId), copies, std::nullopt);
            co_await std::move(writing);
            logger().i(QStringLiteral("Successfully updated persistence for exported todo ID %1 in local session %2")
                           .arg(*todoId)
                           .arg(localId));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error updating persistence for exported todo ID %1 in local session %2").arg(*todoId).arg(localId), e);
        }
        co_return true;
    }
    if (sessionId.typeId() == QMetaType::QString) {
        try {
            QCoro::Task<void> marking = env->updateUserTodos(sessionId, Json::array(), *todoId);
            co_await std::move(marking);
            logger().i(QStringLiteral("Successfully triggered targeted Firestore update for exported todo ID %1 in cloud session %2")
                           .arg(*todoId, label));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error triggering targeted Firestore update for exported todo ID %1 in cloud session %2")
                           .arg(*todoId, label),
                       e);
        }
        co_return true;
    }
    logger().e(QStringLiteral("Invalid sessionId type (%1) for export persistence.").arg(QLatin1String(sessionId.typeName())));
    co_return true;
}

QCoro::Task<TodoExportService::Result> TodoExportService::exportSelectedTodos(Json userTodos, qint64 localSessionId,
                                                                             QString sessionFirestoreId, QString userId) {
    const std::shared_ptr<TodoExportNeighbours> env = neighbours_;  // copied before the first suspension
    Result result;
    bool changed = false;
    Json copies = Json::array();
    if (userTodos.is_array())
        for (const Json &item : userTodos) copies.push_back(mapCopy(item));
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Json &todo = copies[i];
        if (isExported(todo)) continue;
        const QString text = textOrEmpty(todo, "text");
        const std::optional<QString> todoId = textForm(todo, "id");
        const QString dueDate = textOrEmpty(todo, "dueDate");
        if (sessionFirestoreId.isEmpty()) {
            logger().e(QStringLiteral("Cannot export todo: sessionFirestoreId is null or empty for local session %1").arg(localSessionId));
            result.failure.push_back(int(i));
            continue;
        }
        if (!todoId || todoId->isEmpty()) {
            logger().e(QStringLiteral("Cannot export todo: todoId is null or empty for todo in local session %1").arg(localSessionId));
            result.failure.push_back(int(i));
            continue;
        }
        try {
                QCoro::Task<bool> queueing = env->createTodoExportedEvent(true, dueDate, sessionFirestoreId, *todoId, text, userId);
            if (co_await std::move(queueing)) {
                todo["is_exported"] = true;
                result.success.push_back(int(i));
                changed = true;
                logger().i(QStringLiteral("Successfully created webhook event for todo for session ") + sessionFirestoreId);
            }
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error creating webhook event for todo"), e);
            result.failure.push_back(int(i));
        }
    }
    if (changed) {
        try {
            QCoro::Task<void> writing = env->updateUserTodos(QVariant::fromValue(localSessionId), copies, std::nullopt);
            co_await std::move(writing);
            logger().i(QStringLiteral("Successfully persisted updated user_todos for session %1").arg(localSessionId));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error persisting updated user_todos after export"), e);
        }
    }
    co_return result;
}
