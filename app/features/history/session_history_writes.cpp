// SessionHistoryController: updating and deleting one saved session.
#include "features/history/session_history_controller.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_history_ports.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_record_mapping.h"

#include "runtime/json_variant.h"
#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/attachments/ports.h"
#include "features/chat/ports.h"
#include "features/history/session_identity_recovery.h"
#include "features/topics/ports.h"
#include "features/history/session_list_data.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/history/session_speaker_map_store.h"
#include "features/history/speaker_fold_order_store.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "ui/theme/toast_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

using session_history_sql::toCloudValue;

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;
using session_record::hasCloudId;
using session_record::SyncOffFieldInfo;
using session_record::localIdOf;

constexpr qint64 kCleanedPartLimit = 1'048'487;
constexpr qint64 kTranscriptBudget = 983'040;

// A cloud id that can name a document: not empty and without a path separator.
bool isUsableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

qint64 utf8Size(const QString &text) { return text.toUtf8().size(); }

void showErrorToast(const QString &description) {
    ToastService::Options options;
    options.description = description;
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

}  // namespace

struct SessionHistoryController::PreparedUpdate {
    QString identifier;
    std::optional<qint64> localId;
    std::optional<QString> cloudId;
    std::optional<qint64> requestedLocalId;
    bool identifierWasText = false;
    Json row = Json::object();
    firebase::Map cloud;
    Json memory = Json::object();
    SessionPatch args;
    bool topicChange = false;
    // A recap or minutes written to a team topic's session: cloud first, guarded by the topic.
    bool teamArtifactWrite = false;
    bool confirmedTeamAssignment = false;
    QString artifactOwnerUid;
    // Puts the cloud artefact back while its local write has not happened yet.
    std::optional<SessionArtifactUndo> pendingUndo;
    QString writerUid;
    std::vector<SyncOffFieldInfo> editedSyncOff;
    std::optional<Json> previousValues;  // the edited fields' columns before the write
    std::optional<Json> memorySession;    // the in-memory session an integer identifier matched
};

// ---------------------------------------------------------------- updateSession

QCoro::Task<void> SessionHistoryController::updateSession(QVariant sessionId, SessionPatch u) {
    QPointer self(this);
    auto p = std::make_shared<PreparedUpdate>();
    p->args = u;
    const QString uid = currentUid();
    p->teamArtifactWrite = u.expectedTopicFirestoreId && u.expectedTopicOrgId && (u.recap || u.meetingMinutes);
    p->confirmedTeamAssignment = u.teamTopicUploadConfirmed && u.topicOrgId;
    if (p->teamArtifactWrite) p->artifactOwnerUid = uid;

    // Identity: an integer id is checked against the table and the sessions in memory; a stale
    // id whose session carries a cloud id reaches that cloud id's row of this user.
    if (JsonVariant::isInteger(sessionId)) {
        const qint64 id = sessionId.toLongLong();
        p->identifier = QString::number(id);
        p->requestedLocalId = id;
        std::vector<std::optional<Json>> candidates;
        for (const Json &s : sessions_)
            if (localIdOf(s) == id) candidates.emplace_back(s);
        candidates.push_back(currentSession_);
        candidates.push_back(selectedSession_);
        const std::optional<QString> owner = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
        session_identity::SessionIdentityClassification identity =
            session_identity::classifyIntSessionIdentifier(owner, database(), candidates, id);
        p->localId = identity.localId;
        p->cloudId = identity.firestoreId;
        p->memorySession = std::move(identity.memorySession);
    } else if (sessionId.typeId() == QMetaType::QString) {
        p->identifier = sessionId.toString();
        p->identifierWasText = true;
        if (!p->identifier.isEmpty()) p->cloudId = p->identifier;
        if (!uid.isEmpty() && p->cloudId) {
            SQLite::Statement q(database(), "SELECT id, topic_id FROM sessions WHERE firestore_id = ? AND user_id = ?");
            q.bind(1, p->cloudId->toStdString());
            q.bind(2, uid.toStdString());
            QStringList found;
            while (q.executeStep()) {
                if (!p->localId) p->localId = q.getColumn(0).getInt64();
                found << "id=" + QString::number(q.getColumn(0).getInt64()) + ", topic_id=" +
                             (q.getColumn(1).isNull() ? QStringLiteral("null") : QString::number(q.getColumn(1).getInt64()));
            }
            if (found.size() > 1) {
                logger().e("TOPIC_BUG: DB duplicate firestore_ids detected! Found " + QString::number(found.size()) +
                           " sessions with firestore_id=" + *p->cloudId + ". Session IDs: " + found.join(", "));
            }
        }
    } else {
        if (u.rethrowOnError) throw std::logic_error("Invalid session identifier provided.");
        showErrorToast(QStringLiteral("Invalid session identifier provided."));
        co_return;
    }
    if (u.expectedTranscript && !p->localId) co_return;
    if (!p->localId && !p->cloudId) {
        if (p->confirmedTeamAssignment) throw TeamTopicAssignmentRefused();
        logger().e("Could not resolve session identifiers for " + p->identifier);
        if (u.rethrowOnError) throw std::logic_error("Could not identify the session to update.");
        showErrorToast(QStringLiteral("Could not identify the session to update."));
        co_return;
    }

    // A session goes under a team topic only once it may go to the cloud.
    if (u.topicOrgId) {
        std::function<QCoro::Task<void>()> upload;
        if (p->localId && p->cloudId && options_.neighbours->canUploadSessionForTeamTopic()) {
            upload = [neighbours = options_.neighbours, localId = *p->localId, cloudId = *p->cloudId] {
                return neighbours->uploadSessionForTeamTopic(localId, cloudId);
            };
        }
        auto eligibility = [self](QString owner, std::optional<qint64> localId, std::optional<QString> cloudId) -> QCoro::Task<bool> {
            if (!self) co_return false;
            auto asking = self->uploadEligibility_->mayUpload(owner, localId, cloudId);
            co_return co_await std::move(asking);
        };
        auto permission = TeamTopicUploadAssignment::requirePermission(
            u.teamTopicUploadConfirmed, p->cloudId, p->localId, uid.isEmpty() ? std::nullopt : std::optional<QString>(uid),
            eligibility, upload);
        co_await std::move(permission);
        if (!self) co_return;
    }

    // Change sets: row, cloud, memory.
    struct Reads final : session_record::PatchReads {
        SessionHistoryController &store;
        const PreparedUpdate &prepared;
        const QString &uid;
        Reads(SessionHistoryController &store, const PreparedUpdate &prepared, const QString &uid)
            : store(store), prepared(prepared), uid(uid) {}
        StoredTurns storedTurns() override {
            if (prepared.localId) return session_record::storedTurnsOfRow(store.database(), *prepared.localId);
            for (const auto *s : {&store.selectedSession_, &store.currentSession_}) {
                if (!*s) continue;
                if (std::optional<StoredTurns> turns = session_record::storedTurnsOfHeld(**s, prepared.cloudId.value_or(QString())))
                    return *turns;
            }
            return {};
        }
        std::optional<QString> topicCloudId(qint64 localTopicId) override { return store.lookupTopicFirestoreId(localTopicId, uid); }
    } reads(*this, *p, uid);
    session_record::PatchWrite mapped = session_record::mapPatch(u, reads, hasSuggestedTopicColumn_);
    p->row = std::move(mapped.row);
    p->cloud = std::move(mapped.cloud);
    p->memory = std::move(mapped.memory);
    p->topicChange = mapped.topicChange;
    Json &row = p->row;
    Json &memory = p->memory;
    firebase::Map &cloud = p->cloud;
    if (row.empty() && cloud.isEmpty() && memory.empty()) {
        logger().w("updateSession called with no changes for " + p->identifier);
        co_return;
    }
    if (!cloud.isEmpty()) cloud.set("updatedAt", firebase::FieldValue::serverTimestamp());

    // Sync-off fields edited by this call, and their local values before it.
    p->writerUid = uid;
    p->editedSyncOff = session_record::editedSyncOffFields(cloud);
    if (!p->teamArtifactWrite && !p->editedSyncOff.empty() && p->localId && !uid.isEmpty()) {
        try {
            QStringList columns;
            for (const auto &info : p->editedSyncOff) columns << QString::fromLatin1(info.column);
            SQLite::Statement q(database(), "SELECT " + columns.join(", ").toStdString() +
                                                " FROM sessions WHERE id = ? AND (user_id = ? OR user_id IS NULL) LIMIT 1");
            q.bind(1, static_cast<int64_t>(*p->localId));
            q.bind(2, uid.toStdString());
            if (q.executeStep()) {
                Json previous = Json::object();
                for (int i = 0; i < q.getColumnCount(); ++i) {
                    previous[q.getColumnName(i)] = q.getColumn(i).isNull() ? Json(nullptr) : Json(q.getColumn(i).getString());
                }
                p->previousValues = std::move(previous);
            }
        } catch (const std::exception &) {
        }
    }
    std::exception_ptr failure;
    try {
        co_await applySessionUpdate(p);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A team artefact already in the cloud goes back before the error leaves the call.
    if (p->pendingUndo) {
        const SessionArtifactUndo undo = std::move(*p->pendingUndo);
        p->pendingUndo.reset();
        std::exception_ptr undoFailure;
        try {
            auto undoing = undo();
            co_await std::move(undoing);
        } catch (...) {
            undoFailure = std::current_exception();
        }
        if (undoFailure) {
            try {
                std::rethrow_exception(undoFailure);
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("Error restoring the previous Team artifact"), e);
            }
            std::rethrow_exception(undoFailure);
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (const SessionArtifactDiscarded &) {
        throw;  // a dropped artefact, not a failure
    } catch (const std::exception &e) {
        logger().e("Error updating session " + p->identifier, e);
        if (u.rethrowOnError || p->confirmedTeamAssignment || p->teamArtifactWrite) throw;
        showErrorToast(QStringLiteral("Failed to update session. Please try again."));
    }
}

std::string SessionHistoryController::rowWriteGuard(const PreparedUpdate &p) {
    return session_record::rowWriteGuard(p.args, p.teamArtifactWrite);
}

void SessionHistoryController::bindRowWriteGuard(SQLite::Statement &q, int &index, const PreparedUpdate &p, qint64 localId) {
    session_record::bindRowWriteGuard(q, index, p.args, p.teamArtifactWrite, localId, p.artifactOwnerUid, p.cloudId.value_or(QString()));
}

// A recap or minutes of a session filed under a team topic goes to the cloud first, in a
// transaction that holds only while the document is still under that topic; the local write
// follows. Any point where the session left the topic, the user changed or the row went drops it.
QCoro::Task<void> SessionHistoryController::writeTeamArtifact(std::shared_ptr<PreparedUpdate> p) {
    QPointer self(this);
    const QString owner = p->artifactOwnerUid;
    if (owner.isEmpty() || !p->cloudId || currentUid() != owner) throw SessionArtifactDiscarded();
    const QString needsSync = QStringLiteral("Team artifact save requires cloud sync for this Session.");
    auto asking = uploadEligibility_->mayUpload(owner, p->localId, p->cloudId);
    const bool eligible = co_await std::move(asking);
    if (!self) co_return;
    if (currentUid() != owner) throw SessionArtifactDiscarded();
    if (!eligible) throw std::logic_error(needsSync.toStdString());
    if (p->localId) {
        SQLite::Statement q(database(), "SELECT id FROM sessions WHERE " + rowWriteGuard(*p) + " LIMIT 1");
        int index = 1;
        bindRowWriteGuard(q, index, *p, *p->localId);
        if (!q.executeStep()) throw SessionArtifactDiscarded();
    }
    if (currentUid() != owner) throw SessionArtifactDiscarded();
    if (!isUsableCloudId(*p->cloudId)) throw std::invalid_argument("The session's cloud id cannot name a document");
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) throw std::logic_error("No cloud database");
    auto cloudSync = options_.cloud.cloudSync;
    SessionDocumentWriteTest canWrite = [self, owner, cloudSync, needsSync](const firebase::Map &data) -> bool {
        if (!self || self->currentUid() != owner) return false;
        const firebase::Value *flag = data.find(u"cloudSyncEnabled");
        const bool documentSynced = flag && flag->type() == firebase::ValueType::Boolean && flag->toBool();
        if (cloudSync->isRegistered() && cloudSync->isEnabled() && documentSynced) return true;
        throw std::logic_error(needsSync.toStdString());
    };
    auto saving = saveSessionArtifactWithRollback(cloud, cloud->doc("users/" + owner + "/sessions/" + *p->cloudId), p->cloud, canWrite,
                                                  p->args.expectedTopicFirestoreId, p->args.expectedTopicOrgId);
    std::optional<SessionArtifactUndo> undo = co_await std::move(saving);
    if (!self) co_return;
    if (!undo) throw SessionArtifactDiscarded();
    p->pendingUndo = std::move(undo);
    if (currentUid() != owner) throw SessionArtifactDiscarded();
    // No local write can fail without a local id: the artefact stays.
    if (!p->localId) p->pendingUndo.reset();
}

QCoro::Task<void> SessionHistoryController::applySessionUpdate(std::shared_ptr<PreparedUpdate> p) {
    QPointer self(this);
    const SessionPatch &u = p->args;
    bool transcriptEditRecorded = false;
    if (p->teamArtifactWrite) {
        auto writing = writeTeamArtifact(p);
        co_await std::move(writing);
        if (!self) co_return;
    }
    if (p->localId && !p->row.empty()) {
        if (field(p->row, "firestore_id").is_string() && textOf(field(p->row, "firestore_id")).trimmed().isEmpty()) {
            p->row.erase("firestore_id");
            logger().e("TOPIC_BUG: Attempted to write null/empty firestore_id for session " + QString::number(*p->localId) +
                       ". Ignoring field.");
        }
        const std::string sets = session_record::columnAssignments(p->row);
        const std::string guard = rowWriteGuard(*p);
        const auto runUpdate = [this, p, &sets, &guard, &u](qint64 id) {
            SQLite::Statement q(database(), "UPDATE sessions SET " + sets + " WHERE " + guard);
            int index = 1;
            session_record::bindColumnValues(q, index, p->row);
            bindRowWriteGuard(q, index, *p, id);
            return q.exec();
        };
        int rows = runUpdate(*p->localId);
        if (rows == 0 && (u.expectedTopicFirestoreId || u.expectedTranscript)) {
            // The guard no longer holds: nothing is written (a team artefact also leaves the cloud).
            if (p->teamArtifactWrite) throw SessionArtifactDiscarded();
            co_return;
        }
        // The local write has happened: the artefact stays even if a later step fails.
        p->pendingUndo.reset();
        if (rows != 1) {
            // The id named no row of this user: the row that carries the cloud id takes the update.
            const std::optional<QString> writer = p->writerUid.isEmpty() ? std::nullopt : std::optional<QString>(p->writerUid);
            const session_identity::ZeroRowUpdateRecovery recovery = session_identity::recoverZeroRowUpdate(
                *p->localId, writer, database(), rows, p->cloudId, p->memorySession, p->requestedLocalId, p->row);
            if (recovery.localId) {
                p->localId = recovery.localId;
                rows = 1;
            } else if (u.rethrowOnError) {
                throw std::logic_error("The Session update did not persist to a local row.");
            }
        }
        transcriptEditRecorded = rows == 1 && u.userTranscriptEdit && (u.transcript || u.transcriptSegments);
        // A replay under way of an older transcript keeps the pending mark for this newer one.
        if (transcriptEditRecorded && p->cloudId && !p->writerUid.isEmpty())
            options_.cloud.keptBackEdits->bumpTranscriptEditCounter(p->writerUid, *p->cloudId);
        // A user's speaker correction makes earlier identification results of the session stale.
        if (rows == 1 && u.transcriptSegments && u.speakerCorrectionMap && currentUid() == p->writerUid) {
            if (const std::shared_ptr<session_history::SpeakerNaming> &naming = options_.ports.speakerNaming)
                naming->speakerCorrectionSaved(p->cloudId, *p->localId);
        }
    }

    p->pendingUndo.reset();

    // A topic filing made here counts over the cloud's list entry until its cloud write settles
    // (then the cached document tells); without a cloud write it is forgotten when this call ends.
    struct FilingInFlight {
        QPointer<SessionHistoryController> owner;
        QString cloudId;
        quint64 seq = 0;
        void forget() {
            if (!owner || !seq) return;
            const auto found = owner->topicFilingsInFlight_.find(cloudId);
            if (found != owner->topicFilingsInFlight_.end() && found->second.seq == seq) owner->topicFilingsInFlight_.erase(found);
            seq = 0;
        }
        ~FilingInFlight() { forget(); }
    };
    auto filing = std::make_shared<FilingInFlight>();
    if (p->topicChange && p->cloudId && !p->writerUid.isEmpty()) {
        Json topic = session_record::topicFilingOf(p->memory);
        filing->owner = this;
        filing->cloudId = *p->cloudId;
        filing->seq = ++topicFilingSeq_;
        topicFilingsInFlight_[*p->cloudId] = TopicFiling{p->writerUid, std::move(topic), filing->seq};
    }

    // Cloud permission.
    const QString cloudUid = currentUid();
    bool allowed = p->teamArtifactWrite ||
                   (options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled() && !cloudUid.isEmpty());
    if (allowed && !p->teamArtifactWrite) {
        auto permission = uploadEligibility_->mayUpload(cloudUid, p->localId, p->cloudId);
        allowed = co_await std::move(permission);
    }
    if (!self) co_return;
    auto keptBack = options_.cloud.keptBackEdits;
    const auto recordBlockedTranscript = [self, p, cloudUid, keptBack, transcriptEditRecorded]() -> QCoro::Task<void> {
        if (!self || !transcriptEditRecorded || cloudUid.isEmpty() || cloudUid != p->writerUid || !p->cloudId || !p->localId) co_return;
        SQLite::Statement q(self->database(),
                            "SELECT cloud_upload_allowed FROM sessions WHERE id = ? AND user_id = ? AND firestore_id = ? LIMIT 1");
        q.bind(1, static_cast<int64_t>(*p->localId));
        q.bind(2, cloudUid.toStdString());
        q.bind(3, p->cloudId->toStdString());
        if (!q.executeStep()) co_return;
        if (!q.getColumn(0).isNull() && q.getColumn(0).getInt() == 0) co_return;
        if (self->currentUid() != cloudUid) co_return;
        {
            auto pending_ = keptBack->recordTranscript(cloudUid, *p->cloudId);
            co_await std::move(pending_);
        }
    };
    if (!allowed) {
        co_await recordBlockedTranscript();
        if (!self) co_return;
        logger().i("Session edit stays local user_id=" + cloudUid + " local_id=" +
                   (p->localId ? QString::number(*p->localId) : QStringLiteral("null")) +
                   " firestore_id=" + p->cloudId.value_or(QStringLiteral("null")));
    }
    // The team artefact has been written already; no ordinary cloud write follows it.
    const firebase::Map gated = p->teamArtifactWrite ? firebase::Map() : cloudSyncSessionDocument(p->cloud, allowed);

    const auto previousValue = [p](const SyncOffFieldInfo &info) -> std::optional<QString> {
        if (!p->previousValues) return std::nullopt;
        const Json &v = field(*p->previousValues, info.column);
        return v.is_null() ? QString() : textOf(v);
    };
    // Edits the gate kept from the cloud are recorded for a later upload.
    if (!p->teamArtifactWrite && p->cloudId && !cloudUid.isEmpty() && cloudUid == p->writerUid && cloudUid == currentUid()) {
        firebase::Firestore *regional =
            options_.cloud.account->regionalDatabaseReadyFor(cloudUid) ? options_.cloud.account->regionalDatabase() : nullptr;
        for (const SyncOffFieldInfo &info : p->editedSyncOff) {
            if (gated.contains(QString::fromLatin1(info.cloudKey))) continue;
            {
                auto pending_ = keptBack->record(regional, cloudUid, *p->cloudId, info.field, previousValue(info));
                co_await std::move(pending_);
            }
            if (!self) co_return;
        }
    }

    // Cloud write, awaited up to the limit; after it the write stays queued in the cloud layer.
    if (p->cloudId && !gated.isEmpty() && !cloudUid.isEmpty()) {
        if (!isUsableCloudId(*p->cloudId)) throw std::invalid_argument("The session's cloud id cannot name a document");
        bool skip = false;
        if (gated.contains(u"transcript") || gated.contains(u"transcriptSegments")) {
            const qint64 text = gated.contains(u"transcript") ? utf8Size(gated.value(u"transcript").toString()) : 0;
            const qint64 turns = u.transcriptSegments ? utf8Size(*u.transcriptSegments) : 0;
            skip = text > kCleanedPartLimit || turns > kCleanedPartLimit || text + turns > kTranscriptBudget;
            if (skip) co_await recordBlockedTranscript();
            if (!self) co_return;
        }
        firebase::Firestore *cloudDb = options_.cloud.account->regionalDatabase();
        if (!skip && cloudDb) {
            const firebase::DocumentReference ref = cloudDb->doc("users/" + cloudUid + "/sessions/" + *p->cloudId);
            // With a topic guard the write holds only while the document is still under that topic.
            auto write = [](firebase::Firestore *db, firebase::DocumentReference ref, firebase::Map fields,
                            std::optional<QString> topicId, std::optional<QString> orgId) -> QCoro::Task<void> {
                if (topicId) {
                    auto guarded = updateSessionIfTopicMatches(db, ref, std::move(fields), topicId, orgId);
                    co_await std::move(guarded);
                    co_return;
                }
                auto pending_ = ref.update(std::move(fields));
                co_await std::move(pending_);
            };
            SharedTask<void> pending(write(cloudDb, ref, gated, u.expectedTopicFirestoreId, u.expectedTopicOrgId));
            if (filing->seq) {
                // The filing is forgotten once the write has settled, however long that takes.
                fireAndForget(
                    [pending, filing]() -> QCoro::Task<void> {
                        try {
                            co_await pending.get();
                        } catch (...) {
                        }
                        filing->forget();
                    },
                    QStringLiteral("Forgetting a settled topic filing failed"));
            }
            // A refusal: the kept-back fields of the write are recorded, a refused transcript is
            // marked pending, and the failure is logged.
            auto onRefused = [self, p, cloudUid, keptBack, gated, previousValue, transcriptEditRecorded](std::exception_ptr error) -> QCoro::Task<void> {
                if (!self) co_return;
                if (cloudUid == p->writerUid && cloudUid == self->currentUid()) {
                    for (const SyncOffFieldInfo &info : p->editedSyncOff) {
                        if (!gated.contains(QString::fromLatin1(info.cloudKey))) continue;
                        {
                            auto pending_ = keptBack->record(nullptr, cloudUid, *p->cloudId, info.field, previousValue(info));
                            co_await std::move(pending_);
                        }
                    }
                    if ((transcriptEditRecorded || p->args.transcript || p->args.transcriptSegments) &&
                        (gated.contains(u"transcript") || gated.contains(u"transcriptSegments"))) {
                        {
                            auto pending_ = keptBack->recordTranscript(cloudUid, *p->cloudId);
                            co_await std::move(pending_);
                        }
                    }
                }
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception &e) {
                    logger().e("Failed to sync session update to Firestore for " + *p->cloudId, e);
                }
            };
            bool timedOut = false;
            std::exception_ptr refusal;
            try {
                co_await pending.get(kCloudWriteLimit);
            } catch (const TimeoutError &) {
                timedOut = true;
            } catch (...) {
                refusal = std::current_exception();
            }
            if (timedOut) {
                fireAndForget(
                    [pending, onRefused]() -> QCoro::Task<void> {
                        std::exception_ptr late;
                        try {
                            co_await pending.get();
                        } catch (...) {
                            late = std::current_exception();
                        }
                        if (late) {
                            auto handling = onRefused(late);
                            co_await std::move(handling);
                        }
                    },
                    QStringLiteral("Late session update failure handling failed"));
            } else if (refusal) {
                {
                    auto pending_ = onRefused(refusal);
                    co_await std::move(pending_);
                }
                std::rethrow_exception(refusal);
            }
            if (!self) co_return;
        }
    }

    // Memory.
    if (!p->memory.empty()) {
        const Json changes = p->memory;
        const std::optional<qint64> memoryId = p->requestedLocalId ? p->requestedLocalId : p->localId;
        const std::optional<QString> cloudId = p->cloudId;
        const QString identifier = p->identifier;
        {
            auto pending_ = mutateSessions(
            [self, changes, memoryId, cloudId, identifier](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                if (!self) co_return;
                const int position = self->resolveSessionIndex(list, cloudId, memoryId);
                if (position < 0) {
                    logger().w("Session " + identifier + " not found for memory update");
                    co_return;
                }
                SessionMap copy = list[std::size_t(position)];
                for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
                synchronizeTopicIdentifiers(copy);
                list[std::size_t(position)] = session_list_data::projectToListSession(copy);
            },
            QStringLiteral("updateSession"));
            co_await std::move(pending_);
        }
        if (!self) co_return;
        for (auto *held : {&currentSession_, &selectedSession_}) {
            if (!*held) continue;
            const bool byId = memoryId && localIdOf(**held) == *memoryId;
            const bool byCloud = p->identifierWasText && cloudId && hasCloudId(**held, *cloudId);
            if (!byId && !byCloud) continue;
            SessionMap copy = **held;
            for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
            synchronizeTopicIdentifiers(copy);
            *held = std::move(copy);
        }
        // A session followed live from another device shows the edit at once.
        if (cloudId && explicitSessionUpdates_) {
            try {
                explicitSessionUpdates_->explicitSessionUpdate(*cloudId, changes);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("The explicit session update hook failed"), e);
            }
        }
    }
    // The new topic's statistics; the previous topic's are not recomputed here.
    if (p->topicChange && p->args.topicId) {
        const QString unavailable = QStringLiteral("TopicController not available when updating topic stats after session update");
        const std::shared_ptr<session_history::TopicList> topics = topicList();
        if (!topics) {
            logger().w(unavailable);
        } else {
            try {
                auto updating = topics->updateTopicStats(*p->args.topicId, true);
                co_await std::move(updating);
            } catch (const std::exception &e) {
                logger().w(unavailable, e);
            }
            if (!self) co_return;
        }
    }
    logger().i("Session update processed for " + p->identifier + " (local: " +
               (p->localId ? QString::number(*p->localId) : QStringLiteral("null")) +
               ", cloud: " + p->cloudId.value_or(QStringLiteral("null")) + ")");
}

// ---------------------------------------------------------------- deleting

void SessionHistoryController::deleteSessionAudio(const QString &path) {
    try {
        if (!QFileInfo::exists(path)) return;
        if (!isPathInAppStorage(path)) {
            logger().w("Skipping deletion of external audio file: " + path);
            return;
        }
        if (!QFile::remove(path)) throw std::runtime_error("the file could not be removed");
        logger().i("Deleted audio file: " + path);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting audio file"), e);
    }
}

QCoro::Task<void> SessionHistoryController::deleteAudioForSession(qint64 localId) {
    QPointer self(this);
    auto turn = audioTurns_->run(localId, [self, localId]() -> QCoro::Task<void> {
        if (!self) co_return;
        try {
            const QString uid = self->currentUid();
            // Nothing deleted is no success: the caller must not report one.
            if (uid.isEmpty()) {
                logger().i(QStringLiteral("No user logged in"));
                throw std::runtime_error("No user logged in");
            }
            SQLite::Statement q(self->database(), "SELECT audio_file_path FROM sessions WHERE id = ? AND user_id = ?");
            q.bind(1, static_cast<int64_t>(localId));
            q.bind(2, uid.toStdString());
            if (!q.executeStep()) {
                logger().w("Session not found: " + QString::number(localId));
                throw std::runtime_error("Session not found");
            }
            const QString path = q.getColumn(0).isNull() ? QString() : QString::fromStdString(q.getColumn(0).getString());
            SQLite::Statement clear(self->database(), "UPDATE sessions SET audio_file_path = NULL WHERE id = ? AND user_id = ?");
            clear.bind(1, static_cast<int64_t>(localId));
            clear.bind(2, uid.toStdString());
            clear.exec();
            {
                auto pending_ = self->mutateSessions(
                    [localId](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                        for (SessionMap &entry : list) {
                            if (field(entry, "id") != Json(localId)) continue;
                            SessionMap copy = entry;
                            copy["audio_file_path"] = nullptr;
                            entry = session_list_data::projectToListSession(copy);
                            break;
                        }
                        co_return;
                    },
                    QStringLiteral("deleteSessionAudio"));
                co_await std::move(pending_);
            }
            if (!self) co_return;
            emit self->sessionsChanged();
            if (!path.isEmpty()) deleteSessionAudio(path);
            logger().i("Successfully deleted audio for session: " + QString::number(localId));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error deleting audio for session"), e);
            throw;
        }
    });
    co_await std::move(turn);
}

bool SessionHistoryController::isPathInAppStorage(const QString &path) {
    if (path.trimmed().isEmpty()) return false;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) return false;
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation}) {
        const QString root = QFileInfo(QStandardPaths::writableLocation(location)).canonicalFilePath();
        if (!root.isEmpty() && resolved.startsWith(root + u'/')) return true;
    }
    return false;
}

QCoro::Task<void> SessionHistoryController::deleteFirestoreSessionAndProjection(QString uid, QString firestoreId) {
    if (!isUsableCloudId(firestoreId)) throw std::invalid_argument("The session's cloud id cannot name a document");
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) throw std::runtime_error("No cloud database");
    const QString root = "users/" + uid;
    firebase::WriteBatch batch = cloud->batch();
    batch.set(cloud->doc(root + "/sessionDeletions/" + firestoreId), firebase::Map{{QStringLiteral("deleted"), true}});
    batch.deleteDocument(cloud->doc(root + "/sessions/" + firestoreId));
    batch.deleteDocument(cloud->doc(root + "/sessionList/" + firestoreId));
    co_await batch.commit();
}

QCoro::Task<void> SessionHistoryController::refreshRecoveryArtifactsAfterDestructiveLocalChange() {
    try {
        DatabaseRecoveryService recovery(options_.opener);
        {
            auto pending_ = recovery.purgeRecoveryArtifacts(databasePath(), false, kRecoveryArtifactMaxAge);
            co_await std::move(pending_);
        }
    } catch (const std::exception &e) {
        logger().w("Failed to refresh database recovery artifacts after local deletion: " + LogError::typeNameOf(e));
    }
}

QCoro::Task<bool> SessionHistoryController::deleteLocalSessionAndArtifacts(qint64 localId, QString uid,
                                                                        std::function<bool()> shouldProceed) {
    QPointer self(this);
    if (shouldProceed && !shouldProceed()) co_return false;
    // The session's notes leave the notes index first, while the row still names its cloud id.
    try {
        QCoro::Task<void> forgetting = attachments::deleteLocalSessionNotes(uid, localId);
        co_await std::move(forgetting);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TopicNotes] deleteLocalSessionNotes failed"), e);
    }
    if (!self) co_return false;
    if (shouldProceed && !shouldProceed()) co_return false;
    auto deletion = serializeSessionDatabaseMutation([self, localId, uid, shouldProceed]() -> QCoro::Task<std::optional<int>> {
        if (!self) co_return 0;
        // The check runs again once the queue reaches this removal: it may have waited.
        if (shouldProceed && !shouldProceed()) co_return std::nullopt;
        SQLite::Database &db = self->database();
        SQLite::Transaction transaction(db);
        SQLite::Statement del(db, "DELETE FROM sessions WHERE id = ? AND user_id = ? RETURNING firestore_id");
        del.bind(1, static_cast<int64_t>(localId));
        del.bind(2, uid.toStdString());
        int count = 0;
        std::vector<QString> removedCloudIds;
        while (del.executeStep()) {
            ++count;
            if (!del.getColumn(0).isNull()) removedCloudIds.push_back(QString::fromStdString(del.getColumn(0).getString()));
        }
        // The session's chat and its local highlight rows go with it.
        session_chat::deleteSessionRows(db, uid, localId);
        SQLite::Statement highlights(db, "DELETE FROM highlights WHERE session_id = ? AND user_id = ?");
        highlights.bind(1, static_cast<int64_t>(localId));
        highlights.bind(2, uid.toStdString());
        highlights.exec();
        transaction.commit();
        // Cloud pages fetched before now must not bring the session back.
        for (const QString &cloudId : removedCloudIds) self->pendingCloudDeletions_.noteRemoved(cloudId);
        // The device's speaker notes go with the row.
        SessionSpeakerLabelAvailability::setUnavailable(uid, localId, false);
        SpeakerFoldOrderStore::clearSession(uid, localId);
        co_return count;
    });
    const std::optional<int> rows = co_await std::move(deletion);
    if (!rows) co_return false;
    if (!self) co_return true;
    if (*rows != 1) {
        logger().e("Remote-removal local delete count mismatch " +
                   QString::fromStdString(Json{{"local_id", localId}, {"user_id", uid.toStdString()}, {"rows_affected", *rows}}.dump()));
    }
    co_await refreshRecoveryArtifactsAfterDestructiveLocalChange();
    co_return true;
}

namespace {
// A deleted session's list entry once its local row is gone while the cloud still holds it: a
// session known only from the cloud, so the list shows what exists and a retry deletes it there.
SessionMap cloudOnlyForm(SessionMap entry, const QString &cloudId) {
    entry["id"] = cloudId.toStdString();
    entry["firestore_id"] = cloudId.toStdString();
    entry["audio_file_path"] = nullptr;
    return entry;
}
}  // namespace

QCoro::Task<void> SessionHistoryController::keepRefusedDeletionListed(std::shared_ptr<RefusedDeletion> state) {
    QPointer self(this);
    auto keeping = mutateSessions(
        [self, state](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            state->refused = true;
            bool listed = false;
            for (SessionMap &entry : list) {
                if (localIdOf(entry) == state->localId) {
                    entry = cloudOnlyForm(entry, state->cloudId);
                    listed = true;
                } else if (hasCloudId(entry, state->cloudId)) {
                    listed = true;
                }
            }
            // The entry was already taken out (the refusal came after the list changed): it returns.
            if (!listed && !state->removed.empty()) {
                for (const SessionMap &entry : state->removed) list.push_back(cloudOnlyForm(entry, state->cloudId));
                if (self) sortSessionsListInternal(list, self->sortType_);
            }
            state->removed.clear();
            co_return;
        },
        QStringLiteral("deleteSession:refused"));
    co_await std::move(keeping);
    if (self) emit self->sessionsChanged();
}

bool SessionHistoryController::hasLocalRow(qint64 localId, const QString &uid) const {
    SQLite::Statement exists(database(), "SELECT 1 FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
    exists.bind(1, static_cast<int64_t>(localId));
    exists.bind(2, uid.toStdString());
    return exists.executeStep();
}

QCoro::Task<SessionHistoryController::DeletionOutcome> SessionHistoryController::deleteSession(qint64 localId, bool deleteAudio) {
    using Outcome = DeletionOutcome;
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        co_return Outcome::signedOut;
    }
    const AccountGuard::Ticket ticket = captureTicket();
    std::optional<QString> cloudId;
    try {
        {
            SQLite::Statement exists(database(), "SELECT id FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
            exists.bind(1, static_cast<int64_t>(localId));
            exists.bind(2, uid.toStdString());
            if (!exists.executeStep()) {
                logger().w(QStringLiteral("Session not found in local database"));
                co_return Outcome::notFound;
            }
        }
        // A paused live session is torn down by its controller, which then calls back here.
        {
            auto handOff = options_.neighbours->deletePausedSession(localId, deleteAudio);
            const bool handled = co_await std::move(handOff);
            if (!self) co_return Outcome::failed;
            // The controller reports its own failure; the row still being there tells of one.
            if (handled) co_return self->hasLocalRow(localId, uid) ? Outcome::failed : Outcome::deleted;
        }
        struct Removed {
            std::optional<QString> cloudId;
            std::optional<qint64> topicId;
        };
        // The local part never overlaps an audio attach or removal of the same session.
        auto localPart = audioTurns_->run(localId, [self, localId, uid, deleteAudio]() -> QCoro::Task<std::optional<Removed>> {
            if (!self) co_return std::nullopt;
            Removed removed;
            QString path;
            bool hasPath = false;
            {
                SQLite::Statement q(self->database(),
                                    "SELECT firestore_id, topic_id, audio_file_path FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
                q.bind(1, static_cast<int64_t>(localId));
                q.bind(2, uid.toStdString());
                if (!q.executeStep()) {
                    logger().w(QStringLiteral("Session not found in local database"));
                    co_return std::nullopt;
                }
                if (!q.getColumn(0).isNull() && !q.getColumn(0).getString().empty()) removed.cloudId = QString::fromStdString(q.getColumn(0).getString());
                if (!q.getColumn(1).isNull()) removed.topicId = q.getColumn(1).getInt64();
                hasPath = !q.getColumn(2).isNull();
                if (hasPath) path = QString::fromStdString(q.getColumn(2).getString());
            }
            if (hasPath) {
                if (!isPathInAppStorage(path)) {
                    logger().i("Skipping deletion of external audio file during session deletion: " + path);
                } else if (deleteAudio) {
                    deleteSessionAudio(path);
                }
            }
            {
                try {
                    auto ending = self->options_.neighbours->endLiveActivityForSession(removed.cloudId, localId);
                    co_await std::move(ending);
                } catch (const std::exception &e) {
                    logger().w("[SessionHistoryController] Failed to terminate live activity for session " + QString::number(localId), e);
                }
                if (!self) co_return std::nullopt;
            }
            // From here until the cloud commit is settled nothing may bring this cloud id back.
            const std::optional<QString> id = removed.cloudId;
            const bool guarded = id && isUsableCloudId(*id);
            if (guarded) self->pendingCloudDeletions_.insert(*id);
            try {
                auto local = self->deleteLocalSessionAndArtifacts(localId, uid);
                co_await std::move(local);
            } catch (...) {
                if (self && guarded) self->pendingCloudDeletions_.erase(*id);
                throw;
            }
            co_return removed;
        });
        const std::optional<Removed> removed = co_await std::move(localPart);
        if (!self) co_return Outcome::failed;
        if (!removed) co_return Outcome::notFound;
        cloudId = removed->cloudId;
        if (cloudId) fireAndForget(options_.cloud.keptBackEdits->recordTranscript(uid, *cloudId, true),
                                   QStringLiteral("Clearing the pending transcript edit failed"));
        if (cloudId) options_.neighbours->sessionAttachmentsDeleted(*cloudId, uid);
        // Its highlights leave the list (their rows went above), and their cloud copies go with the
        // cloud session, so that no later load brings them back.
        if (const std::shared_ptr<session_history::HighlightList> highlights = highlightList()) {
            fireAndForget(highlights->deleteHighlightsForSession(localId), QStringLiteral("Failed to delete highlights for session"),
                          FailureLogLevel::Warning);
            if (cloudId && isUsableCloudId(*cloudId))
                fireAndForget(highlights->deleteHighlightsForCloudSession(*cloudId),
                              QStringLiteral("Failed to delete highlights for session"), FailureLogLevel::Warning);
        }
        if (cloudId && options_.neighbours->activeSessionCloudId() == cloudId) {
            logger().w("Attempting to delete the currently active session " + *cloudId + " - clearing active session first");
            auto clearing = options_.neighbours->clearActiveSession();
            co_await std::move(clearing);
            if (!self) co_return Outcome::failed;
        }

        std::exception_ptr cloudFailure;
        std::shared_ptr<RefusedDeletion> refusal;
        if (!cloudId) {
            logger().i(QStringLiteral("No Firestore ID found for this session, skipping cloud deletion"));
        } else if (isUsableCloudId(*cloudId)) {
            // Awaited until the cloud layer holds the batch; while it is in flight nothing may
            // bring this cloud id back into the list or the database.
            const QString id = *cloudId;
            refusal = std::make_shared<RefusedDeletion>();
            refusal->localId = localId;
            refusal->cloudId = id;
            pendingCloudDeletions_.insert(id);
            SharedTask<void> commit(deleteFirestoreSessionAndProjection(uid, id));
            try {
                co_await commit.get(kCloudWriteLimit);
                if (self) self->pendingCloudDeletions_.erase(id);
            } catch (const TimeoutError &) {
                // Queued durably in the cloud layer; a later refusal is still reported, and the
                // session, which the cloud then still holds, stays listed as a cloud session.
                fireAndForget(
                    [self, commit, id, refusal, ticket]() -> QCoro::Task<void> {
                        bool refused = false;
                        try {
                            co_await commit.get();
                        } catch (const std::exception &e) {
                            logger().e(QStringLiteral("Failed to delete session from Firestore"), e);
                            showErrorToast(QStringLiteral("Failed to delete session. Please try again."));
                            refused = true;
                        }
                        if (self) self->pendingCloudDeletions_.erase(id);
                        if (refused && self && self->stillCurrent(ticket)) {
                            auto keeping = self->keepRefusedDeletionListed(refusal);
                            co_await std::move(keeping);
                        }
                    },
                    QStringLiteral("Session deletion follow-up failed"));
            } catch (...) {
                if (self) self->pendingCloudDeletions_.erase(id);
                cloudFailure = std::current_exception();
            }
            if (!self) co_return Outcome::failed;
        } else {
            logger().w("Session has an unusable cloud id; skipping cloud deletion");
        }
        // Another account now: the row is gone, the list is no longer this user's.
        if (!stillCurrent(ticket)) co_return Outcome::deleted;
        if (cloudFailure) {
            auto keeping = keepRefusedDeletionListed(refusal);
            co_await std::move(keeping);
        } else {
            auto pending_ = mutateSessions(
            [localId, refusal](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                const auto matches = [localId](const SessionMap &s) {
                    return localIdOf(s) == localId;
                };
                if (refusal && refusal->refused) {
                    // The cloud refused the deletion before the list got here: the session stays.
                    for (SessionMap &entry : list) {
                        if (matches(entry)) entry = cloudOnlyForm(entry, refusal->cloudId);
                    }
                    co_return;
                }
                for (const SessionMap &entry : list) {
                    if (refusal && matches(entry)) refusal->removed.push_back(entry);
                }
                list.erase(std::remove_if(list.begin(), list.end(), matches), list.end());
                co_return;
            },
            QStringLiteral("deleteSession"));
            co_await std::move(pending_);
        }
        if (!self) co_return Outcome::failed;
        emit sessionsChanged();
        selectedSession_.reset();
        fireAndForget(countTracker_->refresh(uid), QStringLiteral("Session count refresh failed"));
        if (removed->topicId) {
            const qint64 topicId = *removed->topicId;
            auto refreshing = options_.neighbours->refreshTopicAfterDeletion(topicId);
            co_await std::move(refreshing);
            if (!self) co_return Outcome::failed;
            logger().i("Updated topic stats and refreshed overview for topic " + QString::number(topicId) + " after session deletion");
        }
        if (cloudFailure) std::rethrow_exception(cloudFailure);
        logger().i(QStringLiteral("Session deleted successfully"));
        co_return Outcome::deleted;
    } catch (const std::exception &e) {
        if (self && cloudId) pendingCloudDeletions_.erase(*cloudId);
        logger().e(QStringLiteral("Error deleting session"), e);
        showErrorToast(QStringLiteral("Failed to delete session. Please try again."));
    }
    co_return Outcome::failed;
}

// ---------------------------------------------------------------- several sessions, cloud-only sessions, all sessions

QCoro::Task<std::vector<SessionHistoryController::DeletionOutcome>> SessionHistoryController::deleteSessions(std::vector<qint64> localIds,
                                                                                                      bool deleteAudio) {
    QPointer self(this);
    std::vector<DeletionOutcome> outcomes;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        outcomes.assign(localIds.size(), DeletionOutcome::signedOut);
        co_return outcomes;
    }
    // Live activities of every chosen session end first, then the sessions go one by one.
    {
        std::vector<std::pair<qint64, std::optional<QString>>> records;
        for (qint64 id : localIds) {
            std::optional<QString> cloudId;
            try {
                SQLite::Statement q(database(), "SELECT firestore_id FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
                q.bind(1, static_cast<int64_t>(id));
                q.bind(2, uid.toStdString());
                if (q.executeStep() && !q.getColumn(0).isNull()) cloudId = QString::fromStdString(q.getColumn(0).getString());
            } catch (const std::exception &e) {
                logger().w("[SessionHistoryController] Failed to resolve IDs for session " + QString::number(id), e);
            }
            records.emplace_back(id, cloudId);
        }
        for (const auto &[id, cloudId] : records) {
            try {
                auto ending = options_.neighbours->endLiveActivityForSession(cloudId, id);
                co_await std::move(ending);
            } catch (const std::exception &e) {
                logger().w("[SessionHistoryController] Batch termination failed for session " + QString::number(id), e);
            }
            if (!self) break;
        }
    }
    for (qint64 id : localIds) {
        if (!self) {
            outcomes.push_back(DeletionOutcome::failed);
            continue;
        }
        auto deleting = deleteSession(id, deleteAudio);
        outcomes.push_back(co_await std::move(deleting));
    }
    co_return outcomes;
}

QCoro::Task<std::vector<SessionHistoryController::DeletionOutcome>> SessionHistoryController::deleteSessionsWithConfirmation(
    std::vector<qint64> localIds, std::optional<bool> deleteAudioOverride, bool skipAudioPrompt) {
    QPointer self(this);
    if (localIds.empty()) {
        logger().i(QStringLiteral("No local sessions provided for deletion"));
        co_return std::vector<DeletionOutcome>();
    }
    if (currentUid().isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        co_return std::vector<DeletionOutcome>(localIds.size(), DeletionOutcome::signedOut);
    }
    bool deleteAudio = deleteAudioOverride.value_or(false);
    if (!skipAudioPrompt) {
        auto asking = resolveDeleteAudioPreference(localIds);
        deleteAudio = co_await std::move(asking);
        if (!self) co_return std::vector<DeletionOutcome>(localIds.size(), DeletionOutcome::failed);
    }
    auto deleting = deleteSessions(std::move(localIds), deleteAudio);
    co_return co_await std::move(deleting);
}

QCoro::Task<bool> SessionHistoryController::resolveDeleteAudioPreference(std::vector<qint64> localIds) {
    if (localIds.empty()) co_return false;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in while resolving audio preference"));
        co_return false;
    }
    std::string marks;
    for (std::size_t i = 0; i < localIds.size(); ++i) marks += i ? ",?" : "?";
    SQLite::Statement q(database(), "SELECT audio_file_path FROM sessions WHERE id IN (" + marks + ") AND user_id = ?");
    int index = 1;
    for (qint64 id : localIds) q.bind(index++, static_cast<int64_t>(id));
    q.bind(index, uid.toStdString());
    bool managed = false;
    while (!managed && q.executeStep()) {
        if (q.getColumn(0).isNull()) continue;
        managed = isPathInAppStorage(QString::fromStdString(q.getColumn(0).getString()));
    }
    if (!managed) co_return false;
    std::optional<bool> answer;
    {
        auto asking = options_.neighbours->askShouldDeleteAudioFiles();
        answer = co_await std::move(asking);
    }
    if (!answer) {
        logger().i(QStringLiteral("No context available for audio deletion dialog, keeping audio for sessions"));
        co_return false;
    }
    co_return *answer;
}

QCoro::Task<SessionHistoryController::DeletionOutcome> SessionHistoryController::deleteFirestoreSessionOnly(QString firestoreId) {
    using Outcome = DeletionOutcome;
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in for Firestore-only deletion"));
        co_return Outcome::signedOut;
    }
    if (firestoreId.isEmpty()) {
        logger().w(QStringLiteral("Attempted Firestore-only deletion with empty firestoreId"));
        co_return Outcome::notFound;
    }
    try {
        pendingCloudDeletions_.insert(firestoreId);
        try {
            auto commit = deleteFirestoreSessionAndProjection(uid, firestoreId);
            co_await std::move(commit);
        } catch (...) {
            if (self) pendingCloudDeletions_.erase(firestoreId);
            throw;
        }
        if (!self) co_return Outcome::failed;
        logger().i("Session deleted from Firestore: " + firestoreId);
        if (const std::shared_ptr<session_history::HighlightList> highlights = highlightList())
            fireAndForget(highlights->deleteHighlightsForCloudSession(firestoreId),
                          QStringLiteral("Failed to delete highlights for session"), FailureLogLevel::Warning);
        std::vector<qint64> twins;
        {
            SQLite::Statement q(database(), "SELECT id FROM sessions WHERE firestore_id = ? AND user_id = ?");
            q.bind(1, firestoreId.toStdString());
            q.bind(2, uid.toStdString());
            while (q.executeStep()) twins.push_back(q.getColumn(0).getInt64());
        }
        for (qint64 id : twins) {
            auto local = deleteLocalSessionAndArtifacts(id, uid);
            co_await std::move(local);
            if (!self) co_return Outcome::failed;
        }
        {
            auto pending_ = mutateSessions(
                [firestoreId](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [&](const SessionMap &s) { return hasCloudId(s, firestoreId) && !sharedSessionKey(s); }),
                               list.end());
                    co_return;
                },
                QStringLiteral("deleteCloudOnlySession"));
            co_await std::move(pending_);
        }
        if (!self) co_return Outcome::failed;
        if (selectedSession_ && hasCloudId(*selectedSession_, firestoreId) && !sharedSessionKey(*selectedSession_))
            selectedSession_.reset();
        pendingCloudDeletions_.erase(firestoreId);
        emit sessionsChanged();
        logger().i("Cloud-only session removed from local list: " + firestoreId);
        co_return Outcome::deleted;
    } catch (const std::exception &e) {
        if (self) pendingCloudDeletions_.erase(firestoreId);
        logger().e("Error deleting Firestore-only session " + firestoreId, e);
        showErrorToast(QStringLiteral("Failed to delete cloud session. Please try again."));
    }
    co_return Outcome::failed;
}

QCoro::Task<void> SessionHistoryController::deleteAllSessions(QString uid) {
    QPointer self(this);
    try {
        auto wiping = serializeSessionDatabaseMutation([self, uid]() -> QCoro::Task<void> {
            if (!self) co_return;
            SQLite::Database &db = self->database();
            SQLite::Transaction transaction(db);
            session_chat::deleteUserRows(db, uid);
            for (const char *sql : {"DELETE FROM sessions WHERE user_id = ?",
                                    "DELETE FROM topic_chat_items WHERE topic_id IN (SELECT id FROM topics WHERE user_id = ?)",
                                    "DELETE FROM topics WHERE user_id = ?", "DELETE FROM highlights WHERE user_id = ?"}) {
                SQLite::Statement q(db, sql);
                q.bind(1, uid.toStdString());
                q.exec();
            }
            transaction.commit();
            // The user's speaker notes go with the rows.
            SessionSpeakerLabelAvailability::clearUser(uid);
            SpeakerFoldOrderStore::clearUser(uid);
        });
        co_await std::move(wiping);
        if (!self) co_return;
        try {
            DatabaseRecoveryService recovery(options_.opener);
            auto purging = recovery.purgeRecoveryArtifacts(databasePath(), true);
            co_await std::move(purging);
        } catch (const std::exception &e) {
            logger().w("Failed to purge database recovery artifacts after account deletion: " + LogError::typeNameOf(e));
        }
        if (!self) co_return;
        auto clearing = mutateSessions(
            [](std::vector<SessionMap> &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.clear();
                co_return;
            },
            QStringLiteral("deleteAllSessions"));
        co_await std::move(clearing);
        if (!self) co_return;
        setCurrentSession(std::nullopt);
        selectedSession_.reset();
        emit sessionsChanged();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting all sessions."), e);
    }
}

firebase::Value session_history_sql::toCloudValue(const nlohmann::ordered_json &json) {
    if (json.is_null()) return firebase::Value(nullptr);
    if (json.is_boolean()) return firebase::Value(json.get<bool>());
    if (json.is_number_integer()) return firebase::Value(json.get<qint64>());
    if (json.is_number()) return firebase::Value(json.get<double>());
    if (json.is_string()) return firebase::Value(QString::fromStdString(json.get<std::string>()));
    if (json.is_array()) {
        firebase::Array items;
        for (const auto &item : json) items.push_back(toCloudValue(item));
        return firebase::Value(std::move(items));
    }
    firebase::Map map;
    for (auto it = json.begin(); it != json.end(); ++it) map.set(QString::fromStdString(it.key()), toCloudValue(it.value()));
    return firebase::Value(std::move(map));
}
