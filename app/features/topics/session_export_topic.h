#pragma once

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "features/topics/ports.h"

namespace SQLite {
class Database;
}

// The topic of an exported session and whether its overview may go out with it, read from the
// session maps and the user's stored session and topic rows.
class SessionExportTopics final : public topics::ExportTopicSource {
public:
    // The session database once it is ready, else null.
    using DatabaseSource = std::function<QCoro::Task<SQLite::Database *>()>;

    explicit SessionExportTopics(DatabaseSource database) : database_(std::move(database)) {}

    // The tuple of one session map: `topic_org_id` (else `topicOrgId`), `topic_id`, and
    // `topic_firestore_id` (else `topicId`); blank texts count as none.
    static topics::ExportTopicTuple tupleOf(const nlohmann::ordered_json &session);

    QCoro::Task<std::optional<topics::ExportTopicTuple>> sessionExportTopicTuple(nlohmann::ordered_json cloudSession,
                                                                                 nlohmann::ordered_json localSession,
                                                                                 QString uid) override;
    QCoro::Task<bool> exportedSessionMayAttachTopicInsights(nlohmann::ordered_json topicDocument, QString topicFirestoreId,
                                                            topics::ExportTopicTuple tuple, QString uid) override;

private:
    DatabaseSource database_;
};
