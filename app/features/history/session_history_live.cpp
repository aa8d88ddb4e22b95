// SessionHistoryController: the live session's row (its current session record), the speaker maps,
// the reads of one session, the export reads, and the account's live activities.
#include "features/history/session_history_controller.h"
#include "features/history/session_record_mapping.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_history_sql.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "core/transcript/stored_transcript_segments.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;
using session_record::hasCloudId;
using session_history_sql::bindValue;
using session_history_sql::rowToJson;

std::string s(const QString &text) { return text.toStdString(); }

std::optional<QString> optionalText(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return QString::fromStdString(c.getString());
}

// A local id given as an integer or as the decimal text of one.
std::optional<qint64> localIdOf(const QVariant &value, bool allowText) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const int type = value.typeId();
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong) {
        return value.toLongLong();
    }
    if (allowText && type == QMetaType::QString) {
        bool ok = false;
        const qint64 id = value.toString().trimmed().toLongLong(&ok);
        if (ok) return id;
    }
    return std::nullopt;
}

// The body columns a sparse row (one whose transcript is NULL) takes from its cloud copy when they
// are empty locally.
const std::vector<const char *> &sparseBodyColumns() {
    static const std::vector<const char *> columns{"transcript",          "transcript_segments", "speaker_map",
                                                   "conversations",       "recap",               "meeting_minutes",
                                                   "session_notes",       "cleaned_transcript",  "cleaned_transcript_segments",
                                                   "calendar_context_json", "user_todos"};
    return columns;
}

}  // namespace

// ---------------------------------------------------------------- the live session's row

// The store's side of its current session record. The record is the store's own member, so the
// store outlives every call the record makes.
class SessionHistoryController::CurrentSessionStore final : public CurrentSessionRecord::Store {
public:
    explicit CurrentSessionStore(SessionHistoryController *store) : store_(store) {}

    SQLite::Database &database() override { return store_->database(); }
    QCoro::Task<void> waitForDatabaseReady() override { return store_->waitForDatabaseReady(); }
    QCoro::Task<void> serializeDatabaseMutation(std::function<QCoro::Task<void>()> job) override {
        return store_->serializeSessionDatabaseMutation(std::move(job));
    }
    QCoro::Task<void> mutateSessions(CurrentSessionRecord::ListMutation mutation, QString producer) override {
        return store_->mutateSessions(std::move(mutation), std::move(producer));
    }
    int listIndexOf(const std::vector<SessionMap> &list, qint64 localId) const override {
        return store_->resolveSessionIndex(list, std::nullopt, localId);
    }
    std::optional<SessionMap> &selectedSession() override { return store_->selectedSession_; }
    void refreshSessionCount(const QString &uid) override {
        fireAndForget(store_->countTracker_->refresh(uid), QStringLiteral("Session count refresh failed"));
    }

private:
    SessionHistoryController *store_;
};

std::unique_ptr<CurrentSessionRecord> SessionHistoryController::makeCurrentRecord() {
    auto record = std::make_unique<CurrentSessionRecord>(std::make_shared<CurrentSessionStore>(this), options_.cloud.account,
                                                         options_.neighbours);
    connect(record.get(), &CurrentSessionRecord::sessionChanged, this, &SessionHistoryController::currentSessionChanged);
    connect(record.get(), &CurrentSessionRecord::listChanged, this, &SessionHistoryController::sessionsChanged);
    return record;
}

void SessionHistoryController::setCurrentSession(std::optional<SessionMap> session) { currentRecord_->set(std::move(session)); }

QCoro::Task<void> SessionHistoryController::startNewSession(NewSessionRecord session) { return currentRecord_->start(std::move(session)); }

QCoro::Task<void> SessionHistoryController::updateCurrentSession(CurrentSessionPatch update) {
    return currentRecord_->update(std::move(update));
}

void SessionHistoryController::markSessionInactive(std::optional<QString> cloudId, std::optional<QVariant> localId) {
    currentRecord_->markInactive(std::move(cloudId), std::move(localId));
}

QCoro::Task<void> SessionHistoryController::persistWhisperLabelAvailability(qint64 localId, bool unavailable) {
    return currentRecord_->persistWhisperLabelAvailability(localId, unavailable);
}

QCoro::Task<void> SessionHistoryController::appendConversationEntry(qint64 localId, QString entry) {
    return currentRecord_->appendConversationEntry(localId, std::move(entry));
}

QCoro::Task<void> SessionHistoryController::saveConversationHistory(qint64 localId, QString text) {
    return currentRecord_->saveConversationHistory(localId, std::move(text));
}

// ---------------------------------------------------------------- speaker maps

QCoro::Task<std::optional<SessionSpeakerMap>> SessionHistoryController::readPersistedSpeakerMap(QVariant sessionId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    std::optional<SQLite::Statement> q;
    if (const auto id = localIdOf(sessionId, false)) {
        q.emplace(database(), "SELECT speaker_map FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        q->bind(1, static_cast<int64_t>(*id));
    } else if (sessionId.typeId() == QMetaType::QString && !sessionId.toString().isEmpty()) {
        q.emplace(database(), "SELECT speaker_map FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q->bind(1, s(sessionId.toString()));
    } else {
        co_return std::nullopt;
    }
    q->bind(2, s(uid));
    if (!q->executeStep()) co_return std::nullopt;
    const Json stored = q->getColumn(0).isNull() ? Json(nullptr) : Json(q->getColumn(0).getString());
    co_return SessionSpeakerMap::tryDecode(stored).value_or(SessionSpeakerMap::empty());
}

// The store's side of its speaker map writer. A write in flight may outlast the controller: every
// answer checks it is still there (a controller that is gone reads as signed out, so the writer
// stops at its next check).
class SessionHistoryController::SpeakerMapNeighbours final : public SessionSpeakerMapStore::Neighbours {
public:
    explicit SpeakerMapNeighbours(SessionHistoryController *store) : self_(store) {}

    SQLite::Database &database() override {
        if (!self_) throw std::logic_error("The session history store is gone");
        return self_->database();
    }
    firebase::Firestore *cloudDatabase() override { return self_ ? self_->options_.cloud.account->regionalDatabase() : nullptr; }
    QString currentUid() const override { return self_ ? self_->currentUid() : QString(); }
    bool cloudSyncEnabled() const override {
        return self_ && self_->options_.cloud.cloudSync->isRegistered() && self_->options_.cloud.cloudSync->isEnabled();
    }
    QCoro::Task<bool> mayUpload(QString uid, qint64 localId, QString firestoreId) override {
        if (!self_) return [](bool v) -> QCoro::Task<bool> { co_return v; }(false);
        return self_->uploadEligibility_->mayUpload(std::move(uid), localId, std::move(firestoreId));
    }
    // The current and the selected session.
    std::size_t heldRecordCount() const override { return 2; }
    std::optional<Json> heldRecord(std::size_t index) const override {
        if (!self_) return std::nullopt;
        return index == 0 ? self_->currentSession_ : self_->selectedSession_;
    }
    void setHeldRecord(std::size_t index, Json record) override {
        if (!self_) return;
        if (index == 0)
            self_->setCurrentSession(std::move(record));
        else
            self_->setSelectedSession(std::move(record));
    }
    void explicitUpdate(const QString &firestoreId, Json changes) override {
        if (self_ && self_->explicitSessionUpdates_) self_->explicitSessionUpdates_->explicitSessionUpdate(firestoreId, changes);
    }

private:
    QPointer<SessionHistoryController> self_;
};

SessionSpeakerMapStore &SessionHistoryController::speakerMapStore() {
    if (!speakerMapStore_) speakerMapStore_ = std::make_unique<SessionSpeakerMapStore>(std::make_shared<SpeakerMapNeighbours>(this));
    return *speakerMapStore_;
}

QCoro::Task<SessionSpeakerMap> SessionHistoryController::applySpeakerMapUpdate(QVariant sessionId, SpeakerMapUpdate update) {
    return speakerMapStore().applyUpdate(std::move(sessionId), std::move(update));
}

// ---------------------------------------------------------------- reading one session

std::optional<SessionMap> SessionHistoryController::repairBlankTranscript(SessionMap row, qint64 localId, const QString &uid) {
    const SessionRecord record = session_record::recordOf(row);
    if (!record.transcriptText || !record.transcriptText->trimmed().isEmpty() || !record.transcriptSegmentsText) return row;
    const std::string transcript = s(*record.transcriptText);
    try {
        const auto rebuilt = transcriptFromSavedTurns(Json(transcript), *record.transcriptSegmentsText);
        if (!rebuilt) return row;
        SQLite::Statement q(database(), "UPDATE sessions SET transcript = ? WHERE id = ? AND user_id = ? AND transcript = ?");
        q.bind(1, s(*rebuilt));
        q.bind(2, static_cast<int64_t>(localId));
        q.bind(3, s(uid));
        q.bind(4, transcript);
        if (q.exec() == 1) {
            row["transcript"] = s(*rebuilt);
            return row;
        }
        SQLite::Statement again(database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        again.bind(1, static_cast<int64_t>(localId));
        again.bind(2, s(uid));
        if (!again.executeStep()) return std::nullopt;
        return rowToJson(again);
    } catch (const std::exception &e) {
        logger().w("Saved transcript repair failed (" + LogError::typeNameOf(e) + ")");
        return row;
    }
}

QCoro::Task<SessionMap> SessionHistoryController::getSession(qint64 localId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) throw std::runtime_error("No user logged in");
    SQLite::Statement q(database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ?");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    if (!q.executeStep()) throw std::runtime_error("Session not found");
    auto repaired = repairBlankTranscript(rowToJson(q), localId, uid);
    if (!repaired) throw std::runtime_error("Session not found");
    repaired->erase("cloud_upload_allowed");
    repaired->erase("restored_without_deletion_check");
    repaired->erase("has_notes");
    co_return *repaired;
}

QCoro::Task<bool> SessionHistoryController::sessionExistsLocally(qint64 localId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("No user logged in when checking session existence"));
        co_return false;
    }
    try {
        SQLite::Statement q(database(), "SELECT 1 FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        q.bind(1, static_cast<int64_t>(localId));
        q.bind(2, s(uid));
        co_return q.executeStep();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error checking session existence: ") + e.what());
        co_return false;
    }
}

QCoro::Task<std::optional<SessionHistoryController::LocalSessionIdentity>>
SessionHistoryController::resolveLocalSessionIdentity(QVariant localId, std::optional<QString> cloudId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    try {
        const auto read = [&](const char *where, const auto &key) -> std::optional<LocalSessionIdentity> {
            SQLite::Statement q(database(), std::string("SELECT id, firestore_id FROM sessions WHERE ") + where + " AND user_id = ? LIMIT 1");
            q.bind(1, key);
            q.bind(2, s(uid));
            if (!q.executeStep()) return std::nullopt;
            return LocalSessionIdentity{optionalText(q.getColumn(1)), q.getColumn(0).getInt64()};
        };
        if (cloudId && !cloudId->trimmed().isEmpty()) {
            if (auto found = read("firestore_id = ?", s(*cloudId))) co_return found;
        }
        if (const auto id = localIdOf(localId, true)) co_return read("id = ?", static_cast<int64_t>(*id));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Unable to resolve local Session identity for speaker-map persistence"), e);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<SessionMap>> SessionHistoryController::getSessionByFirestoreId(QString cloudId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w("Attempted to fetch session " + cloudId + " without an authenticated user");
        co_return std::nullopt;
    }
    try {
        SQLite::Statement q(database(), "SELECT * FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q.bind(1, s(cloudId));
        q.bind(2, s(uid));
        if (!q.executeStep()) co_return std::nullopt;
        co_return session_record::mapLocalSession(rowToJson(q));
    } catch (const std::exception &e) {
        logger().e("Error fetching session by Firestore id " + cloudId, e);
        throw;
    }
}

QCoro::Task<SessionMap> SessionHistoryController::getSessionChatInputs(qint64 localId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) throw std::runtime_error("No user logged in");
    SQLite::Statement q(database(), "SELECT conversations, date FROM sessions WHERE id = ? AND user_id = ?");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    if (!q.executeStep()) throw std::runtime_error("Session not found");
    co_return rowToJson(q);
}

QCoro::Task<std::optional<SessionHistoryController::LocalSessionNotes>>
SessionHistoryController::getLocalSessionNotes(std::optional<QVariant> localId, std::optional<QString> cloudId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    try {
        const auto read = [&](const char *where, const auto &key) -> std::optional<LocalSessionNotes> {
            SQLite::Statement q(database(), std::string("SELECT session_notes FROM sessions WHERE ") + where +
                                                " AND user_id = ? ORDER BY CASE WHEN session_notes IS NOT NULL AND "
                                                "session_notes != '' THEN 0 ELSE 1 END, date DESC, id DESC LIMIT 1");
            q.bind(1, key);
            q.bind(2, s(uid));
            if (!q.executeStep()) return std::nullopt;
            return LocalSessionNotes{optionalText(q.getColumn(0))};
        };
        if (cloudId && !cloudId->isEmpty()) {
            if (auto found = read("firestore_id = ?", s(*cloudId))) co_return found;
        }
        if (const auto id = localId ? localIdOf(*localId, false) : std::nullopt) co_return read("id = ?", static_cast<int64_t>(*id));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logger().w("Unable to read local Session notes for localId=" +
                   (localId ? localId->toString() : QStringLiteral("null")) + ", firestoreId=" + cloudId.value_or("null"), e);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<SessionMap>> SessionHistoryController::readTopicSuggestionState(qint64 localId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    SQLite::Statement q(database(), std::string("SELECT topic_id, topic_firestore_id, topic_org_id") +
                                        (hasSuggestedTopicColumn_ ? ", suggested_topic_id" : "") +
                                        " FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    if (!q.executeStep()) co_return std::nullopt;
    co_return rowToJson(q);
}

QCoro::Task<std::optional<SessionMap>> SessionHistoryController::hydrateSparseRow(QString uid, QString cloudId, SessionMap cloudMap) {
    QPointer self(this);
    auto job = serializeSessionDatabaseMutation([self, uid, cloudId, cloudMap]() -> QCoro::Task<std::optional<SessionMap>> {
        if (!self || self->currentUid() != uid) co_return std::nullopt;
        SQLite::Database &db = self->database();
        const Json prepared =
            session_record::prepareSessionSqliteRow(cloudMap, cloudId, self->hasSuggestedTopicColumn_, uid);
        SQLite::Transaction transaction(db);
        SQLite::Statement q(db, "SELECT * FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q.bind(1, s(cloudId));
        q.bind(2, s(uid));
        if (!q.executeStep()) co_return std::nullopt;
        const Json row = rowToJson(q);
        if (self->currentUid() != uid) co_return std::nullopt;
        Json updates = Json::object();
        if (!session_record::recordOf(row).transcriptText) {
            for (const char *column : sparseBodyColumns()) {
                const Json &local = field(row, column);
                const Json &incoming = field(prepared, column);
                if (!(local.is_null() || textOf(local).isEmpty()) || incoming.is_null()) continue;
                updates[column] = incoming;
            }
        }
        if (!updates.empty() && self->currentUid() == uid) {
            std::string assignments;
            for (auto it = updates.begin(); it != updates.end(); ++it) assignments += (assignments.empty() ? "" : ", ") + it.key() + " = ?";
            SQLite::Statement u(db, "UPDATE sessions SET " + assignments + " WHERE id = ? AND user_id = ? AND firestore_id = ?");
            int index = 1;
            for (auto it = updates.begin(); it != updates.end(); ++it) bindValue(u, index++, it.value());
            u.bind(index++, static_cast<int64_t>(session_record::localIdOf(row).value_or(0)));
            u.bind(index++, s(uid));
            u.bind(index, s(cloudId));
            u.exec();
        }
        transaction.commit();
        co_return row;
    });
    co_return co_await std::move(job);
}

QCoro::Task<std::optional<SessionMap>> SessionHistoryController::getFullSessionData(std::optional<QVariant> localIdArg,
                                                                                   std::optional<QString> cloudId,
                                                                                   std::optional<QString> sharedOwnerId) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("getFullSessionData: No user logged in"));
        co_return std::nullopt;
    }
    const std::optional<qint64> localId = localIdArg ? localIdOf(*localIdArg, false) : std::nullopt;
    std::optional<SessionMap> local;
    std::optional<SessionMap> rawRow;
    if (localId) {
        try {
            SQLite::Statement q(database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
            q.bind(1, static_cast<int64_t>(*localId));
            q.bind(2, s(uid));
            if (q.executeStep()) {
                rawRow = repairBlankTranscript(rowToJson(q), *localId, uid);
                if (rawRow) local = session_record::mapLocalSession(*rawRow);
            }
        } catch (const std::exception &e) {
            logger().e("getFullSessionData: Error fetching local data for " + QString::number(*localId), e);
        }
    }
    if (local && cloudId && !cloudId->isEmpty() && session_record::recordOf(*local).audioFilePath.isEmpty()) {
        try {
            SQLite::Statement twins(database(), "SELECT * FROM sessions WHERE firestore_id = ? AND user_id = ? AND id != ?");
            twins.bind(1, s(*cloudId));
            twins.bind(2, s(uid));
            twins.bind(3, static_cast<int64_t>(*localId));
            while (twins.executeStep()) local = session_helpers::mergeSessionMaps(*local, session_record::mapLocalSession(rowToJson(twins)));
        } catch (const std::exception &e) {
            logger().e("getFullSessionData: Error merging sibling rows for " + *cloudId, e);
        }
    }
    if (!cloudId || cloudId->isEmpty()) co_return local;
    const QString id = *cloudId;

    // Shared with this user: the sharing function's copy is the cloud source; nothing is written.
    bool shared = sharedOwnerId.has_value();
    QString owner = sharedOwnerId.value_or(QString());
    std::optional<Json> listShareMeta;
    // A share may carry the id of one of the user's own sessions: their own row or entry wins.
    if (!shared && !local) {
        for (const SessionMap &entry : sessions_) {
            if (!hasCloudId(entry, id) && session_record::listIdOf(entry) != id) continue;
            const SessionRecord record = session_record::recordOf(entry);
            if (!record.sharedAsTrue) {
                shared = false;
                break;
            }
            if (!shared) {
                shared = true;
                listShareMeta = record.shareMeta;
                owner = record.sharedOwnerId;
                if (owner.isEmpty()) owner = record.userId;
            }
        }
    }
    if (shared) {
        if (owner.isEmpty()) {
            logger().w("getFullSessionData: Shared Session " + id + " has no owner id");
            co_return std::nullopt;
        }
        try {
            firebase::Map request{{QStringLiteral("sessionId"), firebase::Value(id)}, {QStringLiteral("ownerId"), firebase::Value(owner)}};
            auto call = options_.neighbours->callFunction(QStringLiteral("getSharedSessions"), firebase::Value(std::move(request)));
            const firebase::Value answer = co_await std::move(call);
            if (!self) co_return std::nullopt;
            const firebase::Value *list = answer.type() == firebase::ValueType::Map ? answer.map().find(u"sessions") : nullptr;
            if (!list || list->type() != firebase::ValueType::Array) {
                logger().w("getFullSessionData: Shared Session callable returned no sessions list for " + id);
                co_return std::nullopt;
            }
            for (const firebase::Value &element : list->array()) {
                if (element.type() != firebase::ValueType::Map) continue;
                const firebase::Map &m = element.map();
                const firebase::Value *sid = m.find(u"sessionId");
                const firebase::Value *oid = m.find(u"ownerId");
                if (!sid || !oid || sid->toString() != id || oid->toString() != owner) continue;
                const firebase::Value *data = m.find(u"data");
                if (!data || data->type() != firebase::ValueType::Map) {
                    logger().w("getFullSessionData: Shared Session callable returned invalid data for " + id);
                    co_return std::nullopt;
                }
                std::optional<Json> shareMeta;
                if (const firebase::Value *meta = m.find(u"shareMeta"); meta && meta->type() == firebase::ValueType::Map) {
                    shareMeta = session_list_projection::cloudValueToJson(*meta);
                } else if (listShareMeta) {
                    shareMeta = listShareMeta;
                }
                co_return mapCallableSessionData(data->map(), owner, id, shareMeta, [self](const std::optional<QString> &topic) -> std::optional<qint64> {
                    return self && topic ? self->resolveTopicIdFromFirestore(*topic, QStringLiteral("loadSharedSessions")) : std::nullopt;
                });
            }
            logger().w("getFullSessionData: Shared Session callable did not return " + id + " for owner " + owner);
            co_return std::nullopt;
        } catch (const std::exception &e) {
            logger().w("getFullSessionData: Shared Session hydration failed for " + id, e);
            co_return std::nullopt;
        }
    }

    // The own cloud document.
    std::optional<SessionMap> cloudMap;
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (cloud && !id.contains(u'/')) {
        try {
            const QString path = "users/" + uid + "/sessions/" + id;
            auto read = cloud->doc(path).get();
            const bool limited = local && !session_record::recordOf(*local).transcript.isEmpty();
            std::optional<firebase::DocumentSnapshot> snapshot;
            if (limited) {
                auto bounded = withTimeout(std::move(read), kServerFetchTimeout);
                snapshot = co_await std::move(bounded);
            } else {
                snapshot = co_await std::move(read);
            }
            if (!self) co_return std::nullopt;
            if (snapshot->exists()) {
                session_list_projection::SessionDocumentContext context;
                context.uid = uid;
                context.topics = self->localTopicIds(QStringLiteral("loadSessions"));
                try {
                    cloudMap = session_list_projection::mapFirestoreSessionDocument(snapshot->data(), id, context);
                } catch (const std::exception &e) {
                    logger().e("getFullSessionData: Error fetching cloud data for " + id, e);
                }
            }
        } catch (const std::exception &e) {
            logger().w("getFullSessionData: Error reading cloud data for " + id, e);
        }
    }
    if (cloudMap && currentUid() == uid) {
        // Edits kept back while sync was off win over the cloud copy.
        const auto pending = options_.cloud.keptBackEdits->pendingFields(uid, id);
        for (SyncOffSessionField f : pending) {
            switch (f) {
            case SyncOffSessionField::Notes: cloudMap->erase("session_notes"); cloudMap->erase("sessionNotes"); break;
            case SyncOffSessionField::Title: cloudMap->erase("title"); break;
            case SyncOffSessionField::Recap: cloudMap->erase("recap"); break;
            case SyncOffSessionField::MeetingMinutes: cloudMap->erase("meeting_minutes"); break;
            }
        }
        if (rawRow || !pending.empty()) {
            try {
                auto hydrate = hydrateSparseRow(uid, id, *cloudMap);
                co_await std::move(hydrate);
                if (!self) co_return std::nullopt;
            } catch (const std::exception &e) {
                logger().w("getFullSessionData: Error persisting hydrated body for " + id, e);
            }
        }
    }
    std::optional<SessionMap> result = !local || !cloudMap ? (cloudMap ? cloudMap : local)
                                                           : session_record::mergeLocalFieldsIntoSession(*local, *cloudMap);
    // Local names the cloud copy lacks are pushed back to it (not while a kept-back transcript waits).
    if (cloudMap && result && currentUid() == uid && !options_.cloud.keptBackEdits->hasPendingTranscript(uid, id))
        speakerMapStore().scheduleReconciliationAfterCloudMerge(*cloudMap, id, *result, uid);
    co_return result;
}

// ---------------------------------------------------------------- export reads and iCloud audio flags

namespace {
std::vector<Json> readRows(SQLite::Statement &q) {
    std::vector<Json> rows;
    while (q.executeStep()) rows.push_back(rowToJson(q));
    return rows;
}
}  // namespace

QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getAllSessionsForExport() {
    QPointer self(this);
    co_await waitForDatabaseReady();
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    SQLite::Statement q(database(), "SELECT * FROM sessions WHERE user_id = ? ORDER BY date DESC");
    q.bind(1, s(uid));
    co_return readRows(q);
}

QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getSessionsForTopicExport(std::optional<QString> topicCloudId,
                                                                                        std::optional<qint64> localTopicId) {
    QPointer self(this);
    co_await waitForDatabaseReady();
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    if (localTopicId) {
        SQLite::Statement q(database(), "SELECT * FROM sessions WHERE topic_org_id IS NULL AND topic_id = ? AND user_id = ? ORDER BY date DESC");
        q.bind(1, static_cast<int64_t>(*localTopicId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    if (topicCloudId) {
        SQLite::Statement q(database(),
                            "SELECT * FROM sessions WHERE topic_org_id IS NULL AND topic_firestore_id = ? AND user_id = ? ORDER BY date DESC");
        q.bind(1, s(*topicCloudId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    co_return {};
}

QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getHighlightsForSessionExport(std::optional<qint64> localId,
                                                                                            std::optional<QString> cloudId) {
    QPointer self(this);
    co_await waitForDatabaseReady();
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    if (localId) {
        SQLite::Statement q(database(), "SELECT * FROM highlights WHERE session_id = ? AND user_id = ? ORDER BY time_index ASC");
        q.bind(1, static_cast<int64_t>(*localId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    if (cloudId) {
        SQLite::Statement q(database(), "SELECT * FROM highlights WHERE session_firestore_id = ? AND user_id = ? ORDER BY time_index ASC");
        q.bind(1, s(*cloudId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    co_return {};
}

QCoro::Task<void> SessionHistoryController::markNeedsICloudUpload(QString firestoreId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    SQLite::Statement q(database(), "UPDATE sessions SET needs_icloud_upload = 1 WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, s(firestoreId));
    q.bind(2, s(uid));
    q.exec();
}

QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getSessionsNeedingICloudUpload(QString uid) {
    SQLite::Statement q(database(),
                        "SELECT * FROM sessions WHERE needs_icloud_upload = 1 AND audio_file_path IS NOT NULL AND user_id = ?");
    q.bind(1, s(uid));
    co_return readRows(q);
}

QCoro::Task<void> SessionHistoryController::markICloudUploadComplete(QString firestoreId, QString icloudKey) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    SQLite::Statement q(database(), "UPDATE sessions SET needs_icloud_upload = 0, icloud_audio_key = ? WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, s(icloudKey));
    q.bind(2, s(firestoreId));
    q.bind(3, s(uid));
    q.exec();
    {
        auto pending_ = mutateSessions(
            [firestoreId, icloudKey](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                for (SessionMap &entry : list) {
                    if (!hasCloudId(entry, firestoreId)) continue;
                    SessionMap copy = entry;
                    copy["icloud_audio_key"] = s(icloudKey);
                    copy["icloudAudioKey"] = s(icloudKey);
                    entry = session_list_data::projectToListSession(copy);
                    break;
                }
                co_return;
            },
            QStringLiteral("markICloudAudioUploaded"));
        co_await std::move(pending_);
    }
    if (!self) co_return;
    emit sessionsChanged();
    for (auto *held : {&currentSession_, &selectedSession_}) {
        if (!*held || !hasCloudId(**held, firestoreId)) continue;
        (**held)["icloud_audio_key"] = s(icloudKey);
        (**held)["icloudAudioKey"] = s(icloudKey);
    }
}

QCoro::Task<void> SessionHistoryController::updateSessionByFirestoreId(QString firestoreId, QString audioFilePath) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    SQLite::Statement q(database(), "UPDATE sessions SET audio_file_path = ? WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, s(audioFilePath));
    q.bind(2, s(firestoreId));
    q.bind(3, s(uid));
    q.exec();
}

// ---------------------------------------------------------------- account

QCoro::Task<void> SessionHistoryController::cleanupLiveActivities() {
    try {
        auto end = options_.neighbours->endLiveActivities();
        if (!co_await std::move(end)) co_return;
        logger().i(QStringLiteral("[SessionHistoryController] Live activities cleaned up during logout"));
        options_.neighbours->forgetLiveActivityMeeting();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SessionHistoryController] Failed to cleanup live activities on logout"), e);
    }
}
