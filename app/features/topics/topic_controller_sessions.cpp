// The topic controller's list of an own topic's sessions.
#include "features/topics/topic_controller.h"

#include "core/models/tolerant_snapshot_read.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QPointer>

#include <stdexcept>

namespace {

// One page of the server's listing of the topic's sessions, as plain JSON.
QCoro::Task<nlohmann::ordered_json> fetchOwnedTopicPage(std::function<QCoro::Task<firebase::Value>(QString, firebase::Value)> call,
                                                        QString topicId, std::optional<QString> cursor) {
    firebase::Map data{{QStringLiteral("topicId"), firebase::Value(topicId)}};
    if (cursor) data.set(QStringLiteral("cursor"), firebase::Value(*cursor));
    auto calling = call(QStringLiteral("getOwnedTopicSessions"), firebase::Value(std::move(data)));
    const firebase::Value answer = co_await std::move(calling);
    co_return tolerant_snapshot_read::plainJson(answer);
}

}  // namespace

QCoro::Task<owned_topic_sessions::Rows> TopicController::getOwnedTopicSessions(std::optional<QString> firestoreId,
                                                                               std::optional<qint64> localId,
                                                                               owned_topic_sessions::OnPage onPage) {
    QPointer self(this);
    const QString uid = this->uid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("getTopicSessions called with no user logged in."));
        co_return owned_topic_sessions::Rows{};
    }
    std::optional<QString> cloudId = firestoreId && !firestoreId->trimmed().isEmpty() ? std::optional<QString>(firestoreId->trimmed())
                                                                                      : std::nullopt;
    if (!cloudId && localId)
        for (const Topic &topic : topics_)
            if (topic.id == localId && topic.firestoreId && !topic.firestoreId->isEmpty()) cloudId = topic.firestoreId;

    owned_topic_sessions::Input input;
    input.topicId = localId;
    input.firestoreId = cloudId;
    bool localFailed = false;
    if (localId) {
        SQLite::Database *db = nullptr;
        if (env_.database) {
            auto opening = env_.database();
            db = co_await std::move(opening);
        }
        if (!self || this->uid() != uid) co_return owned_topic_sessions::Rows{};
        try {
            if (!db) throw std::runtime_error("the session database is not ready");
            input.localRows = owned_topic_sessions::queryOwnedTopicSessionList(*db, uid, *localId);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Local Topic list unavailable"), e);
            localFailed = true;
        }
    }
    input.cloudSyncEnabled = env_.cloudSyncEnabled && env_.cloudSyncEnabled();
    if (env_.memorySessions) input.memorySessions = env_.memorySessions();
    input.mergeTodoState = env_.mergeTodoState;
    if (env_.callFunction && cloudId)
        input.fetchPage = [self, uid, call = env_.callFunction, topicId = *cloudId](std::optional<QString> cursor) {
            // No further page is asked for under another account (or none): the listing ends.
            if (!self || self->uid() != uid) throw std::runtime_error("the signed-in user changed");
            return fetchOwnedTopicPage(call, topicId, std::move(cursor));
        };
    // Pages of another account's listing are not shown.
    input.onPage = [self, uid, onPage = std::move(onPage)](std::vector<nlohmann::ordered_json> rows, bool more) {
        if (onPage && self && self->uid() == uid) onPage(std::move(rows), more);
    };
    auto loading = owned_topic_sessions::loadOwnedTopicSessions(std::move(input));
    owned_topic_sessions::Rows rows = co_await std::move(loading);
    if (!self || this->uid() != uid) co_return owned_topic_sessions::Rows{};
    rows.loadFailed = rows.loadFailed || localFailed;
    co_return rows;
}
