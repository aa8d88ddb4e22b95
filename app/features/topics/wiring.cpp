#include "features/topics/topic_controller.h"
#include "features/topics/ports.h"

#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "core/session/session_helpers.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <nlohmann/json.hpp>

#include <set>

namespace {

std::optional<QString> optionalText(const SQLite::Column &column) {
    if (column.isNull()) return std::nullopt;
    const QString text = QString::fromStdString(column.getString());
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

}  // namespace

std::vector<Topic> TopicController::readLocalTopics(SQLite::Database &db, const QString &uid) {
    std::vector<Topic> topics;
    SQLite::Statement q(db, "SELECT id, firestore_id, sync_doc_id FROM topics WHERE user_id = ? ORDER BY updated_at DESC");
    q.bind(1, uid.toStdString());
    while (q.executeStep()) {
        Topic topic;
        topic.id = q.getColumn(0).getInt64();
        topic.firestoreId = optionalText(q.getColumn(1));
        topic.syncDocId = optionalText(q.getColumn(2));
        topics.push_back(std::move(topic));
    }
    return topics;
}

void TopicController::writeLocalTopicStats(SQLite::Database &db, const QString &uid, qint64 topicId, bool refreshOverview) {
    SQLite::Statement q(db, "SELECT id, firestore_id, date, session_type FROM sessions WHERE user_id = ? AND topic_id = ? "
                            "AND topic_org_id IS NULL ORDER BY date DESC");
    q.bind(1, uid.toStdString());
    q.bind(2, static_cast<int64_t>(topicId));
    std::set<std::string> seen;
    std::vector<nlohmann::ordered_json> sessions;
    std::optional<std::string> lastDate;
    while (q.executeStep()) {
        const std::string identity = q.getColumn(1).isNull() || q.getColumn(1).getString().empty()
                                         ? std::to_string(q.getColumn(0).getInt64())
                                         : q.getColumn(1).getString();
        if (!seen.insert(identity).second) continue;  // a twin row of a session already counted
        nlohmann::ordered_json session = nlohmann::ordered_json::object();
        session["date"] = q.getColumn(2).isNull() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(q.getColumn(2).getString());
        session["session_type"] = q.getColumn(3).isNull() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(q.getColumn(3).getString());
        if (!lastDate && !q.getColumn(2).isNull()) lastDate = q.getColumn(2).getString();
        sessions.push_back(std::move(session));
    }
    const std::optional<QString> dominant = session_helpers::resolveDominantSessionType(sessions);
    std::string sql = "UPDATE topics SET session_count = ?, last_session_date = ?, dominant_session_type = ?";
    if (refreshOverview) sql += ", updated_at = ?, cached_overview = NULL, overview_updated_at = NULL";
    sql += " WHERE id = ? AND user_id = ?";
    SQLite::Statement update(db, sql);
    int index = 1;
    update.bind(index++, static_cast<int64_t>(seen.size()));
    if (lastDate) update.bind(index++, *lastDate);
    else update.bind(index++);
    if (dominant) update.bind(index++, dominant->toStdString());
    else update.bind(index++);
    if (refreshOverview) update.bind(index++, Clock::instance().now().toString(Qt::ISODateWithMs).toStdString());
    update.bind(index++, static_cast<int64_t>(topicId));
    update.bind(index++, uid.toStdString());
    update.exec();
}

TopicController::Source TopicController::appSource() {
    Source source;
    source.read = []() -> QCoro::Task<std::optional<std::vector<Topic>>> {
        const QString uid = signedInUid();
        if (uid.isEmpty()) co_return std::nullopt;
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) co_return std::vector<Topic>();
        auto ready = store->waitForDatabaseReady();
        co_await std::move(ready);
        if (!store || !store->isDatabaseReady() || signedInUid() != uid) co_return std::vector<Topic>();
        co_return readLocalTopics(store->database(), uid);
    };
    source.writeStats = [](qint64 topicId, bool refreshOverview) -> QCoro::Task<void> {
        const QString uid = signedInUid();
        SessionHistoryController *store = registry().find<SessionHistoryController>();
        if (uid.isEmpty() || !store || !store->isDatabaseReady()) co_return;
        writeLocalTopicStats(store->database(), uid, topicId, refreshOverview);
    };
    return source;
}

namespace topics {

std::optional<std::vector<ListedTopic>> listedTopics() {
    if (!registry().find<TopicController>()) return std::nullopt;
    return std::vector<ListedTopic>();
}

void selectListedTopic(const ListedTopic &) {}

}  // namespace topics
