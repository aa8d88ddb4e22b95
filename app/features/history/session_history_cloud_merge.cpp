// SessionHistoryController: a cloud copy of a session merged into its local row (the list's
// entries as they arrive, kept-back edits and filings in flight winning over them).
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_identity_recovery.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_record_mapping.h"
#include "features/history/shared_session_mapping.h"
#include "features/cloud/ports.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_history_sql::bindValue;
using session_history_sql::rowToJson;
using session_record::recordOf;

// A list entry lags behind the session document: the cloud side rewrites the entry only after the
// document changed. When this device's cached copy of the document was written after the entry,
// its topic is the session's topic: a filing just made here must not fall back to what the entry
// still says.
void takeLaterCachedTopic(Json &entry, const firebase::Map &projection, const firebase::DocumentSnapshot &cached,
                          const QString &uid) {
    if (!cached.exists()) return;
    const firebase::Value *listed = projection.find(u"updatedAt");
    const firebase::Value *written = cached.data().find(u"updatedAt");
    const std::optional<firebase::Timestamp> listedAt = listed ? listed->toTimestamp() : std::nullopt;
    const std::optional<firebase::Timestamp> writtenAt = written ? written->toTimestamp() : std::nullopt;
    if (!listedAt || !writtenAt || !(*writtenAt > *listedAt)) return;
    session_record::takeTopicOf(entry, session_list_projection::mapSessionListProjection(cached.data(), cached.id(), uid));
}

}  // namespace

bool SessionHistoryController::shouldSuppressReadonlyDatabaseError(const std::exception &error) {
    if (!QString::fromUtf8(error.what()).contains(QStringLiteral("attempt to write a readonly database"))) return false;
    if (readonlyErrorReported_) {
        logger().w(QStringLiteral("Suppressing repeated read-only database error in _upsertCloudSessionInLocalDb"), error);
        return true;
    }
    readonlyErrorReported_ = true;
    logger().w(QStringLiteral("Encountered read-only database error in _upsertCloudSessionInLocalDb"), error);
    return false;
}

std::optional<qint64> SessionHistoryController::upsertCloudSessionInLocalDbUnserialized(const SessionMap &merged, const QString &uid,
                                                                                       const std::optional<SessionMap> &row) {
    const std::optional<QString> cloudId = session_record::cloudIdOf(merged);
    if (!cloudId) return session_record::localIdOf(merged);
    const QString id = *cloudId;
    try {
        Json sql = session_record::cloudCopyColumns(merged, row, id, hasSuggestedTopicColumn_, uid);
        const auto update = [this, &sql](qint64 rowId) {
            std::string sets;
            for (auto it = sql.begin(); it != sql.end(); ++it) sets += (sets.empty() ? "" : ", ") + it.key() + " = ?";
            SQLite::Statement q(database(), "UPDATE sessions SET " + sets + " WHERE id = ?");
            int index = 1;
            for (auto it = sql.begin(); it != sql.end(); ++it) bindValue(q, index++, it.value());
            q.bind(index, static_cast<int64_t>(rowId));
            return q.exec();
        };
        if (const std::optional<qint64> stored = row ? session_record::storedRowIdOf(*row) : std::nullopt) {
            const qint64 rowId = *stored;
            if (!sql.empty() && update(rowId) == 1) return rowId;
            if (sql.empty()) return rowId;
            // The remembered row is gone: the row of this user that carries the cloud id takes the
            // update; a new row only when there is none.
            if (const std::optional<qint64> other = session_identity::retryUpdateByCloudIdentity(database(), sql, rowId, id, uid))
                return *other;
        }
        session_record::addUploadAllowance(sql, merged);
        std::string columns, marks;
        for (auto it = sql.begin(); it != sql.end(); ++it) {
            columns += (columns.empty() ? "" : ", ") + it.key();
            marks += marks.empty() ? "?" : ", ?";
        }
        SQLite::Statement insert(database(), "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
        int index = 1;
        for (auto it = sql.begin(); it != sql.end(); ++it) bindValue(insert, index++, it.value());
        insert.exec();
        return database().getLastInsertRowid();
    } catch (const std::exception &e) {
        if (shouldSuppressReadonlyDatabaseError(e)) return std::nullopt;
        throw;
    }
}

QCoro::Task<SessionHistoryController::CloudMergeResult> SessionHistoryController::mergeAndUpsertCloudSessionWithLocalRow(
    SessionMap cloud, QString uid, std::optional<qint64> localIdHint) {
    QPointer self(this);
    auto shared = std::make_shared<SessionMap>(std::move(cloud));
    auto keptBack = options_.cloud.keptBackEdits;
    auto merging = serializeSessionDatabaseMutation([self, shared, uid, localIdHint, keptBack]() -> QCoro::Task<CloudMergeResult> {
        CloudMergeResult result;
        if (!self) co_return result;
        SessionMap &cloudMap = *shared;
        const std::optional<QString> id = session_record::cloudIdOf(cloudMap);
        std::optional<SessionMap> row;
        // A deletion that started after this merge was asked for wins.
        if (id && self->pendingCloudDeletions_.count(*id)) {
            result.skipped = true;
            co_return result;
        }
        // A transcript edited here while sync was off is not replaced by the cloud copy.
        const bool transcriptWithheld = id && keptBack->hasPendingTranscript(uid, *id);
        if (transcriptWithheld) syncOffWithholdCloudTranscript(cloudMap);
        if (id) {
            // Kept-back edits of this device win over the cloud copy.
            for (SyncOffSessionField f : keptBack->pendingFields(uid, *id)) session_record::dropKeptBackField(cloudMap, f);
            try {
                SQLite::Statement q(self->database(),
                                    "SELECT * FROM sessions WHERE user_id = ? AND (firestore_id = ? OR id = ?) "
                                    "ORDER BY CASE WHEN firestore_id = ? THEN 0 ELSE 1 END LIMIT 1");
                q.bind(1, uid.toStdString());
                q.bind(2, id->toStdString());
                q.bind(3, static_cast<int64_t>(localIdHint.value_or(-1)));
                q.bind(4, id->toStdString());
                if (q.executeStep()) row = rowToJson(q);
            } catch (const std::exception &e) {
                logger().w("Unable to load local session for merge " + *id, e);
                throw;
            }
        }
        if (row) result.before = session_record::mapLocalSession(*row);
        result.merged = result.before ? session_record::mergeLocalFieldsIntoSession(*result.before, cloudMap) : cloudMap;
        if (transcriptWithheld && row) syncOffKeepLocalTranscript(result.merged, *row);
        result.localId = self->upsertCloudSessionInLocalDbUnserialized(result.merged, uid, row);
        session_record::setLocalId(result.merged,
                                   result.localId ? result.localId : result.before ? session_record::localIdOf(*result.before) : std::nullopt);
        co_return result;
    });
    co_return co_await std::move(merging);
}

QCoro::Task<bool> SessionHistoryController::upsertRemoteDocument(QString uid, firebase::DocumentSnapshot document,
                                                                 AccountGuard::Ticket ticket) {
    QPointer self(this);
    {
        // Cloud topic ids resolve to local topics only once the topic list is there.
        auto hydrating = waitForInitialTopicHydration(QStringLiteral("upsertRemoteDocument"));
        co_await std::move(hydrating);
        if (!self || !stillCurrent(ticket)) co_return false;
    }
    if (!document.exists()) co_return false;
    Json entry = session_list_projection::mapSessionListProjection(document.data(), document.id(), uid);
    const std::optional<QString> entryCloudId = session_record::cloudIdOf(entry);
    if (!entryCloudId) co_return false;
    const QString id = *entryCloudId;
    // A session whose deletion is still in flight is not brought back.
    if (pendingCloudDeletions_.count(id)) co_return false;
    const bool syncOff = recordOf(entry).cloudSyncEnabled == false;
    // The cloud has the session again: a session hidden as gone is shown again.
    auto releasing = sessionListMembership().unsuppress(uid, id);
    const bool released = co_await std::move(releasing);
    if (!self || !stillCurrent(ticket)) co_return false;
    if (syncOff) {
        if (released) {
            auto localOnly = loadLocalOnlySessions(uid, ticket);
            co_await std::move(localOnly);
        }
        co_return released;
    }
    if (firebase::Firestore *cloud = options_.cloud.account->regionalDatabase()) {
        std::optional<firebase::DocumentSnapshot> cached;
        try {
            auto reading = cloud->doc("users/" + uid + "/sessions/" + id).get(firebase::Source::Cache);
            cached = co_await std::move(reading);
        } catch (const std::exception &) {
            // No cached copy (or a read error): the entry stands as it is.
        }
        if (!self || !stillCurrent(ticket)) co_return false;
        if (cached) takeLaterCachedTopic(entry, document.data(), *cached, uid);
    }
    // A filing whose write is still on its way is later than anything the cloud can tell.
    if (const auto filing = topicFilingsInFlight_.find(id); filing != topicFilingsInFlight_.end() && filing->second.uid == uid)
        for (const auto &[key, value] : filing->second.topic.items()) entry[key] = value;
    // A share of the same cloud id is another owner's session, not this one.
    std::optional<SessionMap> existing;
    for (const SessionListRow &s : sessions_) {
        if (session_record::hasCloudId(s, id) && !sharedSessionKey(s)) {
            existing = s.toJson();
            break;
        }
    }
    const std::optional<SessionRecord> known = existing ? std::optional<SessionRecord>(recordOf(*existing)) : std::nullopt;
    if (const SessionRecord listed = recordOf(entry); listed.topicOrgId) {
        session_record::setLocalTopicId(entry, std::nullopt);
    } else if (listed.topicFirestoreId) {
        const QString topic = *listed.topicFirestoreId;
        if (const auto local = resolveTopicIdFromFirestore(topic, QStringLiteral("sessionList"))) {
            session_record::setLocalTopicId(entry, local);
        } else if (known && !known->topicOrgId && known->topicFirestoreId.value_or(QString()) == topic && known->topicId) {
            session_record::setLocalTopicId(entry, known->topicId);
        }
    }
    const std::optional<qint64> hint = known ? known->localId : std::nullopt;
    auto merging = mergeAndUpsertCloudSessionWithLocalRow(entry, uid, hint);
    CloudMergeResult result = co_await std::move(merging);
    if (!self || !stillCurrent(ticket) || result.skipped) co_return false;
    SessionMap &merged = result.merged;
    session_record::setListState(merged, activeSessionId_.has_value() && session_record::hasCloudId(merged, *activeSessionId_), std::nullopt);
    const SessionMap listed = session_list_data::projectToListSession(merged);
    const bool refreshTopics = shouldRefreshTopicsForSessionTopicChange(result.before ? result.before : existing, merged);
    // An unchanged document changes nothing in the list.
    if (existing && session_list_data::projectToListSession(*existing) == listed) co_return false;
    const std::optional<qint64> listedId = session_record::localIdOf(listed);
    auto mutation = mutateSessions(
        [self, listed, id, listedId](SessionList &list, AccountGuard::Ticket t) -> QCoro::Task<void> {
            if (!self || !t.stillCurrent() || self->pendingCloudDeletions_.count(id)) co_return;
            const int position = self->resolveSessionIndex(list, id, listedId);
            if (position < 0) list.emplace_back(listed);
            else list[std::size_t(position)] = listed;
        },
        QStringLiteral("_upsertRemoteDocument"));
    co_await std::move(mutation);
    if (!self) co_return false;
    // A burst of changes that touch topics reloads the topic list once, after the last of them.
    if (refreshTopics) scheduleTopicRefresh();
    co_return true;
}

