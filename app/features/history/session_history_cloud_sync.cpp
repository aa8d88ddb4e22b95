// SessionHistoryController: the list load (local rows, the cloud session list page by page merged
// into them, the sessions shared with the user, the listener on recent sessions).
#include "features/history/session_history_controller.h"
#include "features/history/shared_session_mapping.h"
#include "runtime/json_variant.h"
#include "features/history/session_speaker_map_store.h"
#include "features/history/session_history_sql.h"

#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/chat/ports.h"
#include "features/history/session_identity_recovery.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/cloud/ports.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "features/history/session_record_mapping.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

const QStringList kPlaceholderTitles{QStringLiteral("Imported Audio Session"), QStringLiteral("Imported Transcript Session"),
                                     QStringLiteral("Session Summary")};

bool isRealTitle(const Json &title) {
    if (title.is_null()) return false;
    const QString t = textOf(title).trimmed();
    return !t.isEmpty() && !kPlaceholderTitles.contains(t);
}

bool missing(const Json &v) { return v.is_null(); }
bool blank(const Json &v) { return v.is_null() || textOf(v).trimmed().isEmpty(); }
bool empty(const Json &v) { return v.is_null() || textOf(v).isEmpty(); }

using session_history_sql::bindValue;
using session_history_sql::rowToJson;

// Local work that exists only on this device survives a merge with the cloud copy.
Json mergeLocalFieldsIntoSession(const Json &local, const Json &cloud) {
    // The cloud's fields, with the local speaker names and the cloud's combined (re-anchored when
    // both sides carry turns).
    Json merged = SessionSpeakerMapTransport::mergeCloudAppliedSession(local, cloud, true, false);
    const auto flag = [](const Json &m) {
        const Json &v = field(m, "has_modern_chat").is_null() ? field(m, "hasModernChat") : field(m, "has_modern_chat");
        return session_helpers::storedFlag(v);
    };
    if (flag(local) || flag(cloud)) {
        merged["has_modern_chat"] = 1;
        merged["hasModernChat"] = true;
    }
    if (!field(local, "id").is_null()) merged["id"] = local["id"];
    if (!field(local, "audio_file_path").is_null()) merged["audio_file_path"] = local["audio_file_path"];
    if (blank(field(cloud, "transcript")) && !field(local, "transcript").is_null()) merged["transcript"] = local["transcript"];
    if (!isRealTitle(field(cloud, "title")) && isRealTitle(field(local, "title"))) merged["title"] = local["title"];
    if (blank(field(cloud, "recap")) && !field(local, "recap").is_null()) merged["recap"] = local["recap"];
    if (empty(field(cloud, "conversations")) && !field(local, "conversations").is_null()) merged["conversations"] = local["conversations"];
    {
        const Json &d = field(cloud, "duration");
        if ((d.is_null() || (d.is_number() && d.get<double>() <= 0)) && !field(local, "duration").is_null()) {
            const Json &l = local["duration"];
            if (l.is_number()) merged["duration"] = JsonVariant::truncatedInteger(l.get<double>());
            else {
                bool ok = false;
                const qint64 v = textOf(l).trimmed().toLongLong(&ok);
                merged["duration"] = ok ? Json(v) : Json(nullptr);
            }
        }
    }
    if (missing(field(cloud, "user_todos"))) merged["user_todos"] = field(local, "user_todos");
    if (missing(field(cloud, "transcript_summary_state")) && !field(local, "transcript_summary_state").is_null()) {
        merged["transcript_summary_state"] = local["transcript_summary_state"];
    }
    if (empty(field(cloud, "transcript_segments")) && !empty(field(local, "transcript_segments"))) {
        merged["transcript_segments"] = local["transcript_segments"];
    }
    for (const char *key : {"meeting_minutes", "source_url", "calendar_context_json", "session_notes"}) {
        if (empty(field(cloud, key)) && !field(local, key).is_null()) merged[key] = local[key];
    }
    if (empty(field(cloud, "cleaned_transcript")) && !field(local, "cleaned_transcript").is_null()) {
        merged["cleaned_transcript"] = local["cleaned_transcript"];
        merged["cleaned_transcript_segments"] = field(local, "cleaned_transcript_segments");
    }
    if (blank(field(merged, "icloudAudioKey"))) {
        QString key = textOf(field(local, "icloud_audio_key")).trimmed();
        if (key.isEmpty()) key = textOf(field(local, "icloudAudioKey")).trimmed();
        if (!key.isEmpty()) {
            merged["icloud_audio_key"] = key.toStdString();
            merged["icloudAudioKey"] = key.toStdString();
        }
    }
    const bool cloudSyncOff = field(cloud, "cloudSyncEnabled").is_boolean() && !cloud["cloudSyncEnabled"].get<bool>();
    const bool shared = field(cloud, "is_shared").is_boolean() && cloud["is_shared"].get<bool>();
    if (cloudSyncOff && !shared) {
        merged["topic_org_id"] = field(local, "topic_org_id");
        merged["topicOrgId"] = field(local, "topic_org_id");
        merged["topic_id"] = field(local, "topic_id");
        merged["topic_firestore_id"] = field(local, "topic_firestore_id");
        if (!field(local, "topic_firestore_id").is_null()) merged["topicId"] = local["topic_firestore_id"];
        else merged.erase("topicId");
    }
    session_record::keepLocalOnlyTopicAfterCloudMerge(merged, local);
    session_record::keepProvenTopicOverPlaceholder(merged, local);
    session_record::mergeSessionTopicSuggestion(merged, cloud, local);
    if (field(local, "is_shared").is_boolean() && local["is_shared"].get<bool>()) {
        merged["is_shared"] = true;
        merged["owner_id"] = field(local, "owner_id");
        if (!field(local, "share_meta").is_null()) merged["share_meta"] = local["share_meta"];
    }
    QString type = textOf(field(merged, "session_type")).trimmed();
    if (type.isEmpty()) type = textOf(field(merged, "sessionType")).trimmed();
    if (type.isEmpty()) type = textOf(field(local, "session_type")).trimmed();
    if (type.isEmpty()) type = textOf(field(local, "sessionType")).trimmed();
    if (!type.isEmpty()) {
        merged["session_type"] = type.toStdString();
        merged["sessionType"] = type.toStdString();
    } else {
        merged.erase("session_type");
        merged.erase("sessionType");
    }
    if (field(merged, "session_context_snapshot").is_null() && field(merged, "sessionContextSnapshot").is_null()) {
        if (!field(local, "session_context_snapshot").is_null()) merged["session_context_snapshot"] = local["session_context_snapshot"];
    }
    // A cleanup made from other turns no longer fits the cloud's turns.
    if (!field(local, "transcript_segments").is_null() && !field(cloud, "transcript_segments").is_null()) {
        const auto decode = [](const Json &v) { return v.is_string() ? JsonVariant::parseText(v.get<std::string>()).value_or(Json(Json::value_t::discarded)) : v; };
        if (decode(local["transcript_segments"]) != decode(cloud["transcript_segments"])) {
            const bool cloudHasCleanup = field(cloud, "cleaned_transcript").is_string() && !textOf(cloud["cleaned_transcript"]).isEmpty();
            for (const char *key : {"cleaned_transcript", "cleaned_transcript_segments", "cleaned_at"}) {
                merged[key] = cloudHasCleanup ? field(cloud, key) : Json(nullptr);
            }
        }
    }
    return merged;
}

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
    const Json document = session_list_projection::mapSessionListProjection(cached.data(), cached.id(), uid);
    for (const char *key : {"topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}) entry[key] = field(document, key);
}

}  // namespace

nlohmann::ordered_json session_history_sql::mergeLocalFieldsIntoSessionMaps(const nlohmann::ordered_json &local,
                                                                         const nlohmann::ordered_json &cloud) {
    return mergeLocalFieldsIntoSession(local, cloud);
}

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
    const Json &cloudIdValue = field(merged, "firestore_id");
    if (!cloudIdValue.is_string()) {
        return field(merged, "id").is_number_integer() ? std::optional<qint64>(merged["id"].get<qint64>()) : std::nullopt;
    }
    const QString id = textOf(cloudIdValue);
    try {
        // The row's columns overlaid by the merged fields, speaker maps combined without re-anchoring.
        Json base = row ? SessionSpeakerMapTransport::mergeCloudAppliedSession(*row, merged, false, true) : merged;
        session_record::mergeSessionTopicSuggestion(base, merged);
        Json sql = session_record::prepareSessionSqliteRow(base, id, hasSuggestedTopicColumn_, uid);
        if (row) {
            if (field(sql, "audio_file_path").is_null()) sql["audio_file_path"] = field(*row, "audio_file_path");
            if (field(sql, "topic_org_id").is_null() && field(sql, "topic_id").is_null() && !blank(field(sql, "topic_firestore_id"))) {
                sql.erase("topic_id");
                logger().w("TOPIC_GUARD: Preserved existing local topic_id for firestore_id=" + id + " (Firestore topicId=\"" +
                           textOf(sql["topic_firestore_id"]) + "\" could not be resolved to local int)");
            }
            const Json incoming = field(sql, "meeting_minutes"), stored = field(*row, "meeting_minutes");
            if (!(incoming.is_string() ? !textOf(incoming).trimmed().isEmpty() : !incoming.is_null())) {
                if (!blank(stored)) sql["meeting_minutes"] = stored;
                else if (incoming.is_null()) sql["meeting_minutes"] = stored;
            }
            if (isRealTitle(field(*row, "title")) && !isRealTitle(field(sql, "title"))) sql.erase("title");
        }
        static const std::set<std::string> clearable{"topic_id", "topic_firestore_id", "topic_org_id", "suggested_topic_id",
                                                     "session_type", "custom_session_type_id", "custom_session_type_snapshot"};
        for (auto it = sql.begin(); it != sql.end();) {
            if (it.value().is_null() && !clearable.count(it.key())) it = sql.erase(it);
            else ++it;
        }
        const auto update = [this, &sql](qint64 rowId) {
            std::string sets;
            for (auto it = sql.begin(); it != sql.end(); ++it) sets += (sets.empty() ? "" : ", ") + it.key() + " = ?";
            SQLite::Statement q(database(), "UPDATE sessions SET " + sets + " WHERE id = ?");
            int index = 1;
            for (auto it = sql.begin(); it != sql.end(); ++it) bindValue(q, index++, it.value());
            q.bind(index, static_cast<int64_t>(rowId));
            return q.exec();
        };
        if (row && field(*row, "id").is_number()) {
            const Json &stored = (*row)["id"];
            const qint64 rowId =
                stored.is_number_integer() ? stored.get<qint64>() : JsonVariant::truncatedInteger(stored.get<double>());
            if (!sql.empty() && update(rowId) == 1) return rowId;
            if (sql.empty()) return rowId;
            // The remembered row is gone: the row of this user that carries the cloud id takes the
            // update; a new row only when there is none.
            if (const std::optional<qint64> other = session_identity::retryUpdateByCloudIdentity(database(), sql, rowId, id, uid))
                return *other;
        }
        sql["cloud_upload_allowed"] = (field(merged, "cloudSyncEnabled").is_boolean() && !merged["cloudSyncEnabled"].get<bool>()) ? 0 : 1;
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
        const Json &idValue = field(cloudMap, "firestore_id");
        const std::optional<QString> id = idValue.is_string() ? std::optional<QString>(textOf(idValue)) : std::nullopt;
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
            for (SyncOffSessionField f : keptBack->pendingFields(uid, *id)) {
                switch (f) {
                case SyncOffSessionField::Notes: cloudMap.erase("session_notes"); cloudMap.erase("sessionNotes"); break;
                case SyncOffSessionField::Title: cloudMap.erase("title"); break;
                case SyncOffSessionField::Recap: cloudMap.erase("recap"); break;
                case SyncOffSessionField::MeetingMinutes: cloudMap.erase("meeting_minutes"); break;
                }
            }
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
        result.merged = result.before ? mergeLocalFieldsIntoSession(*result.before, cloudMap) : cloudMap;
        if (transcriptWithheld && row) syncOffKeepLocalTranscript(result.merged, *row);
        result.localId = self->upsertCloudSessionInLocalDbUnserialized(result.merged, uid, row);
        if (result.localId) result.merged["id"] = *result.localId;
        else if (result.before && field(*result.before, "id").is_number_integer()) result.merged["id"] = (*result.before)["id"];
        else result.merged.erase("id");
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
    if (!field(entry, "firestore_id").is_string()) co_return false;
    const QString id = textOf(entry["firestore_id"]);
    // A session whose deletion is still in flight is not brought back.
    if (pendingCloudDeletions_.count(id)) co_return false;
    const bool syncOff = field(entry, "cloudSyncEnabled").is_boolean() && !entry["cloudSyncEnabled"].get<bool>();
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
    for (const SessionMap &s : sessions_) {
        if (textOf(field(s, "firestore_id")) == id && !sharedSessionKey(s)) {
            existing = s;
            break;
        }
    }
    if (!field(entry, "topic_org_id").is_null()) {
        entry["topic_id"] = nullptr;
    } else if (!field(entry, "topic_firestore_id").is_null()) {
        const QString topic = textOf(entry["topic_firestore_id"]);
        if (const auto local = resolveTopicIdFromFirestore(topic, QStringLiteral("sessionList"))) {
            entry["topic_id"] = *local;
        } else if (existing && field(*existing, "topic_org_id").is_null() && textOf(field(*existing, "topic_firestore_id")) == topic &&
                   !field(*existing, "topic_id").is_null()) {
            entry["topic_id"] = (*existing)["topic_id"];
        }
    }
    std::optional<qint64> hint;
    if (existing && field(*existing, "id").is_number_integer()) hint = (*existing)["id"].get<qint64>();
    auto merging = mergeAndUpsertCloudSessionWithLocalRow(entry, uid, hint);
    CloudMergeResult result = co_await std::move(merging);
    if (!self || !stillCurrent(ticket) || result.skipped) co_return false;
    SessionMap &merged = result.merged;
    merged.erase("is_pending_sync");
    merged["is_active"] = activeSessionId_.has_value() && *activeSessionId_ == textOf(field(merged, "firestore_id"));
    const SessionMap listed = session_list_data::projectToListSession(merged);
    const bool refreshTopics = shouldRefreshTopicsForSessionTopicChange(result.before ? result.before : existing, merged);
    // An unchanged document changes nothing in the list.
    if (existing && session_list_data::projectToListSession(*existing) == listed) co_return false;
    const std::optional<qint64> listedId = field(listed, "id").is_number_integer() ? std::optional<qint64>(listed["id"].get<qint64>()) : std::nullopt;
    auto mutation = mutateSessions(
        [self, listed, id, listedId](std::vector<SessionMap> &list, AccountGuard::Ticket t) -> QCoro::Task<void> {
            if (!self || !t.stillCurrent() || self->pendingCloudDeletions_.count(id)) co_return;
            const int position = self->resolveSessionIndex(list, id, listedId);
            if (position < 0) list.push_back(listed);
            else list[std::size_t(position)] = listed;
        },
        QStringLiteral("_upsertRemoteDocument"));
    co_await std::move(mutation);
    if (!self) co_return false;
    // A burst of changes that touch topics reloads the topic list once, after the last of them.
    if (refreshTopics) scheduleTopicRefresh();
    co_return true;
}

QCoro::Task<void> SessionHistoryController::processRemotePage(QString uid, std::shared_ptr<const firebase::QuerySnapshot> page,
                                                              AccountGuard::Ticket ticket) {
    QPointer self(this);
    {
        auto hydrating = waitForInitialTopicHydration(QStringLiteral("processRemotePage"));
        co_await std::move(hydrating);
        if (!self || !stillCurrent(ticket)) co_return;
    }
    bool changed = false;
    for (const firebase::DocumentSnapshot &doc : page->docs()) {
        auto upsert = upsertRemoteDocument(uid, doc, ticket);
        const bool one = co_await std::move(upsert);
        if (!self || !stillCurrent(ticket)) co_return;
        changed = changed || one;
    }
    const bool hadMore = hasMoreSessions_;
    const bool full = page->size() >= kCloudPageSize;
    if (!page->metadata().fromCache || full) hasMoreSessions_ = full;
    if (changed) {
        const SessionSortType sort = sortType_;
        auto filtering = mutateSessions(
            [sort](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.erase(std::remove_if(list.begin(), list.end(), [](const SessionMap &s) { return !isValidSession(s); }), list.end());
                sortSessionsListInternal(list, sort);
                co_return;
            },
            QStringLiteral("loadMoreSessions"));
        co_await std::move(filtering);
        if (!self) co_return;
        expandMostRecentDate();
    } else if (hadMore && !hasMoreSessions_) {
        emit sessionsChanged();
    }
}

QCoro::Task<bool> SessionHistoryController::fetchInitialCloudSessions(QString uid, bool refreshRemote, AccountGuard::Ticket ticket) {
    QPointer self(this);
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) co_return false;
    const firebase::Query query =
        cloud->collection("users/" + uid + "/sessionList").orderBy(QStringLiteral("startTime"), true).limit(kCloudPageSize);
    bool fromCache = false;
    bool fromServer = refreshRemote;
    int cacheCount = 0;
    try {
        auto cacheRead = query.get(firebase::Source::Cache);
        auto cached = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(cacheRead));
        if (!self || !stillCurrent(ticket)) co_return false;
        if (!cached->empty()) {
            cacheCount = cached->size();
            lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(cached->docs().back());
            auto processing = processRemotePage(uid, cached, ticket);
            co_await std::move(processing);
            if (!self) co_return false;
            logger().i("Loaded " + QString::number(cacheCount) + " sessions from Firestore cache");
            fromCache = true;
        } else {
            lastCloudPageDocument_.reset();
            if (!initialCloudFetchCompleted_) {
                logger().i(QStringLiteral("Cache empty on first load, enabling one-time server fetch for hydration"));
                fromServer = true;
            }
        }
        if (!fromServer) {
            logger().i("Sessions reload skipped: using cache with " + QString::number(cacheCount) + " sessions");
            initialCloudFetchCompleted_ = false;
            co_return fromCache;
        }
        auto serverRead = withTimeout(query.get(firebase::Source::Server), kServerFetchTimeout);
        auto server = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(serverRead));
        if (!self || !stillCurrent(ticket)) co_return false;
        logger().i("Sessions reload: source=server count=" + QString::number(server->size()) + " bytes=unknown");
        if (server->empty()) lastCloudPageDocument_.reset();
        else lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(server->docs().back());
        auto processing = processRemotePage(uid, server, ticket);
        co_await std::move(processing);
        if (!self) co_return false;
        logger().i("Loaded " + QString::number(server->size()) + " sessions from Firestore server");
        initialCloudFetchCompleted_ = true;
        co_return fromCache || !server->empty();
    } catch (const TimeoutError &) {
        if (!self) co_return false;
        logger().w("Sessions server fetch timed out after " + QString::number(kServerFetchTimeout.count()) +
                   "s, keeping cached list");
    } catch (const std::exception &e) {
        if (!self) co_return false;
        logger().w(QStringLiteral("Failed to fetch initial cloud sessions, falling back to local"), e);
    }
    initialCloudFetchCompleted_ = false;
    co_return fromCache;
}

QCoro::Task<void> SessionHistoryController::loadLocalOnlySessions(QString uid, AccountGuard::Ticket ticket) {
    QPointer self(this);
    try {
        const std::vector<SessionMap> rows = querySessionsForList(uid);
        if (rows.empty()) co_return;
        std::vector<SessionMap> toAdd;
        std::vector<std::pair<SessionMap, std::optional<qint64>>> toReplace;
        for (SessionMap row : rows) {
            const QString cloudId = textOf(field(row, "firestore_id"));
            const std::optional<qint64> localId =
                field(row, "id").is_number_integer() ? std::optional<qint64>(row["id"].get<qint64>()) : std::nullopt;
            const int position = resolveSessionIndex(sessions_, cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId), localId);
            if (!cloudId.isEmpty() && position >= 0) continue;
            if (isSuppressedRow(row)) continue;
            row["is_pending_sync"] = cloudId.isEmpty();
            row["cloudSyncEnabled"] = !cloudId.isEmpty();
            if (position < 0) toAdd.push_back(std::move(row));
            else toReplace.emplace_back(std::move(row), localId);
        }
        if (toAdd.empty() && toReplace.empty()) co_return;
        auto adding = mutateSessions(
            [self, toAdd, toReplace](std::vector<SessionMap> &list, AccountGuard::Ticket t) -> QCoro::Task<void> {
                if (!self || !t.stillCurrent()) co_return;
                for (const auto &[row, localId] : toReplace) {
                    const int position = self->resolveSessionIndex(list, std::nullopt, localId);
                    if (position >= 0) list[std::size_t(position)] = session_list_data::projectToListSession(row);
                    else list.push_back(session_list_data::projectToListSession(row));
                }
                for (const SessionMap &row : toAdd) list.push_back(session_list_data::projectToListSession(row));
                logger().i("Loaded " + QString::number(toAdd.size() + toReplace.size()) +
                           " local Sessions outside the current cloud page. Total sessions now: " + QString::number(list.size()));
                co_return;
            },
            QStringLiteral("_loadLocalOnlySessions"));
        co_await std::move(adding);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading local-only sessions"), e);
    }
    Q_UNUSED(ticket);
}

QCoro::Task<void> SessionHistoryController::loadMoreSessions() {
    QPointer self(this);
    const QString uid = currentUid();
    auto cloudSync = options_.cloud.cloudSync;
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (uid.isEmpty() || !(cloudSync->isRegistered() && cloudSync->isEnabled()) || !hasMoreSessions_ || !lastCloudPageDocument_ ||
        isLoadingMore_ || !cloud) {
        co_return;
    }
    const AccountGuard::Ticket ticket = captureTicket();
    isLoadingMore_ = true;
    emit loadingMoreChanged();
    try {
        const firebase::Query query = cloud->collection("users/" + uid + "/sessionList")
                                          .orderBy(QStringLiteral("startTime"), true)
                                          .startAfterDocument(*lastCloudPageDocument_)
                                          .limit(kCloudPageSize);
        std::shared_ptr<const firebase::QuerySnapshot> cachePage, page;
        try {
            auto cacheRead = query.get(firebase::Source::Cache);
            cachePage = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(cacheRead));
        } catch (const std::exception &) {
        }
        if (!self) co_return;
        if (cachePage && (cachePage->size() >= kCloudPageSize || !hasMoreSessions_)) {
            page = cachePage;
        } else {
            try {
                auto read = withTimeout(query.get(firebase::Source::Default), kNextPageTimeout);
                page = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(read));
            } catch (const std::exception &) {
                logger().d(QStringLiteral("Session pagination fetch failed (offline or timeout)"));
                page = cachePage;
            }
        }
        if (!self) co_return;
        if (page && stillCurrent(ticket)) {
            if (!page->empty() && (!page->metadata().fromCache || page->size() >= kCloudPageSize)) {
                lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(page->docs().back());
                userLoadedMorePages_ = true;
            }
            auto processing = processRemotePage(uid, page, ticket);
            co_await std::move(processing);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading more sessions"), e);
    }
    if (!self) co_return;
    isLoadingMore_ = false;
    emit loadingMoreChanged();
}

// ---------------------------------------------------------------- listener

void SessionHistoryController::subscribeToRecentSessions(const QString &uid) {
    const quint64 generation = ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
    remoteRemovalTokens_.clear();
    hasMoreSessions_ = true;
    countTracker_->onListenerResubscribed();
    if (isDeviceCurrentlyRecording()) {
        // No listener until the recording ends; its end subscribes again.
        logger().i(QStringLiteral("Skipping recent sessions listener - device is recording (egress optimization)"));
        listenersPausedForRecording_ = true;
        return;
    }
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) return;
    const firebase::Query query =
        cloud->collection("users/" + uid + "/sessionList").orderBy(QStringLiteral("startTime"), true).limit(kCloudPageSize);
    logger().i("[SessionsListener] Subscribing (generation " + QString::number(generation) + ")");
    auto first = std::make_shared<bool>(true);
    QPointer self(this);
    const AccountGuard::Ticket ticket = captureTicket();
    recentSessionsSubscription_ = query.addSnapshotListener(
        [self, uid, generation, first, ticket](const firebase::QuerySnapshot &snapshot) {
            if (!self) return;
            logger().d("[SessionsListener] snapshot: fromCache=" + QString(snapshot.metadata().fromCache ? "true" : "false") +
                       " docs=" + QString::number(snapshot.size()) + " changes=" + QString::number(snapshot.docChanges().size()));
            auto shared = std::make_shared<const firebase::QuerySnapshot>(snapshot);
            fireAndForget(self->maybeRunDeletionCatchUp(uid, shared, generation), QStringLiteral("[DeletionCatchUp] run failed"));
            bool membershipChanged = false;
            for (const firebase::DocumentChange &change : snapshot.docChanges()) {
                if (change.type != firebase::DocumentChange::Type::Modified) membershipChanged = true;
            }
            self->countTracker_->onListenerSnapshot(uid, membershipChanged, snapshot.metadata().fromCache);
            // A snapshot that differs only in its metadata is not applied.
            const bool apply = *first || !snapshot.docChanges().empty();
            *first = false;
            if (!apply) return;
            // While a server snapshot is applied the list is syncing.
            self->setRemoteSyncActive(!shared->metadata().fromCache);
            fireAndForget(
                [self, uid, shared, generation, ticket]() -> QCoro::Task<void> {
                    std::exception_ptr failure;
                    try {
                        auto processing = self->processRemoteSnapshot(uid, shared, generation, ticket);
                        co_await std::move(processing);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    if (self) self->setRemoteSyncActive(false);
                    if (failure) std::rethrow_exception(failure);
                },
                QStringLiteral("Firestore stream error"));
        },
        [self](const firebase::FirestoreException &error) {
            logger().e(QStringLiteral("Firestore stream error"), error);
            if (self) self->setRemoteSyncActive(false);
        },
        firebase::MetadataChanges::Include);
}

QCoro::Task<void> SessionHistoryController::processRemoteSnapshot(QString uid, std::shared_ptr<const firebase::QuerySnapshot> snapshot,
                                                                  quint64 generation, AccountGuard::Ticket ticket) {
    QPointer self(this);
    const auto current = [&] { return self && generation == self->recentSessionsListenerGeneration_ && self->stillCurrent(ticket); };
    if (!current()) co_return;
    bool changed = false;
    for (const firebase::DocumentChange &change : snapshot->docChanges()) {
        const QString id = change.doc.id();
        if (change.type == firebase::DocumentChange::Type::Removed) {
            // Removals wait for a confirmed server read before anything local goes.
            auto confirming = confirmAndApplyRemoteRemoval(uid, id, generation);
            const bool one = co_await std::move(confirming);
            if (!current()) co_return;
            changed = changed || one;
            continue;
        }
        // The session is back: a pending removal of it must not complete.
        remoteRemovalTokens_.erase(id);
        auto upsert = upsertRemoteDocument(uid, change.doc, ticket);
        const bool one = co_await std::move(upsert);
        if (!current()) co_return;
        changed = changed || one;
    }
    if (changed) {
        auto stamping = applyActiveSessionState();
        co_await std::move(stamping);
        if (!current()) co_return;
        const SessionSortType sort = sortType_;
        auto filtering = mutateSessions(
            [sort](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.erase(std::remove_if(list.begin(), list.end(), [](const SessionMap &s) { return !isValidSession(s); }), list.end());
                sortSessionsListInternal(list, sort);
                co_return;
            },
            QStringLiteral("_processRemoteSnapshot"));
        co_await std::move(filtering);
        if (!current()) co_return;
        expandMostRecentDate();
    }
    if (!userLoadedMorePages_) {
        if (!snapshot->empty()) lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(snapshot->docs().back());
        hasMoreSessions_ = snapshot->size() >= kCloudPageSize;
    }
}

// ---------------------------------------------------------------- the list load

QCoro::Task<void> SessionHistoryController::loadSessions(bool refreshRemote) {
    Q_UNUSED(refreshRemote);
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        initialCloudFetchCompleted_ = false;
        {
            auto pending_ = mutateSessions(
            [](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.clear();
                co_return;
            },
            QStringLiteral("loadSessions:no-user"));
            co_await std::move(pending_);
        }
        co_return;
    }
    const AccountGuard::Ticket ticket = captureTicket();
    co_await waitForDatabaseReady();
    if (!self) co_return;
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (after db ready), discarding stale data"));
        co_return;
    }
    auto cloudSync = options_.cloud.cloudSync;
    if (cloudSync->isRegistered() && !cloudSync->isConfirmingRememberedOrgPolicy()) {
        co_await cloudSync->loadCloudSyncPreference();
        if (!self) co_return;
    }
    startLegacyUploadDecisions(uid);
    {
        auto loadingMembership = sessionListMembership().load(uid);
        co_await std::move(loadingMembership);
        if (!self) co_return;
        if (!stillCurrent(ticket)) {
            logger().w(QStringLiteral("User changed while loading Session-list membership state, discarding stale data"));
            co_return;
        }
    }
    setLoading(true);
    const bool syncOn = cloudSync->isRegistered() && cloudSync->isEnabled() && options_.cloud.account->regionalDatabase();
    bool localRead = false;
    {
        auto pending_ = populateSessionsFromLocal(uid, ticket);
        localRead = co_await std::move(pending_);
    }
    if (!self) co_return;
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (after local populate), discarding stale data"));
        setLoading(false);
        co_return;
    }
    // An unreadable list is empty for want of rows, not because the account has none.
    localListComplete_ = !syncOn && localRead;
    if (syncOn) {
        // Edits kept back while sync was off go up before the cloud copy is read.
        {
            auto uploading = uploadKeptBackEdits(uid);
            co_await std::move(uploading);
            if (!self) co_return;
            auto replaying = replayPendingTranscripts(uid);
            co_await std::move(replaying);
            if (!self) co_return;
        }
        if (refreshRemote) {
            lastCloudPageDocument_.reset();
            hasMoreSessions_ = true;
        }
        auto fetching = fetchInitialCloudSessions(uid, refreshRemote, ticket);
        const bool fetched = co_await std::move(fetching);
        if (!self) co_return;
        if (!stillCurrent(ticket)) {
            logger().w(QStringLiteral("User changed during loadSessions (after cloud fetch), discarding stale data"));
            setLoading(false);
            co_return;
        }
        auto reconciling = sessionListMembership().reconcileOnce(uid);
        const bool membershipChanged = co_await std::move(reconciling);
        if (!self) co_return;
        if (membershipChanged) {
            auto suppressing = applySessionListSuppression();
            co_await std::move(suppressing);
            if (!self) co_return;
        }
        auto localOnly = loadLocalOnlySessions(uid, ticket);
        co_await std::move(localOnly);
        if (!self) co_return;
        auto repairing = repairTopicAssignments(uid);
        co_await std::move(repairing);
        if (!self) co_return;
        if (fetched) {
            auto again = populateSessionsFromLocal(uid, ticket);
            co_await std::move(again);
            if (!self) co_return;
        }
    }
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (before shared sessions), discarding stale data"));
        setLoading(false);
        co_return;
    }
    {
        auto shared = loadSharedSessions();
        co_await std::move(shared);
        if (!self) co_return;
    }
    setLoading(false);
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (before subscriptions), discarding stale data"));
        co_return;
    }
    if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) {
        logger().i(QStringLiteral("Cloud sync disabled; skipping Firestore stream subscription"));
        // Entries the active-session listener marked lose the mark (nothing else was marked).
        const bool wasStamped = activeSessionId_.has_value();
        stopCloudListeners();
        initialCloudFetchCompleted_ = false;
        if (wasStamped) {
            auto stamping = applyActiveSessionState();
            co_await std::move(stamping);
            if (!self) co_return;
        }
    } else {
        // While the App is hidden the listeners stay off; its return brings them back.
        if (!listenersPausedForLifecycle_) {
            setupSessionActiveWorker();
            if (!recentSessionsSubscription_.isActive()) subscribeToRecentSessions(uid);
            if (!activeSessionSubscription_.isActive()) subscribeToActiveSession(uid);
        }
        countTracker_->ensureFresh(uid, refreshRemote);
    }
    hasLoadedSessions_ = true;
    startChatSweep();
    if (syncOn) startSessionHistoryBackfill(uid);
}

// ---------------------------------------------------------------- listener pauses
// The listeners cost reads: the recent-sessions listener is off while this device records a
// session, and both listeners are off while the App is hidden.
bool SessionHistoryController::isDeviceCurrentlyRecording() {
    if (!liveSession_) return false;
    try {
        setupSessionActiveWorker();
        return liveSession_->isSessionActiveFlag();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not read the session-active flag"), e);
        return false;
    }
}

void SessionHistoryController::setupSessionActiveWorker() {
    if (!liveSession_ || sessionActiveWorker_) return;
    try {
        lastSessionActive_ = liveSession_->isSessionActiveFlag();
        QPointer self(this);
        // The port reports every change of the active or paused flag: only the active flag counts here.
        sessionActiveWorker_ = liveSession_->watchSessionState(this, [self] {
            if (!self || !self->liveSession_) return;
            const bool active = self->liveSession_->isSessionActiveFlag();
            if (active == self->lastSessionActive_) return;
            self->lastSessionActive_ = active;
            const QString uid = self->currentUid();
            if (uid.isEmpty()) return;
            if (active) {
                self->pauseListenersForRecording();
            } else {
                self->resumeListenersAfterRecording(uid);
            }
        });
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error setting up session active worker"), e);
    }
}

void SessionHistoryController::pauseListenersForRecording() {
    session_chat::pauseSweep();
    if (listenersPausedForRecording_) return;
    logger().i(QStringLiteral("Recording started - pausing session doc listeners to reduce egress"));
    listenersPausedForRecording_ = true;
    // A late snapshot of the cancelled listener is dropped by its generation.
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
}

void SessionHistoryController::resumeListenersAfterRecording(const QString &uid) {
    startChatSweep();
    if (!listenersPausedForRecording_) return;
    logger().i(QStringLiteral("Recording ended - resuming session doc listeners"));
    listenersPausedForRecording_ = false;
    if (listenersPausedForLifecycle_) {
        logger().i(QStringLiteral("Skipping listener resume - app is backgrounded"));
        return;
    }
    const auto &cloudSync = options_.cloud.cloudSync;
    if (cloudSync->isRegistered() && cloudSync->isEnabled()) {
        subscribeToRecentSessions(uid);
        startSessionHistoryBackfill(uid);
    } else {
        logger().i(QStringLiteral("Skipping listener resume - cloud sync disabled"));
    }
}

void SessionHistoryController::didChangeAppLifecycleState(bool foreground) {
    if (closed_) return;
    if (foreground) {
        if (options_.ports.localModel) options_.ports.localModel->recheckProcessHealth();
        if (listenersPausedForLifecycle_) resumeFirestoreListeners();
        options_.neighbours->retryPendingICloudUploads();
    } else {
        pauseFirestoreListeners();
    }
}

void SessionHistoryController::pauseFirestoreListeners() {
    if (listenersPausedForLifecycle_) return;
    logger().i(QStringLiteral("App backgrounded - pausing Firestore listeners to save battery"));
    listenersPausedForLifecycle_ = true;
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
    activeSessionSubscription_.remove();
}

void SessionHistoryController::resumeFirestoreListeners() {
    if (!listenersPausedForLifecycle_) return;
    // The flag goes on every resume attempt, also when the resume is skipped or deferred.
    listenersPausedForLifecycle_ = false;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("App resumed but no user logged in - skipping listener resume"));
        return;
    }
    const auto &cloudSync = options_.cloud.cloudSync;
    if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) {
        logger().i(QStringLiteral("App resumed but cloud sync disabled - skipping listener resume"));
        return;
    }
    if (!options_.cloud.account->regionalDatabaseReadyFor(uid)) {
        // The next session load brings them back.
        logger().i(QStringLiteral("App resumed before regional service ready - deferring listener resume"));
        return;
    }
    logger().i(QStringLiteral("App resumed - resuming Firestore listeners"));
    if (databaseReady_) {
        fireAndForget(replayPendingTranscripts(uid), QStringLiteral("Pending transcript replay failed"), FailureLogLevel::Warning);
        fireAndForget(uploadKeptBackEdits(uid), QStringLiteral("Kept-back edit upload failed"), FailureLogLevel::Warning);
    }
    subscribeToRecentSessions(uid);
    subscribeToActiveSession(uid);
}

// ---------------------------------------------------------------- history backfill

// Reads the store it was made by; once the store is gone it answers as a closed, signed-out one.
class SessionHistoryController::HistoryBackfillSources final : public SessionHistoryBackfillService::Sources {
public:
    explicit HistoryBackfillSources(SessionHistoryController *store) : self_(store), account_(store->options_.cloud.account) {}

    SQLite::Database *database() override { return self_ && self_->databaseReady_ ? self_->database_.get() : nullptr; }
    bool hasSuggestedTopicColumn() const override { return self_ && self_->hasSuggestedTopicColumn_; }
    firebase::Firestore *cloud() override { return account_->regionalDatabase(); }
    QString currentUid() const override { return account_->currentUid(); }
    bool regionReadyFor(const QString &uid) const override { return account_->regionalDatabaseReadyFor(uid); }
    bool deviceRecording() const override { return self_ && self_->isDeviceCurrentlyRecording(); }
    QCoro::Task<std::optional<qint64>> cloudSessionCount(QString uid) override {
        QPointer self = self_;
        if (!self) co_return std::nullopt;
        auto counting = self->refreshCloudSessionCountForBackfill(uid);
        co_return co_await std::move(counting);
    }
    PreferencesStore *preferences() override { return &PreferencesStore::instance(); }
    std::optional<Json> mapDocument(const firebase::DocumentSnapshot &doc, const QString &uid) override {
        if (!self_) return std::nullopt;
        session_list_projection::SessionDocumentContext context;
        context.uid = uid;
        context.topics = self_->localTopicIds(QStringLiteral("loadSessions"));
        return session_list_projection::mapFirestoreSessionDocument(doc.data(), doc.id(), context);
    }
    QCoro::Task<bool> serialize(std::function<bool()> step) override {
        QPointer self = self_;
        if (!self) throw std::runtime_error("Session history store closed");
        auto running = self->serializeSessionDatabaseMutation([step = std::move(step)]() -> QCoro::Task<bool> { co_return step(); });
        co_return co_await std::move(running);
    }
    QCoro::Task<void> pagePause() override {  // one turn of the event loop, whatever the clock
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
    }
    quint64 removalMark() const override { return self_ ? self_->pendingCloudDeletions_.mark() : 0; }
    bool removedSince(const QString &cloudId, quint64 mark) const override {
        return !self_ || self_->pendingCloudDeletions_.removedSince(cloudId, mark);
    }

private:
    QPointer<SessionHistoryController> self_;
    std::shared_ptr<SessionHistoryAccount> account_;
};

SessionHistoryBackfillService &SessionHistoryController::historyBackfillService() {
    if (!historyBackfillServiceInstance_)
        historyBackfillServiceInstance_ = std::make_shared<SessionHistoryBackfillService>(std::make_shared<HistoryBackfillSources>(this));
    return *historyBackfillServiceInstance_;
}

void SessionHistoryController::startSessionHistoryBackfill(const QString &uid) {
    try {
        if (!hasLoadedSessions_ || !databaseReady_ || uid.isEmpty() || currentUid() != uid || isDeviceCurrentlyRecording()) return;
        const auto &cloudSync = options_.cloud.cloudSync;
        if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) return;
        fireAndForget(historyBackfillService().run(), QStringLiteral("Session history backfill failed"));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not schedule the Session history backfill"), e);
    }
}

// ---------------------------------------------------------------- sessions shared with the user

QCoro::Task<void> SessionHistoryController::loadSharedSessions() {
    QPointer self(this);
    const QString uid = currentUid();
    const AccountGuard::Ticket ticket = captureTicket();
    {
        auto hydrating = waitForInitialTopicHydration(QStringLiteral("loadSharedSessions"));
        co_await std::move(hydrating);
        if (!self || !stillCurrent(ticket)) co_return;
    }
    try {
        auto call = options_.neighbours->callFunction(QStringLiteral("getSharedSessions"),
                                                     firebase::Value(firebase::Map{{QStringLiteral("limit"), firebase::Value(qint64(100))}}));
        const firebase::Value answer = co_await std::move(call);
        if (!self || !stillCurrent(ticket)) co_return;
        if (answer.type() != firebase::ValueType::Map) throw std::runtime_error("getSharedSessions answered no map");
        const firebase::Map &result = answer.map();
        const firebase::Value *partialValue = result.find(u"partial");
        const bool partial = partialValue && partialValue->type() == firebase::ValueType::Boolean && partialValue->toBool();
        // A share is known by its owner and its cloud id: two owners may use the same id, and so may
        // the user's own sessions. A later element with the same key replaces an earlier one.
        std::vector<std::pair<SharedSessionKey, SessionMap>> fresh;
        if (const firebase::Value *list = result.find(u"sessions"); list && list->type() != firebase::ValueType::Null) {
            if (list->type() != firebase::ValueType::Array) throw std::runtime_error("getSharedSessions sessions is not a list");
            for (const firebase::Value &element : list->array()) {
                if (element.type() != firebase::ValueType::Map) throw std::runtime_error("getSharedSessions element is not a map");
                const firebase::Map &m = element.map();
                const firebase::Value *sid = m.find(u"sessionId");
                const firebase::Value *oid = m.find(u"ownerId");
                for (const firebase::Value *v : {sid, oid}) {
                    if (v && v->type() != firebase::ValueType::Null && v->type() != firebase::ValueType::String) {
                        throw std::runtime_error("getSharedSessions ids are not text");
                    }
                }
                const firebase::Value *data = m.find(u"data");
                if (!sid || !oid || sid->type() != firebase::ValueType::String || oid->type() != firebase::ValueType::String || !data ||
                    data->type() != firebase::ValueType::Map) {
                    continue;
                }
                std::optional<Json> shareMeta;
                if (const firebase::Value *meta = m.find(u"shareMeta"); meta && meta->type() == firebase::ValueType::Map) {
                    shareMeta = session_list_projection::cloudValueToJson(*meta);
                }
                const auto mapped = std::optional<Json>(mapCallableSessionData(
                    data->map(), oid->toString(), sid->toString(), shareMeta, [self](const std::optional<QString> &topic) -> std::optional<qint64> {
                        return self && topic ? self->resolveTopicIdFromFirestore(*topic, QStringLiteral("loadSharedSessions")) : std::nullopt;
                    }));
                SharedSessionKey key{oid->toString(), textOf(field(*mapped, "firestore_id"))};
                if (key.cloudId.isEmpty()) key.cloudId = sid->toString();
                const SessionMap entry = session_list_data::projectToListSession(*mapped);
                auto same = std::find_if(fresh.begin(), fresh.end(), [&](const auto &p) { return p.first == key; });
                if (same != fresh.end()) same->second = entry;
                else fresh.emplace_back(key, entry);
            }
        }
        auto changed = std::make_shared<bool>(false);
        {
            auto pending_ = mutateSessions(
                [fresh, partial, changed](std::vector<SessionMap> &list, AccountGuard::Ticket t) -> QCoro::Task<void> {
                    if (!t.stillCurrent()) co_return;
                    if (partial) {
                        logger().w(QStringLiteral("Skipped pruning shared sessions due to partial server response"));
                    } else {
                        const auto before = list.size();
                        list.erase(std::remove_if(list.begin(), list.end(),
                                                  [&](const SessionMap &s) {
                                                      const std::optional<SharedSessionKey> key = sharedSessionKey(s);
                                                      if (!key) return false;
                                                      return key->cloudId.isEmpty() ||
                                                             std::none_of(fresh.begin(), fresh.end(), [&](const auto &p) { return p.first == *key; });
                                                  }),
                                   list.end());
                        if (list.size() != before) *changed = true;
                    }
                    for (const auto &[key, entry] : fresh) {
                        // Only the same owner's share is replaced, never a session of the user's own.
                        auto same = std::find_if(list.begin(), list.end(), [&](const SessionMap &s) { return sharedSessionKey(s) == key; });
                        if (same != list.end()) *same = entry;
                        else list.push_back(entry);
                        *changed = true;
                    }
                    co_return;
                },
                QStringLiteral("_loadSharedSessions:reconcile"));
            co_await std::move(pending_);
        }
        if (!self) co_return;
        if (*changed) {
            auto sorting = applySortToSessions();
            co_await std::move(sorting);
            if (!self) co_return;
            expandMostRecentDate();
        } else if (partial) {
            logger().w(QStringLiteral("Shared sessions not updated due to partial response; will retry on next load"));
        }
    } catch (const firebase::FirebaseException &e) {
        static const QStringList transient{QStringLiteral("unavailable"), QStringLiteral("deadline-exceeded"),
                                           QStringLiteral("resource-exhausted"), QStringLiteral("cancelled")};
        if (transient.contains(e.code())) logger().w("getSharedSessions callable failed: " + e.code());
        else logger().e("getSharedSessions callable failed: " + e.code());
    } catch (const TimeoutError &e) {
        logger().w("getSharedSessions callable failed unexpectedly (type=" + LogError::typeNameOf(e) + ")");
    } catch (const std::exception &e) {
        logger().e("getSharedSessions callable failed unexpectedly (type=" + LogError::typeNameOf(e) + ")", e);
    }
}
