// SessionHistoryController: deleting saved sessions (one, several, a cloud-only one, all of a
// user's), their audio and their cloud copies.
#include "features/history/session_history_controller.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_history_ports.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_record_mapping.h"

#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/attachments/ports.h"
#include "features/chat/ports.h"
#include "features/recordings/ports.h"
#include "features/topics/ports.h"
#include "features/history/session_list_data.h"
#include "features/history/speaker_fold_order_store.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_record::hasCloudId;
using session_record::localIdOf;

// A cloud id that can name a document: not empty and without a path separator.
bool isUsableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

void showErrorToast(const QString &description) {
    ToastService::Options options;
    options.description = description;
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

}  // namespace

// Deletes one audio file and keeps every failure to itself: a missing path, a refused path and a
// failed removal all end in a normal return, with at most a log line. Callers such as
// deleteSession can therefore go on with their own work, but they cannot learn from this call
// whether the file is gone.
void SessionHistoryController::deleteSessionAudio(const QString &path) {
    try {
        // A file that is already gone ends quietly here. Without this check isPathInAppStorage
        // would answer false for it, because a missing file has no canonical path, and it would be
        // logged as external audio.
        if (!QFileInfo::exists(path)) return;
        if (!isPathInAppStorage(path)) {
            logger().w("Skipping deletion of external audio file: " + path);
            return;
        }
        // The path may come from the session's cloud copy: only a recording is deleted by it, never
        // another of the App's files (its database, a model) nor a folder.
        const QFileInfo resolved(QFileInfo(path).canonicalFilePath());
        // The check looks at the canonical path, so for a symbolic link it judges the type and
        // name of the target and not those of the link.
        if (!resolved.isFile() || !AudioFormatSupport::isPlayableFile(resolved.fileName())) {
            logger().w("Skipping deletion of a file that is not a recording: " + path);
            return;
        }
        // QFile::remove reports failure by returning false, so the throw sends that case to the
        // same error log as a real exception.
        if (!QFile::remove(path)) throw std::runtime_error("the file could not be removed");
        logger().i("Deleted audio file: " + path);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting audio file"), e);
    }
}

// Removes the audio of one session and keeps the session itself. The work runs as a turn in
// audioTurns_ under the local id, the same queue deleteSession uses for its local part, so the two
// do not overlap for one session. Order matters inside: read the path, clear the column, update
// the list, then delete the file. Unlike deleteSessionAudio, a failure here is logged and rethrown
// to the caller.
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
            // The user id is part of the condition, so a row that belongs to another account
            // counts as not found even when the local id matches.
            SQLite::Statement q(self->database(), "SELECT audio_file_path FROM sessions WHERE id = ? AND user_id = ?");
            q.bind(1, static_cast<int64_t>(localId));
            q.bind(2, uid.toStdString());
            if (!q.executeStep()) {
                logger().w("Session not found: " + QString::number(localId));
                throw std::runtime_error("Session not found");
            }
            // The path has to be read before the UPDATE below clears the column, as nothing else
            // here holds it afterwards. A null column becomes an empty string, which skips the
            // file removal further down while the rest still runs.
            const QString path = q.getColumn(0).isNull() ? QString() : QString::fromStdString(q.getColumn(0).getString());
            // The reference goes before the file. If the file cannot be removed afterwards, a file
            // without a row is left over, not a row that points at a missing recording.
            SQLite::Statement clear(self->database(), "UPDATE sessions SET audio_file_path = NULL WHERE id = ? AND user_id = ?");
            clear.bind(1, static_cast<int64_t>(localId));
            clear.bind(2, uid.toStdString());
            clear.exec();
            {
                auto pending_ = self->mutateSessions(
                    [localId](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                        for (SessionListRow &entry : list) {
                            if (!session_record::hasLocalId(entry, localId)) continue;
                            // A list row is changed by way of its JSON form: copy it, set the path
                            // to null, and project the copy back into a list row. The loop stops
                            // at the first row with this local id.
                            SessionMap copy = entry.toJson();
                            copy["audio_file_path"] = nullptr;
                            entry = session_list_data::projectToListSession(copy);
                            break;
                        }
                        co_return;
                    },
                    QStringLiteral("deleteSessionAudio"));
                co_await std::move(pending_);
            }
            // The controller can be destroyed while the coroutine is suspended. The QPointer turns
            // null then, so it is tested after an await before any member is used again. The same
            // test recurs after the awaits in the other methods.
            if (!self) co_return;
            emit self->sessionsChanged();
            if (!path.isEmpty()) deleteSessionAudio(path);
            logger().i("Successfully deleted audio for session: " + QString::number(localId));
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error deleting audio for session"), e);
            // Rethrowing passes the failure on through the awaited turn, so a caller can tell it
            // from a finished deletion.
            throw;
        }
    });
    co_await std::move(turn);
}

// Tells whether a path lies inside one of the App's own data folders. Both sides are compared in
// canonical form, so "..", relative parts and symbolic links cannot make an outside file look like
// an inside one. A path that is empty or names nothing on disk gives false.
bool SessionHistoryController::isPathInAppStorage(const QString &path) {
    if (path.trimmed().isEmpty()) return false;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) return false;
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation}) {
        const QString root = QFileInfo(QStandardPaths::writableLocation(location)).canonicalFilePath();
        // The added slash keeps sibling folders apart: with the root /data/app, the file
        // /data/app/a.m4a matches and /data/app2/a.m4a does not. A root folder that does not exist
        // has an empty canonical path, and without the emptiness test the prefix would be just
        // "/", which fits any absolute Unix path.
        if (!root.isEmpty() && resolved.startsWith(root + u'/')) return true;
    }
    return false;
}

// Deletes the cloud side of a session in a single write batch, so the deletion marker, the session
// document and its list projection change together or not at all. It throws when the id is
// unusable, when there is no database or when the commit fails. The id check matters because the
// id becomes part of a path: "a/b" would add a segment and address something other than the
// session's document.
QCoro::Task<void> SessionHistoryController::deleteFirestoreSessionAndProjection(QString uid, QString firestoreId) {
    if (!isUsableCloudId(firestoreId)) throw std::invalid_argument("The session's cloud id cannot name a document");
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) throw std::runtime_error("No cloud database");
    const QString root = "users/" + uid;
    firebase::WriteBatch batch = cloud->batch();
    // The marker is written in the same batch that removes the session, so there is no moment when
    // the document is gone and no record of the deletion exists.
    batch.set(cloud->doc(root + "/sessionDeletions/" + firestoreId), firebase::Map{{QStringLiteral("deleted"), true}});
    batch.deleteDocument(cloud->doc(root + "/sessions/" + firestoreId));
    batch.deleteDocument(cloud->doc(root + "/sessionList/" + firestoreId));
    co_await batch.commit();
}

// Runs after a local deletion has been committed. An exception is only logged, because the rows
// are already gone and a failed cleanup of recovery artifacts must not make the deletion look
// failed.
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

// Removes a session's row and the local data tied to it. The result is false when shouldProceed
// declines or the controller goes away before the removal is queued. True does not prove that a
// row existed: a count other than 1 is logged and still gives true. Database errors are thrown to
// the caller.
QCoro::Task<bool> SessionHistoryController::deleteLocalSessionAndArtifacts(qint64 localId, QString uid,
                                                                        std::function<bool()> shouldProceed) {
    QPointer self(this);
    // An empty shouldProceed means yes. A given one is asked three times: here, after the notes
    // are forgotten, and when the queued removal starts, since the answer can change during each
    // wait.
    if (shouldProceed && !shouldProceed()) co_return false;
    // The session's notes leave the notes index first, while the row still names its cloud id.
    try {
        QCoro::Task<void> forgetting = attachments::deleteLocalSessionNotes(uid, localId);
        co_await std::move(forgetting);
    } catch (const std::exception &e) {
        // Failing to forget the notes does not stop the deletion; the session row is still removed
        // below.
        logger().w(QStringLiteral("[TopicNotes] deleteLocalSessionNotes failed"), e);
    }
    if (!self) co_return false;
    if (shouldProceed && !shouldProceed()) co_return false;
    // The optional separates two answers: nullopt means shouldProceed declined and nothing was
    // touched, while a number is the count of session rows deleted, which may be 0.
    auto deletion = serializeSessionDatabaseMutation([self, localId, uid, shouldProceed]() -> QCoro::Task<std::optional<int>> {
        if (!self) co_return 0;
        // The check runs again once the queue reaches this removal: it may have waited.
        if (shouldProceed && !shouldProceed()) co_return std::nullopt;
        SQLite::Database &db = self->database();
        // If anything below throws before the commit, the transaction's destructor rolls it back,
        // so the session row, its chat rows and its highlights stay or go together.
        SQLite::Transaction transaction(db);
        // RETURNING hands back the cloud id of the very row being deleted, so no separate read is
        // needed beforehand. The loop steps until no row is left, which also finishes the
        // statement before the commit.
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
        // Everything after the commit changes state outside the database, which a rollback could
        // not restore. It has to stay below this line, so that a failed transaction leaves the
        // in-memory records and speaker notes as they were.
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
    // The queued removal has already ended at this point, so a vanished controller only means that
    // the refresh of the recovery artifacts is skipped.
    if (!self) co_return true;
    // One row is expected. A count of 0 arises, for example, when another deletion removed the row
    // while this one waited in the queue; it is logged and the method carries on.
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
    // The cloud id replaces the local id as the entry's identity. An entry with id 42 and cloud id
    // "abc" comes out with both id and firestore_id set to "abc" and no audio path, while its
    // other fields stay. The entry is taken by value, so the caller's copy is unchanged.
    entry["id"] = cloudId.toStdString();
    entry["firestore_id"] = cloudId.toStdString();
    entry["audio_file_path"] = nullptr;
    return entry;
}
}  // namespace

// Brings the list in line with a cloud that refused a deletion whose local part is done. It works
// whether it runs before or after deleteSession has taken the entry out: an entry still listed is
// rewritten in place, one already listed under the cloud id is left alone, and one already taken
// out is restored from the shared state.
QCoro::Task<void> SessionHistoryController::keepRefusedDeletionListed(std::shared_ptr<RefusedDeletion> state) {
    QPointer self(this);
    auto keeping = mutateSessions(
        [self, state](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            // Set inside the list change so that the list step of deleteSession, if it runs later,
            // sees the refusal and converts the entry where it would otherwise erase it.
            state->refused = true;
            bool listed = false;
            for (SessionListRow &entry : list) {
                if (localIdOf(entry) == state->localId) {
                    entry = cloudOnlyForm(entry.toJson(), state->cloudId);
                    listed = true;
                } else if (hasCloudId(entry, state->cloudId)) {
                    // An entry that already carries this cloud id counts as listed, which prevents
                    // a second entry for the same session.
                    listed = true;
                }
            }
            // The entry was already taken out (the refusal came after the list changed): it returns.
            if (!listed && !state->removed.empty()) {
                for (const SessionMap &entry : state->removed) list.emplace_back(cloudOnlyForm(entry, state->cloudId));
                // Restored entries are appended at the end, so the list has to be sorted again by
                // the current sort type.
                if (self) sortSessionsListInternal(list, self->sortType_);
            }
            // The saved copies have served their purpose; emptying them means another pass over
            // the same state cannot add the entries twice.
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

// Deletes one session in stages: hand-off of a paused live session, the local part, the cloud
// commit, then the list, count and topic. The local row goes first and is not restored if the
// cloud refuses; the session then stays listed in its cloud-only form and the outcome is failed.
// Standard exceptions end in an error toast and the outcome failed, so a caller gets a result for
// those, not a throw.
QCoro::Task<SessionHistoryController::DeletionOutcome> SessionHistoryController::deleteSession(qint64 localId, bool deleteAudio) {
    using Outcome = DeletionOutcome;
    QPointer self(this);
    // The user id is read once and reused in all later steps, so a change of account during an
    // await cannot redirect the deletion to another user's rows. The ticket below serves to notice
    // such a change before the list is touched.
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        co_return Outcome::signedOut;
    }
    const AccountGuard::Ticket ticket = captureTicket();
    // Declared outside the try block so that the handler at the end can still release the pending
    // mark for this id.
    std::optional<QString> cloudId;
    try {
        {
            // The inner block destroys the statement before the first co_await, so no open read is
            // left on the database while the coroutine is suspended.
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
        // These values come from the row and are needed after it is gone: the cloud id for the
        // cloud deletion, the topic id for the refresh at the end.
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
                // The row is read afresh although it was checked above, because the hand-off and
                // the wait for this turn give other work time to change the audio path or delete
                // the row. A row that has vanished gives nullopt, which becomes the outcome
                // notFound.
                SQLite::Statement q(self->database(),
                                    "SELECT firestore_id, topic_id, audio_file_path FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
                q.bind(1, static_cast<int64_t>(localId));
                q.bind(2, uid.toStdString());
                if (!q.executeStep()) {
                    logger().w(QStringLiteral("Session not found in local database"));
                    co_return std::nullopt;
                }
                // An empty cloud id is stored as no cloud id, so the code below only has to test
                // the optional. A non-empty but unusable id, such as "a/b", is kept and sorted out
                // later by isUsableCloudId.
                if (!q.getColumn(0).isNull() && !q.getColumn(0).getString().empty()) removed.cloudId = QString::fromStdString(q.getColumn(0).getString());
                if (!q.getColumn(1).isNull()) removed.topicId = q.getColumn(1).getInt64();
                hasPath = !q.getColumn(2).isNull();
                if (hasPath) path = QString::fromStdString(q.getColumn(2).getString());
            }
            if (hasPath) {
                // A file outside the App's folders stays whatever deleteAudio says. A file inside
                // them is deleted only when deleteAudio is true.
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
            // The mark is set before the row is deleted and outlives this turn on success. Setting
            // it only at the cloud commit would leave a gap in which the row is gone, the cloud
            // still has the session, and a fetch could restore it.
            if (guarded) self->pendingCloudDeletions_.insert(*id);
            try {
                // The boolean result is not needed: without shouldProceed it is false only if the
                // controller went away, and that is tested after the turn.
                auto local = self->deleteLocalSessionAndArtifacts(localId, uid);
                co_await std::move(local);
            } catch (...) {
                // The local deletion failed, so the session still exists and its cloud id must not
                // stay blocked.
                if (self && guarded) self->pendingCloudDeletions_.erase(*id);
                throw;
            }
            co_return removed;
        });
        const std::optional<Removed> removed = co_await std::move(localPart);
        if (!self) co_return Outcome::failed;
        // With the controller still alive, an empty result means that the row was missing when the
        // turn began.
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

        // A cloud failure is stored, not thrown at once. The local row is already gone, so the
        // list, count and topic must be brought up to date before the error is reported. C++ also
        // forbids co_await inside a catch handler, so the awaited repair of the list has to happen
        // after it.
        std::exception_ptr cloudFailure;
        std::shared_ptr<RefusedDeletion> refusal;
        if (!cloudId) {
            logger().i(QStringLiteral("No Firestore ID found for this session, skipping cloud deletion"));
        } else if (isUsableCloudId(*cloudId)) {
            // Awaited until the cloud layer holds the batch; while it is in flight nothing may
            // bring this cloud id back into the list or the database.
            const QString id = *cloudId;
            // Shared by this coroutine, its list step and the follow-up after a timeout. The
            // follow-up can outlive this call, hence the shared ownership.
            refusal = std::make_shared<RefusedDeletion>();
            refusal->localId = localId;
            refusal->cloudId = id;
            pendingCloudDeletions_.insert(id);
            // The commit is held in a shared task because it may be awaited twice: here with a
            // time limit and, if that runs out, once more without a limit in the follow-up.
            // Running out of time does not count as a failure of the deletion.
            SharedTask<void> commit(deleteFirestoreSessionAndProjection(uid, id));
            try {
                co_await commit.get(kCloudWriteLimit);
                if (self) self->pendingCloudDeletions_.erase(id);
            } catch (const TimeoutError &) {
                // Queued durably in the cloud layer; a later refusal is still reported, and the
                // session, which the cloud then still holds, stays listed as a cloud session.
                fireAndForget(
                    [self, commit, id, refusal, ticket]() -> QCoro::Task<void> {
                        // The refusal is noted in a flag because the repair of the list has to be
                        // awaited, which is not allowed inside the catch handler.
                        bool refused = false;
                        try {
                            co_await commit.get();
                        } catch (const std::exception &e) {
                            logger().e(QStringLiteral("Failed to delete session from Firestore"), e);
                            showErrorToast(QStringLiteral("Failed to delete session. Please try again."));
                            refused = true;
                        }
                        if (self) self->pendingCloudDeletions_.erase(id);
                        // The entry is put back only while the same account is current; otherwise
                        // it would appear in another user's list.
                        if (refused && self && self->stillCurrent(ticket)) {
                            auto keeping = self->keepRefusedDeletionListed(refusal);
                            co_await std::move(keeping);
                        }
                    },
                    QStringLiteral("Session deletion follow-up failed"));
            } catch (...) {
                // The commit is settled by failing, so the id is released here, just as it is
                // after a success.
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
            // The refusal is never null here, since a cloud failure can only be recorded in the
            // branch that created it.
            auto keeping = keepRefusedDeletionListed(refusal);
            co_await std::move(keeping);
        } else {
            auto pending_ = mutateSessions(
            [localId, refusal](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                const auto matches = [localId](const SessionListRow &s) {
                    return localIdOf(s) == localId;
                };
                // After a timeout the follow-up may have run first. This flag is how the two
                // agree: refusal first means the entry is converted here, and removal first means
                // the follow-up restores it from the saved copies.
                if (refusal && refusal->refused) {
                    // The cloud refused the deletion before the list got here: the session stays.
                    for (SessionListRow &entry : list) {
                        if (matches(entry)) entry = cloudOnlyForm(entry.toJson(), refusal->cloudId);
                    }
                    co_return;
                }
                for (const SessionListRow &entry : list) {
                    // Copies are taken before the erase because a late refusal needs them to
                    // restore the entry. When the commit succeeds they simply go unused.
                    if (refusal && matches(entry)) refusal->removed.push_back(entry.toJson());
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
        // The count is refreshed without waiting, so a slow refresh does not hold back the
        // outcome.
        fireAndForget(countTracker_->refresh(uid), QStringLiteral("Session count refresh failed"));
        if (removed->topicId) {
            const qint64 topicId = *removed->topicId;
            auto refreshing = options_.neighbours->refreshTopicAfterDeletion(topicId);
            co_await std::move(refreshing);
            if (!self) co_return Outcome::failed;
            logger().i("Updated topic stats and refreshed overview for topic " + QString::number(topicId) + " after session deletion");
        }
        // Only now does the stored cloud error reach the handler below, which shows the toast and
        // leads to the outcome failed. The listeners have been told of the list change by then.
        if (cloudFailure) std::rethrow_exception(cloudFailure);
        logger().i(QStringLiteral("Session deleted successfully"));
        co_return Outcome::deleted;
    } catch (const std::exception &e) {
        // An exception between the end of the local part and the commit, for instance from
        // clearing the active session, would otherwise leave the id marked as pending.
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
    // One outcome is returned for each requested id, in the same order, on every path: for the ids
    // 3 and 9, the first entry belongs to 3 and the second to 9.
    std::vector<DeletionOutcome> outcomes;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        outcomes.assign(localIds.size(), DeletionOutcome::signedOut);
        co_return outcomes;
    }
    // Live activities of every chosen session end first, then the sessions go one by one.
    {
        // All cloud ids are read up front, before the first await and while the rows still exist.
        // If a lookup fails, the id is kept with no cloud id, so its live activity is still ended
        // by local id.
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
            // Leaves the loop but not the method: the loop below still has to add an outcome for
            // each id.
            if (!self) break;
        }
    }
    for (qint64 id : localIds) {
        if (!self) {
            outcomes.push_back(DeletionOutcome::failed);
            continue;
        }
        // Each deletion is awaited before the next one starts. An ordinary failure comes back as
        // an outcome, so the remaining ids are still processed. If an id is given twice, the
        // second pass finds no row after a successful first one and yields notFound.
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
    // The override counts only together with skipAudioPrompt: with the prompt skipped, true
    // deletes the audio and no value keeps it. Without the skip, the value found by
    // resolveDeleteAudioPreference replaces it.
    bool deleteAudio = deleteAudioOverride.value_or(false);
    if (!skipAudioPrompt) {
        // The ids are passed as a copy, because they are needed again for the failure result and
        // for the deletion itself. They are moved only in the last call.
        auto asking = resolveDeleteAudioPreference(localIds);
        deleteAudio = co_await std::move(asking);
        if (!self) co_return std::vector<DeletionOutcome>(localIds.size(), DeletionOutcome::failed);
    }
    auto deleting = deleteSessions(std::move(localIds), deleteAudio);
    co_return co_await std::move(deleting);
}

// Decides whether the audio goes too, and asks the user only if it matters, that is, if at least
// one of the sessions has an existing file in the App's storage. In every other case, and when no
// answer can be had, the result is false and the audio is kept.
QCoro::Task<bool> SessionHistoryController::resolveDeleteAudioPreference(std::vector<qint64> localIds) {
    if (localIds.empty()) co_return false;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in while resolving audio preference"));
        co_return false;
    }
    std::string marks;
    // Builds one placeholder per id, so three ids give "?,?,?". They are bound to positions 1 to 3
    // and the user id to position 4. The values themselves never become part of the SQL text.
    for (std::size_t i = 0; i < localIds.size(); ++i) marks += i ? ",?" : "?";
    SQLite::Statement q(database(), "SELECT audio_file_path FROM sessions WHERE id IN (" + marks + ") AND user_id = ?");
    int index = 1;
    for (qint64 id : localIds) q.bind(index++, static_cast<int64_t>(id));
    q.bind(index, uid.toStdString());
    bool managed = false;
    // One managed file is enough to justify the question, so the search stops at the first.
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

// Deletes a session known by its cloud id. The order is the reverse of deleteSession: the cloud
// commit comes first and is awaited without a time limit, so a refusal leaves local rows and the
// list untouched. Afterwards local rows with the same cloud id are removed as well.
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
        // The mark stays set until the local rows and the list entry are gone too. Releasing it
        // right after the commit would let a page fetched earlier bring the session back during
        // the cleanup.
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
        // The ids are collected before any deletion, so the SELECT is finished and closed by the
        // time the rows it reads are removed and the coroutine suspends.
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
                [firestoreId](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                    // An entry that has a shared session key stays in the list even if its cloud
                    // id is the same; the selection below follows the same rule.
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [&](const SessionListRow &s) { return hasCloudId(s, firestoreId) && !sharedSessionKey(s); }),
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
        // Covers failures after the commit as well, such as an error while removing a local row,
        // when the mark is still set.
        if (self) pendingCloudDeletions_.erase(firestoreId);
        logger().e("Error deleting Firestore-only session " + firestoreId, e);
        showErrorToast(QStringLiteral("Failed to delete cloud session. Please try again."));
    }
    co_return Outcome::failed;
}

// Wipes a user's rows, then the recovery artifacts, then the list in memory. The user id is a
// parameter and is not read from the current login. Errors are logged and not passed on, so a
// normal return does not tell the caller that the wipe succeeded.
QCoro::Task<void> SessionHistoryController::deleteAllSessions(QString uid) {
    QPointer self(this);
    try {
        auto wiping = serializeSessionDatabaseMutation([self, uid]() -> QCoro::Task<void> {
            if (!self) co_return;
            SQLite::Database &db = self->database();
            // The chat rows, sessions, topics and highlights are deleted in one transaction, so an
            // error in any statement leaves all of them in place.
            SQLite::Transaction transaction(db);
            session_chat::deleteUserRows(db, uid);
            // The order counts: the items of topic chats are found through the topics table, so
            // they must go before the topics. With the topics deleted first, the subquery would
            // find nothing and the items would remain. Each statement has exactly one parameter,
            // the user id, so a single bind serves them all.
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
        // The purge has its own try block, because the rows are already deleted and the list must
        // still be cleared if it fails.
        try {
            DatabaseRecoveryService recovery(options_.opener);
            auto purging = recovery.purgeRecoveryArtifacts(databasePath(), true);
            co_await std::move(purging);
        } catch (const std::exception &e) {
            logger().w("Failed to purge database recovery artifacts after account deletion: " + LogError::typeNameOf(e));
        }
        if (!self) co_return;
        // Reached only after the wipe was committed. If the wipe throws, control goes to the outer
        // handler and the list keeps showing the sessions that still exist.
        auto clearing = mutateSessions(
            [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.clear();
                co_return;
            },
            QStringLiteral("deleteAllSessions"));
        co_await std::move(clearing);
        if (!self) co_return;
        setCurrentSession(std::nullopt);
        selectedSession_.reset();
        // Emitted last, so that listeners find the list, the current session and the selection
        // already empty.
        emit sessionsChanged();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting all sessions."), e);
    }
}
