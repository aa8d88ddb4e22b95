// SessionHistoryController: updating one saved session (its row, its cloud copy, the list and the
// held sessions).
#include "features/history/session_history_controller.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_history_ports.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_row_statement.h"

#include "runtime/json_variant.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/history/session_identity_recovery.h"
#include "features/topics/ports.h"
#include "features/history/session_list_data.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "ui/theme/toast_service.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

using session_history_sql::toCloudValue;

namespace {

using Json = nlohmann::ordered_json;
using session_record::hasCloudId;
using session_record::SyncOffFieldInfo;
using session_record::localIdOf;

// Both limits count UTF-8 bytes and gate the cloud write of a transcript: this one applies to the
// text and to the turns separately, the next one to their sum.
constexpr qint64 kCleanedPartLimit = 1'048'487;
constexpr qint64 kTranscriptBudget = 983'040;

// A cloud id that can name a document: not empty and without a path separator.
bool isUsableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

// QString::size() counts UTF-16 units, so it would undercount here: "é" is one unit but two bytes
// in UTF-8.
qint64 utf8Size(const QString &text) { return text.toUtf8().size(); }

void showErrorToast(const QString &description) {
    ToastService::Options options;
    options.description = description;
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

}  // namespace

// The working state of one updateSession call. It is held through a shared_ptr because tasks left
// running after the call, such as the handler of a late cloud failure, still read it.
struct SessionHistoryController::PreparedUpdate {
    QString identifier;
    // The row to write. It can differ from requestedLocalId when a stale integer id was resolved
    // to another row, and it is replaced again if the UPDATE matches nothing and recovery finds
    // the right row.
    std::optional<qint64> localId;
    std::optional<QString> cloudId;
    // The integer as the caller gave it, kept because the sessions in memory may still carry that
    // id after localId has moved on. Unset for a text identifier.
    std::optional<qint64> requestedLocalId;
    // Decides whether held sessions may be matched by cloud id in the memory step; with an integer
    // identifier they are matched by local id alone.
    bool identifierWasText = false;
    // One patch becomes three change sets: row holds table columns, cloud holds document fields
    // and memory holds the keys of the in-memory sessions. Each can be empty independently of the
    // others.
    Json row = Json::object();
    firebase::Map cloud;
    Json memory = Json::object();
    SessionPatch args;
    bool topicChange = false;
    // A recap or minutes written to a team topic's session: cloud first, guarded by the topic.
    bool teamArtifactWrite = false;
    bool confirmedTeamAssignment = false;
    // The user at the start of a team artefact write, empty otherwise. The team write compares the
    // current user with it after its suspensions and is dropped on a mismatch.
    QString artifactOwnerUid;
    // Puts the cloud artefact back while its local write has not happened yet.
    std::optional<SessionArtifactUndo> pendingUndo;
    // The user at the start of the call. Later steps compare it with the current user, so an edit
    // made under one account is not recorded under another after a switch.
    QString writerUid;
    std::vector<SyncOffFieldInfo> editedSyncOff;
    std::optional<Json> previousValues;  // the edited fields' columns before the write
    std::optional<Json> memorySession;    // the in-memory session an integer identifier matched
};

// ---------------------------------------------------------------- updateSession

QCoro::Task<void> SessionHistoryController::updateSession(QVariant sessionId, SessionPatch u) {
    // The controller can be destroyed while this coroutine is suspended, so self is tested after a
    // co_await before members are touched again.
    QPointer self(this);
    auto p = std::make_shared<PreparedUpdate>();
    p->args = u;
    const QString uid = currentUid();
    // Needs both halves of the expected topic, its id and its organisation, plus a recap or
    // minutes. With one half missing the update takes the ordinary path: local row first, cloud
    // second.
    p->teamArtifactWrite = u.expectedTopicFirestoreId && u.expectedTopicOrgId && (u.recap || u.meetingMinutes);
    p->confirmedTeamAssignment = u.teamTopicUploadConfirmed && u.topicOrgId;
    if (p->teamArtifactWrite) p->artifactOwnerUid = uid;

    // Identity: an integer id is checked against the table and the sessions in memory; a stale
    // id whose session carries a cloud id reaches that cloud id's row of this user.
    if (JsonVariant::isInteger(sessionId)) {
        const qint64 id = sessionId.toLongLong();
        p->identifier = QString::number(id);
        p->requestedLocalId = id;
        // Copies of the sessions in memory that could explain the id: matching list rows, the
        // current record and the selected session. The classifier weighs them against the table,
        // which is how an id with no row can still lead to a cloud id.
        std::vector<std::optional<Json>> candidates;
        for (const SessionListRow &s : sessions_)
            if (localIdOf(s) == id) candidates.emplace_back(s.toJson());
        candidates.push_back(currentRecord_->session());
        candidates.push_back(selectedSession_);
        // Signed out is passed on as no owner rather than as an empty user id.
        const std::optional<QString> owner = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
        session_identity::SessionIdentityClassification identity =
            session_identity::classifyIntSessionIdentifier(owner, database(), candidates, id);
        p->localId = identity.localId;
        p->cloudId = identity.firestoreId;
        p->memorySession = std::move(identity.memorySession);
    } else if (sessionId.typeId() == QMetaType::QString) {
        p->identifier = sessionId.toString();
        p->identifierWasText = true;
        // Text is taken as a cloud id without further checks here. Empty text sets neither id, so
        // the call ends at the identity refusal below.
        if (!p->identifier.isEmpty()) p->cloudId = p->identifier;
        if (!uid.isEmpty() && p->cloudId) {
            SQLite::Statement q(database(), "SELECT id, topic_id FROM sessions WHERE firestore_id = ? AND user_id = ?");
            q.bind(1, p->cloudId->toStdString());
            q.bind(2, uid.toStdString());
            QStringList found;
            while (q.executeStep()) {
                // The first row returned supplies the local id and the loop goes on just to
                // collect duplicates for the log. The query has no ORDER BY, so which duplicate
                // comes first is up to SQLite.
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
        // The caller picks how errors arrive: with rethrowOnError as an exception, otherwise as a
        // toast and a normal return.
        if (u.rethrowOnError) throw std::logic_error("Invalid session identifier provided.");
        showErrorToast(QStringLiteral("Invalid session identifier provided."));
        co_return;
    }
    // An expected transcript is a condition on the local row. Without a row there is nothing to
    // hold it against, so the call ends quietly, with neither toast nor exception.
    if (u.expectedTranscript && !p->localId) co_return;
    if (!p->localId && !p->cloudId) {
        // A confirmed team assignment is told by exception even when rethrowOnError is off, so its
        // caller can't mistake the refusal for success.
        if (p->confirmedTeamAssignment) throw TeamTopicAssignmentRefused();
        logger().e("Could not resolve session identifiers for " + p->identifier);
        if (u.rethrowOnError) throw std::logic_error("Could not identify the session to update.");
        showErrorToast(QStringLiteral("Could not identify the session to update."));
        co_return;
    }

    // A session goes under a team topic only once it may go to the cloud.
    if (u.topicOrgId) {
        std::function<QCoro::Task<void>()> upload;
        // The upload callback stays empty unless both ids are known and the neighbour can upload.
        // It captures copies of the ids, so it does not depend on p.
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
        // This runs outside the try block further down, so a refusal goes straight to the caller
        // with no toast, whatever rethrowOnError says. Nothing has been written at this point.
        co_await std::move(permission);
        if (!self) co_return;
    }

    // Change sets: row, cloud, memory.
    struct Reads final : session_record::PatchReads {
        // Answers the lookups mapPatch makes while it translates the patch. It keeps references to
        // the controller, p and uid, which works because mapPatch finishes before the next
        // suspension; don't keep this object across a co_await.
        SessionHistoryController &store;
        const PreparedUpdate &prepared;
        const QString &uid;
        Reads(SessionHistoryController &store, const PreparedUpdate &prepared, const QString &uid)
            : store(store), prepared(prepared), uid(uid) {}
        StoredTurns storedTurns() override {
            // The table wins whenever a row is known. Otherwise the selected session is tried
            // before the current record, the first one that yields turns for the cloud id is used,
            // and empty turns are returned if neither does.
            if (prepared.localId) return session_record::storedTurnsOfRow(store.database(), *prepared.localId);
            const std::optional<SessionMap> &current = store.currentRecord_->session();
            for (const std::optional<SessionMap> *s : {&std::as_const(store.selectedSession_), &current}) {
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
    // Tested before the timestamp is added, so a patch that maps to nothing ends here without
    // writing.
    if (row.empty() && cloud.isEmpty() && memory.empty()) {
        logger().w("updateSession called with no changes for " + p->identifier);
        co_return;
    }
    // Stamped just on a non-empty set: adding it to an empty one would turn a purely local edit
    // into a cloud write.
    if (!cloud.isEmpty()) cloud.set("updatedAt", firebase::FieldValue::serverTimestamp());

    // Sync-off fields edited by this call, and their local values before it.
    p->writerUid = uid;
    // Taken from the cloud set, so a field counts as edited when the mapping produced a cloud key
    // for it.
    p->editedSyncOff = session_record::editedSyncOffFields(cloud);
    if (!p->teamArtifactWrite && !p->editedSyncOff.empty() && p->localId && !uid.isEmpty()) {
        // The old values must be read now, since the UPDATE in applySessionUpdate overwrites them.
        // A failed read does not stop the update: previousValues stays unset and the edit is later
        // recorded without a previous value.
        try {
            QStringList columns;
            for (const auto &info : p->editedSyncOff) columns << QString::fromLatin1(info.column);
            // Rows without an owner are accepted as well as those of this user.
            SQLite::Statement q(database(), "SELECT " + columns.join(", ").toStdString() +
                                                " FROM sessions WHERE id = ? AND (user_id = ? OR user_id IS NULL) LIMIT 1");
            q.bind(1, static_cast<int64_t>(*p->localId));
            q.bind(2, uid.toStdString());
            if (q.executeStep()) {
                Json previous = Json::object();
                for (int i = 0; i < q.getColumnCount(); ++i) {
                    // A NULL column is kept as a JSON null, so it stays distinct from an empty
                    // text.
                    previous[q.getColumnName(i)] = q.getColumn(i).isNull() ? Json(nullptr) : Json(q.getColumn(i).getString());
                }
                p->previousValues = std::move(previous);
            }
        } catch (const std::exception &) {
        }
    }
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the undo below has to be awaited.
    std::exception_ptr failure;
    try {
        co_await applySessionUpdate(p);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A team artefact already in the cloud goes back before the error leaves the call.
    if (p->pendingUndo) {
        // Moved out and cleared before it runs, so the same undo can't be started a second time.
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
            // A failed undo replaces the first error and leaves the call regardless of
            // rethrowOnError, because the cloud may now hold an artefact the local row lacks.
            std::rethrow_exception(undoFailure);
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (const SessionArtifactDiscarded &) {
        throw;  // a dropped artefact, not a failure
    } catch (const std::exception &e) {
        logger().e("Error updating session " + p->identifier, e);
        // Team writes and confirmed assignments rethrow even without rethrowOnError; other updates
        // end in a toast and a normal return.
        if (u.rethrowOnError || p->confirmedTeamAssignment || p->teamArtifactWrite) throw;
        showErrorToast(QStringLiteral("Failed to update session. Please try again."));
    }
}

std::string SessionHistoryController::rowWriteGuard(const PreparedUpdate &p) {
    // The guard's text and its bindings come as a pair: both are built from the same patch and
    // team flag. A placeholder added to one side needs its value on the other, in the same order.
    return session_record::rowWriteGuard(p.args, p.teamArtifactWrite);
}

void SessionHistoryController::bindRowWriteGuard(SQLite::Statement &q, int &index, const PreparedUpdate &p, qint64 localId) {
    // index is passed by reference and moves on with the bindings, so the guard can follow the SET
    // values of an UPDATE or start at 1 in a plain SELECT.
    session_record::bindRowWriteGuard(q, index, p.args, p.teamArtifactWrite, localId, p.artifactOwnerUid, p.cloudId.value_or(QString()));
}

// A recap or minutes of a session filed under a team topic goes to the cloud first, in a
// transaction that holds only while the document is still under that topic; the local write
// follows. Any point where the session left the topic, the user changed or the row went drops it.
QCoro::Task<void> SessionHistoryController::writeTeamArtifact(std::shared_ptr<PreparedUpdate> p) {
    QPointer self(this);
    const QString owner = p->artifactOwnerUid;
    // SessionArtifactDiscarded means the artefact no longer has a place to go; updateSession
    // passes it on without a log entry or toast, unlike the logic_error used when sync is off.
    if (owner.isEmpty() || !p->cloudId || currentUid() != owner) throw SessionArtifactDiscarded();
    const QString needsSync = QStringLiteral("Team artifact save requires cloud sync for this Session.");
    auto asking = uploadEligibility_->mayUpload(owner, p->localId, p->cloudId);
    const bool eligible = co_await std::move(asking);
    if (!self) co_return;
    // The account may have changed during the eligibility check, so the owner is compared again
    // before its answer is used.
    if (currentUid() != owner) throw SessionArtifactDiscarded();
    if (!eligible) throw std::logic_error(needsSync.toStdString());
    // Tries the same guard the later UPDATE will use. A row that already fails it stops the write
    // before the cloud is touched, which avoids having to undo one.
    if (p->localId) {
        SQLite::Statement q(database(), "SELECT id FROM sessions WHERE " + rowWriteGuard(*p) + " LIMIT 1");
        int index = 1;
        bindRowWriteGuard(q, index, *p, *p->localId);
        if (!q.executeStep()) throw SessionArtifactDiscarded();
    }
    if (currentUid() != owner) throw SessionArtifactDiscarded();
    // The id becomes part of a document path below, where a slash would address a different place.
    if (!isUsableCloudId(*p->cloudId)) throw std::invalid_argument("The session's cloud id cannot name a document");
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) throw std::logic_error("No cloud database");
    auto cloudSync = options_.cloud.cloudSync;
    // Tests the document's own data. A changed user or destroyed controller gives false, while
    // sync being off throws. The flag must be a boolean true: a missing field or another type
    // counts as not synced.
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
    // No undo means the artefact was not saved, so the local row must not receive it either.
    if (!undo) throw SessionArtifactDiscarded();
    // Stored before the user check on purpose: if that check throws, updateSession finds the undo
    // and takes the artefact out of the cloud again.
    p->pendingUndo = std::move(undo);
    if (currentUid() != owner) throw SessionArtifactDiscarded();
    // No local write can fail without a local id: the artefact stays.
    if (!p->localId) p->pendingUndo.reset();
}

QCoro::Task<void> SessionHistoryController::applySessionUpdate(std::shared_ptr<PreparedUpdate> p) {
    QPointer self(this);
    // A reference into p, valid throughout because this coroutine holds its own shared_ptr.
    const SessionPatch &u = p->args;
    bool transcriptEditRecorded = false;
    if (p->teamArtifactWrite) {
        auto writing = writeTeamArtifact(p);
        co_await std::move(writing);
        if (!self) co_return;
    }
    if (p->localId && !p->row.empty()) {
        // A blank cloud id is taken out of the row so that it can't cut the session's link to its
        // document. The other columns are still written.
        if (const SessionRecord change = session_record::recordOf(p->row);
            change.firestoreIdIsText && change.firestoreId.value_or(QString()).trimmed().isEmpty()) {
            p->row.erase("firestore_id");
            logger().e("TOPIC_BUG: Attempted to write null/empty firestore_id for session " + QString::number(*p->localId) +
                       ". Ignoring field.");
        }
        const std::string sets = session_record::columnAssignments(p->row);
        const std::string guard = rowWriteGuard(*p);
        // Captures sets, guard and u by reference, so it may be called just within this scope and
        // not handed to a task that outlives it.
        const auto runUpdate = [this, p, &sets, &guard, &u](qint64 id) {
            SQLite::Statement q(database(), "UPDATE sessions SET " + sets + " WHERE " + guard);
            // Parameters are numbered left to right through the statement: the SET values come
            // first, then the guard continues from where index stopped.
            int index = 1;
            session_record::bindColumnValues(q, index, p->row);
            bindRowWriteGuard(q, index, *p, id);
            return q.exec();
        };
        int rows = runUpdate(*p->localId);
        // With an expected topic or transcript, zero rows means the condition failed, not that the
        // id was stale, so recovery must not be tried: it could write to a row the guard has just
        // refused.
        if (rows == 0 && (u.expectedTopicFirestoreId || u.expectedTranscript)) {
            // The guard no longer holds: nothing is written (a team artefact also leaves the cloud).
            if (p->teamArtifactWrite) throw SessionArtifactDiscarded();
            // Returning here also skips the cloud and memory steps, so a refused edit leaves no
            // trace in any of the three places.
            co_return;
        }
        // The local write has happened: the artefact stays even if a later step fails.
        p->pendingUndo.reset();
        if (rows != 1) {
            // The id named no row of this user: the row that carries the cloud id takes the update.
            const std::optional<QString> writer = p->writerUid.isEmpty() ? std::nullopt : std::optional<QString>(p->writerUid);
            const session_identity::ZeroRowUpdateRecovery recovery = session_identity::recoverZeroRowUpdate(
                *p->localId, writer, database(), rows, p->cloudId, p->memorySession, p->requestedLocalId, p->row);
            // The recovered id serves the steps after this. If a call for 12 is recovered to row
            // 40, the upload checks use 40 while the memory lookup still uses 12. Without recovery
            // and without rethrowOnError the call goes on to the cloud and memory steps.
            if (recovery.localId) {
                p->localId = recovery.localId;
                rows = 1;
            } else if (u.rethrowOnError) {
                throw std::logic_error("The Session update did not persist to a local row.");
            }
        }
        // True just for a user's transcript edit that reached a row; it later decides whether a
        // blocked transcript is marked pending.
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

    // Also covers the case where the row step was skipped for lack of column changes: from here on
    // a failure no longer withdraws the artefact.
    p->pendingUndo.reset();

    // A topic filing made here counts over the cloud's list entry until its cloud write settles
    // (then the cached document tells); without a cloud write it is forgotten when this call ends.
    struct FilingInFlight {
        // Shared between this call and the task that waits for the cloud write. When the last
        // holder lets go, the destructor removes the entry, which covers early returns and
        // exceptions too.
        QPointer<SessionHistoryController> owner;
        QString cloudId;
        quint64 seq = 0;
        void forget() {
            if (!owner || !seq) return;
            const auto found = owner->topicFilingsInFlight_.find(cloudId);
            // Erases the entry only if it is still this filing's own. If filing 5 is followed by
            // filing 6 for the same session, the end of 5 finds seq 6 and leaves the newer entry
            // in place.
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
        // Zero stands for no filing, so seq is set just when an entry is really made; forget() and
        // the cloud step below both test it.
        filing->seq = ++topicFilingSeq_;
        topicFilingsInFlight_[*p->cloudId] = TopicFiling{p->writerUid, std::move(topic), filing->seq};
    }

    // Cloud permission.
    const QString cloudUid = currentUid();
    // A team write counts as allowed because writeTeamArtifact has already done its own
    // eligibility and sync checks.
    bool allowed = p->teamArtifactWrite ||
                   (options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled() && !cloudUid.isEmpty());
    if (allowed && !p->teamArtifactWrite) {
        auto permission = uploadEligibility_->mayUpload(cloudUid, p->localId, p->cloudId);
        allowed = co_await std::move(permission);
    }
    if (!self) co_return;
    auto keptBack = options_.cloud.keptBackEdits;
    // Marks a transcript edit that could not go to the cloud as pending. The captures live in this
    // named lambda, not in the coroutine frame, so the lambda has to outlive the await; a
    // temporary kept past its expression would not do.
    const auto recordBlockedTranscript = [self, p, cloudUid, keptBack, transcriptEditRecorded]() -> QCoro::Task<void> {
        if (!self || !transcriptEditRecorded || cloudUid.isEmpty() || cloudUid != p->writerUid || !p->cloudId || !p->localId) co_return;
        SQLite::Statement q(self->database(),
                            "SELECT cloud_upload_allowed FROM sessions WHERE id = ? AND user_id = ? AND firestore_id = ? LIMIT 1");
        q.bind(1, static_cast<int64_t>(*p->localId));
        q.bind(2, cloudUid.toStdString());
        q.bind(3, p->cloudId->toStdString());
        if (!q.executeStep()) co_return;
        // A stored 0 forbids the upload, so nothing is marked as pending. NULL means no decision
        // yet and still gets the mark.
        if (!q.getColumn(0).isNull() && q.getColumn(0).getInt() == 0) co_return;
        if (self->currentUid() != cloudUid) co_return;
        {
            auto pending_ = keptBack->recordTranscript(cloudUid, *p->cloudId);
            co_await std::move(pending_);
        }
    };
    // A session kept on this device has no cloud document to take even the metadata fields.
    bool deviceOnly = false;
    // Being refused is not the same as being kept on the device: the stored decision is read to
    // tell them apart, since other refusals may still let some fields through the gate.
    if (!allowed && !cloudUid.isEmpty() && (p->localId || p->cloudId)) {
        std::set<qint64> localIds;
        std::set<QString> cloudIds;
        if (p->localId) localIds.insert(*p->localId);
        else cloudIds.insert(*p->cloudId);
        auto reading = uploadEligibility_->storedDecisions(std::move(localIds), cloudUid, std::move(cloudIds));
        const SessionUploadEligibility::StoredDecisions stored = co_await std::move(reading);
        if (!self) co_return;
        // The lookup goes by local id if there is one, otherwise by cloud id; the iterator not in
        // use is set to end(). A session without a stored decision is not treated as device-only.
        const auto byLocal = p->localId ? stored.byLocalId.find(*p->localId) : stored.byLocalId.end();
        const auto byCloud = p->localId ? stored.byCloudId.end() : stored.byCloudId.find(*p->cloudId);
        if (byLocal != stored.byLocalId.end()) deviceOnly = byLocal->second.decision == 0;
        else if (byCloud != stored.byCloudId.end()) deviceOnly = byCloud->second.decision == 0;
    }
    if (!allowed) {
        co_await recordBlockedTranscript();
        if (!self) co_return;
        logger().i("Session edit stays local user_id=" + cloudUid + " local_id=" +
                   (p->localId ? QString::number(*p->localId) : QStringLiteral("null")) +
                   " firestore_id=" + p->cloudId.value_or(QStringLiteral("null")));
    }
    // The team artefact has been written already; no ordinary cloud write follows it.
    const firebase::Map gated =
        p->teamArtifactWrite || deviceOnly ? firebase::Map() : cloudSyncSessionDocument(p->cloud, allowed);

    // Returns no value when the earlier read did not happen or failed.
    const auto previousValue = [p](const SyncOffFieldInfo &info) -> std::optional<QString> {
        if (!p->previousValues) return std::nullopt;
        const SessionRecord previous = session_record::recordOf(*p->previousValues);
        switch (info.field) {
        case SyncOffSessionField::Notes: return previous.sessionNotes;
        case SyncOffSessionField::Title: return previous.title;
        case SyncOffSessionField::Recap: return previous.recap;
        case SyncOffSessionField::MeetingMinutes: return previous.meetingMinutes;
        }
        return QString();
    };
    // Edits the gate kept from the cloud are recorded for a later upload.
    if (!p->teamArtifactWrite && p->cloudId && !cloudUid.isEmpty() && cloudUid == p->writerUid && cloudUid == currentUid()) {
        // The database is handed over just when it is ready for this user; otherwise null is
        // passed and the edit is still recorded.
        firebase::Firestore *regional =
            options_.cloud.account->regionalDatabaseReadyFor(cloudUid) ? options_.cloud.account->regionalDatabase() : nullptr;
        for (const SyncOffFieldInfo &info : p->editedSyncOff) {
            // Fields that passed the gate are left to the cloud write and recorded in onRefused if
            // it fails. With two fields edited and one of them in gated, just the other is
            // recorded here.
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
        // Thrown after the local row was written, so the error reaches the caller while the row
        // keeps the edit.
        if (!isUsableCloudId(*p->cloudId)) throw std::invalid_argument("The session's cloud id cannot name a document");
        bool skip = false;
        if (gated.contains(u"transcript") || gated.contains(u"transcriptSegments")) {
            const qint64 text = gated.contains(u"transcript") ? utf8Size(gated.value(u"transcript").toString()) : 0;
            const qint64 turns = u.transcriptSegments ? utf8Size(*u.transcriptSegments) : 0;
            // For example, 600,000 bytes of text and 400,000 of turns each fit the part limit, but
            // their sum of 1,000,000 exceeds 983,040, so the write is skipped. Skipping drops the
            // whole cloud write, including fields other than the transcript.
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
                // The write can outlive this call after a timeout, so the lambda captures nothing
                // and takes its arguments by value, which keeps them in its own frame.
                if (topicId) {
                    auto guarded = updateSessionIfTopicMatches(db, ref, std::move(fields), topicId, orgId);
                    co_await std::move(guarded);
                    co_return;
                }
                auto pending_ = ref.update(std::move(fields));
                co_await std::move(pending_);
            };
            // Shared because up to three parties wait for the same write: the filing cleanup, the
            // limited wait below and the handler of a late failure. Awaiting it again does not
            // send it again.
            SharedTask<void> pending(write(cloudDb, ref, gated, u.expectedTopicFirestoreId, u.expectedTopicOrgId));
            if (filing->seq) {
                // The filing is forgotten once the write has settled, however long that takes.
                fireAndForget(
                    [pending, filing]() -> QCoro::Task<void> {
                        // The outcome doesn't matter here: success and failure both end the
                        // filing, and failures are handled by the paths below.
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
                // After an account change the refusal is just logged, so one user's edit is not
                // recorded for another.
                if (cloudUid == p->writerUid && cloudUid == self->currentUid()) {
                    for (const SyncOffFieldInfo &info : p->editedSyncOff) {
                        // The counterpart of the earlier loop: it takes the fields that did pass
                        // the gate, as the others have been recorded already.
                        if (!gated.contains(QString::fromLatin1(info.cloudKey))) continue;
                        {
                            auto pending_ = keptBack->record(nullptr, cloudUid, *p->cloudId, info.field, previousValue(info));
                            co_await std::move(pending_);
                        }
                    }
                    // Broader than the check for a blocked transcript: any transcript in the patch
                    // counts, not just a user's edit, provided the refused write carried one.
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
                // The limit ends the waiting, not the write. A timeout is not treated as an error,
                // so the memory step still runs.
                co_await pending.get(kCloudWriteLimit);
            } catch (const TimeoutError &) {
                timedOut = true;
            } catch (...) {
                refusal = std::current_exception();
            }
            if (timedOut) {
                // The lambda holds its own copies of the task and handler, because this call may
                // have returned by the time the write fails. Such a failure is recorded and logged
                // but no longer reaches the caller.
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
                // A refusal within the limit ends the call here, so the list, the held sessions
                // and the topic statistics are not updated by the steps below.
                std::rethrow_exception(refusal);
            }
            if (!self) co_return;
        }
    }

    // Memory.
    if (!p->memory.empty()) {
        const Json changes = p->memory;
        // The requested id goes first because the sessions in memory may still carry the stale id
        // that was resolved to another row.
        const std::optional<qint64> memoryId = p->requestedLocalId ? p->requestedLocalId : p->localId;
        const std::optional<QString> cloudId = p->cloudId;
        const QString identifier = p->identifier;
        {
            auto pending_ = mutateSessions(
            [self, changes, memoryId, cloudId, identifier](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                if (!self) co_return;
                // The position is looked up inside the mutation, on the list it is given, as an
                // index taken earlier could point to another session by now.
                const int position = self->resolveSessionIndex(list, cloudId, memoryId);
                if (position < 0) {
                    logger().w("Session " + identifier + " not found for memory update");
                    co_return;
                }
                SessionMap copy = list[std::size_t(position)].toJson();
                // Lays the changes over the session key by key: keys not in the patch keep their
                // values, and a null in the patch replaces the old value.
                for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
                // Must follow the overlay, since a changed topic field would otherwise be left out
                // of step with the session's other topic identifiers.
                synchronizeTopicIdentifiers(copy);
                list[std::size_t(position)] = session_list_data::projectToListSession(copy);
            },
            QStringLiteral("updateSession"));
            co_await std::move(pending_);
        }
        if (!self) co_return;
        // Used for both the current record and the selected session. With text input a session
        // without a local id can still match by its cloud id; with an integer it can't, even if a
        // cloud id was resolved.
        const auto edited = [&](const SessionMap &held) {
            const bool byId = memoryId && localIdOf(held) == *memoryId;
            const bool byCloud = p->identifierWasText && cloudId && hasCloudId(held, *cloudId);
            return byId || byCloud;
        };
        currentRecord_->mergeEditQuietly(edited, changes);
        if (selectedSession_ && edited(*selectedSession_)) {
            SessionMap copy = *selectedSession_;
            for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
            synchronizeTopicIdentifiers(copy);
            selectedSession_ = std::move(copy);
        }
        // A session followed live from another device shows the edit at once.
        if (cloudId && explicitSessionUpdates_) {
            // By now the edit is stored, so a failing hook is logged and does not turn the update
            // into an error.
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
            // Statistics are secondary to the edit: a failure here is logged and the update still
            // counts as done.
            try {
                auto updating = topics->updateTopicStats(*p->args.topicId, true);
                co_await std::move(updating);
            } catch (const std::exception &e) {
                logger().w(unavailable, e);
            }
            if (!self) co_return;
        }
    }
    // Processed does not mean confirmed by the cloud: this line is also reached when the edit
    // stayed local, when an oversized transcript was skipped and when the write is still queued
    // after a timeout.
    logger().i("Session update processed for " + p->identifier + " (local: " +
               (p->localId ? QString::number(*p->localId) : QStringLiteral("null")) +
               ", cloud: " + p->cloudId.value_or(QStringLiteral("null")) + ")");
}
