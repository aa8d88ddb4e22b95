// Deleting the live or paused session: from the stop sheet (two presses) or routed from the session
// store's own deletion. The session is torn down exactly once and its row deleted by the store.
#include "features/live_session/session_controller.h"

#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/capture/ports.h"
#include "runtime/logger.h"
#include "features/speech/ports.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

#include <nlohmann/json.hpp>

namespace {

// Both deletion routes, deleteFromSheet and deletePausedSessionIfMatching, end in
// executeSessionDeletion, which takes its target from the active row. It first copies the ids,
// account, duration and recording paths, then shuts down persistence, speech and capture, has the
// store delete the row, and finally resets the controller. The shutdown steps catch their own
// exceptions, so one that fails does not keep the later ones from running. deletingSession_ is set
// for the whole run and keeps the list route from starting a second one. The last two methods
// change the session's topic and delete just its audio.
const QString kFailedToDelete = QStringLiteral("Failed to delete session. Please try again.");

std::optional<qint64> integerId(const live_session::SessionRow &row) { return session_record::localIdOf(row); }

// The session's cloud id when it holds one as non-empty text.
std::optional<QString> cloudIdText(const live_session::SessionRow &row) {
    const SessionRecord record = session_record::recordOf(row);
    if (!record.firestoreIdIsText || !record.firestoreId || record.firestoreId->isEmpty()) return std::nullopt;
    return record.firestoreId;
}

// Whether the stored pause belongs to `sessionId`: its id key, else the snapshot's id. A snapshot
// that is not JSON (or not an object) belongs to nobody.
bool storedPauseMatches(qint64 sessionId) {
    PreferencesStore &prefs = PreferencesStore::instance();
    const QString id = QString::number(sessionId);
    // Ids are compared as decimal text here, so session 42 matches "42". A missing or different
    // key does not settle the question; the snapshot is still looked at.
    if (prefs.getString(QStringLiteral("paused_session_id")) == id) return true;
    const std::optional<QString> stored = prefs.getString(QStringLiteral("session_state"));
    if (!stored) return false;
    // Text that does not parse becomes a JSON null, which the object test below turns away.
    const nlohmann::ordered_json snapshot = JsonVariant::parseText(stored->toStdString()).value_or(nlohmann::ordered_json());
    if (!snapshot.is_object() || !snapshot.contains("id")) return false;
    const auto &value = snapshot["id"];
    // The snapshot may hold its id as text or as an integer: for session 42 both "42" and 42
    // match, while 42.0 is a floating-point value and does not.
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()) == id;
    if (value.is_number_integer()) return value.get<qint64>() == sessionId;
    return false;
}

}  // namespace

void SessionController::setDeletingSession(bool value) {
    if (deletingSession_ == value) return;
    deletingSession_ = value;
    emit deletionChanged();
}

void SessionController::deleteFromSheet() {
    if (!deleteConfirmationArmed_) {
        deleteConfirmationArmed_ = true;
        emit deletionChanged();
        return;
    }
    // Disarmed before the deletion starts, so a further press has to arm it again first.
    deleteConfirmationArmed_ = false;
    emit deletionChanged();
    // The deletion runs detached from the sheet, and this route always asks for the recording to
    // go as well.
    fireAndForget(executeSessionDeletion(true), QStringLiteral("[SessionDelete] Deletion failed"));
}

// False tells the caller that nothing was done here, because a deletion is already running or the
// id is not that of the live or paused session. True tells it that the deletion routine was run
// for this session.
QCoro::Task<bool> SessionController::deletePausedSessionIfMatching(qint64 sessionId, bool deleteAudio) {
    if (deletingSession_) co_return false;
    // The running session is routed like a paused one: deleting it from the list must not leave
    // capture and transcription running for a row that is gone.
    const bool liveHere = lifecycle_.isActive();
    if (!liveHere && !storedPauseMatches(sessionId)) co_return false;
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    // A live session or a matching stored pause is not enough. The active row must carry the same
    // id, because executeSessionDeletion receives no id and works on whatever row is active: with
    // row 8 active, a request for 7 must stop here.
    if (!row || integerId(*row) != sessionId || deletingSession_) co_return false;
    QCoro::Task<void> deleting = executeSessionDeletion(deleteAudio);
    co_await std::move(deleting);
    co_return true;
}

QCoro::Task<void> SessionController::stopAudioForDeletion(bool deleteAudio) {
    capture::LiveCapture *audio = audioManagerIfAny();
    if (!audio) co_return;
    const auto state = audio->audioState();
    // A stopped or failed capture still goes through stop while it is recording to a file; only
    // without an open recording is there nothing to do.
    if ((state == capture::LiveCapture::AudioState::stopped || state == capture::LiveCapture::AudioState::error) && !audio->isRecordingToFile()) {
        logger().i(QStringLiteral("[SessionDelete] Audio already stopped; nothing to stop"));
        co_return;
    }
    // deleteAudio only picks the label in the log. Capture is stopped the same way in both cases,
    // and the files are removed later by executeSessionDeletion.
    logger().i(QStringLiteral("[SessionDelete] Stopping audio (%1)").arg(deleteAudio ? QStringLiteral("SESSION_DELETE") : QStringLiteral("NORMAL_END")));
    QCoro::Task<void> stopping = audio->stop(nullptr, std::nullopt, true);
    co_await std::move(stopping);
}

QCoro::Task<void> SessionController::executeSessionDeletion(bool deleteAudio) {
    // The controller may be destroyed while a step is awaited. self is then null, so each
    // resumption tests it before touching a member; a new await in this method needs the same test
    // after it.
    QPointer self(this);
    setDeletingSession(true);
    bumpRecoveryGeneration(QStringLiteral("delete session"), RecoveryLadderDisposition::clear);
    // Read before the teardown, so the completion logged further down does not count the time the
    // teardown takes.
    const std::chrono::milliseconds duration = actualDuration();
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    const std::optional<qint64> id = row ? integerId(*row) : std::nullopt;
    // The store deletes by integer local id. Without one the run ends before the first shutdown
    // step, with the flag cleared again and an error shown.
    if (!id) {
        logger().e(QStringLiteral("[SessionDelete] No session id to delete"));
        setDeletingSession(false);
        showSessionSnackbar(false, kFailedToDelete, QStringLiteral("Error"));
        co_return;
    }
    const std::optional<QString> cloudId = cloudIdText(*row);
    // The account the deletion began under: the wearable binding it ends is that account's only.
    const QString deletionUid = currentUid();
    // The recording of this session, wherever capture left it.
    QStringList recordings;
    if (capture::LiveCapture *audio = audioManagerIfAny(); audio && !audio->currentFilePath().isEmpty()) recordings << audio->currentFilePath();
    if (const auto paused = PreferencesStore::instance().getString(QStringLiteral("paused_audio_path")); paused && !paused->isEmpty())
        recordings << *paused;
    // Capture's current file and the stored paused path can be the same file; it is then listed
    // once and deleted once.
    recordings.removeDuplicates();

    // Records a failed step as a warning and lets the run go on with the next one.
    const auto step = [](const QString &what, const std::exception &e) {
        logger().w(QStringLiteral("[SessionDelete] ") + what + QStringLiteral(" failed"), e);
    };
    try {
        // A session without a cloud id skips the guard altogether.
        if (auto *guard = cloudId ? services_.neighbours->activeSessionGuard() : nullptr) {
            {
                try {
                    QCoro::Task<void> clearing = guard->forceClearActiveSession();
                    co_await std::move(clearing);
                } catch (const std::exception &e) {
                    step(QStringLiteral("Clearing the active session"), e);
                }
                if (!self) co_return;
            }
        }
        try {
            QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
            co_await std::move(teardown);
        } catch (const std::exception &e) {
            step(QStringLiteral("Transcript teardown"), e);
        }
        if (!self) co_return;
        if (auto *stt = sttProviders(); stt && stt->isConnected()) {
            try {
                QCoro::Task<void> disconnecting = disconnectCloudProvider();
                co_await std::move(disconnecting);
            } catch (const std::exception &e) {
                step(QStringLiteral("Cloud disconnect"), e);
            }
            if (!self) co_return;
        }
        try {
            QCoro::Task<void> stopping = stopAudioForDeletion(deleteAudio);
            co_await std::move(stopping);
        } catch (const std::exception &e) {
            step(QStringLiteral("Audio stop"), e);
        }
        if (!self) co_return;
        // An engine that is not in the running state is left alone.
        if (QPointer<SpeechEngine> engine = resolvedEngine_; engine && engine->engineState() == SpeechEngineState::running) {
            try {
                QCoro::Task<void> stopping = engine->stop(false);
                co_await std::move(stopping);
            } catch (const std::exception &e) {
                step(QStringLiteral("Speech engine stop"), e);
            }
            if (!self) co_return;
        }
        cancelDurationTimer();
        if (auto *tracker = sessionTrackerIfAny()) {
            try {
                QCoro::Task<void> ending = tracker->endSession();
                co_await std::move(ending);
            } catch (const std::exception &e) {
                step(QStringLiteral("Ending the cloud session"), e);
            }
            if (!self) co_return;
        }
        logRoziSessionCompleted(duration, QStringLiteral("user"));
        if (transcriptSource_ == TranscriptSource::omi) {
            try {
                QCoro::Task<void> unbinding = endOmiBinding(deletionUid);
                co_await std::move(unbinding);
            } catch (const std::exception &e) {
                step(QStringLiteral("Ending the OMI binding"), e);
            }
            if (!self) co_return;
        }
        try {
            // The row goes after transcript persistence, capture and speech have been told to end,
            // so that they are not still working for a row already removed.
            QCoro::Task<void> deleting = sessionStore().deleteSession(*id, deleteAudio);
            co_await std::move(deleting);
        } catch (const std::exception &e) {
            step(QStringLiteral("Deleting the session row"), e);
        }
        if (!self) co_return;
        // The row held no path while the session ran, so the store cannot find this recording.
        if (deleteAudio)
            for (const QString &path : recordings) deleteAudioFileIfAllowed(path, QStringLiteral("the deleted session's recording"));
        // From here on a failure has no handler of its own: one in the reset or in clearing the
        // pause goes to the outer catch, which logs it and shows the error message.
        QCoro::Task<void> resetting = resetState();
        co_await std::move(resetting);
        if (!self) co_return;
        setEndSessionStep(QString());
        QCoro::Task<void> clearing = clearPauseState(false);
        co_await std::move(clearing);
        if (!self) co_return;
        ToastService::Options options;
        options.description = QStringLiteral("The session has been successfully deleted.");
        ToastService::showSuccess(QStringLiteral("Success"), std::move(options));
    } catch (const std::exception &e) {
        // An exception can also arrive after the controller is gone, so this is tested before the
        // message is shown.
        if (!self) co_return;
        logger().e(QStringLiteral("[SessionDelete] Deleting the session failed"), e);
        showSessionSnackbar(false, kFailedToDelete, QStringLiteral("Error"));
    }
    // Reached after success and after a caught failure alike; a flag left set would make
    // deletePausedSessionIfMatching refuse later deletions.
    if (self) setDeletingSession(false);
}

// ---- moving the live session to another topic

QCoro::Task<void> SessionController::updateActiveSessionTopicDetails(std::optional<qint64> topicLocalId,
                                                                     std::optional<QString> topicFirestoreId,
                                                                     std::optional<QString> topicOrgId) {
    QPointer self(this);
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    const std::optional<qint64> localId = row ? integerId(*row) : std::nullopt;
    const std::optional<QString> cloudId = row ? cloudIdText(*row) : std::nullopt;
    // One identity is enough to address the row. With neither, the call throws before anything is
    // written.
    if (!localId && !cloudId) throw std::logic_error("The active Session has no persistence identity.");
    SessionPatch update;
    update.topicId = topicLocalId;
    update.topicFirestoreId = topicFirestoreId;
    update.topicOrgId = topicOrgId;
    // Set whether or not the three ids hold values, so a patch with empty ids still says that a
    // topic was given.
    update.topicIdWasProvided = true;
    update.rethrowOnError = true;
    // The local id wins when the row has both. The cloud id is dereferenced only when the local
    // one is absent, and the check above guarantees that it is then present.
    QCoro::Task<void> writing =
        localId ? sessionStore().updateSession(*localId, std::move(update)) : sessionStore().updateSessionByCloudId(*cloudId, std::move(update));
    co_await std::move(writing);
    if (!self) co_return;
    // The row is written; the controller's topic is only that of the session the move began for.
    const std::optional<live_session::SessionRow> now = activeSessionMap();
    // Compared by the same identity the write used. If the move began for row 7 and row 8 is
    // active by now, row 7 has its new topic and the controller's fields stay as they are for row
    // 8.
    if (!now || (localId ? integerId(*now) != localId : cloudIdText(*now) != cloudId)) co_return;
    currentTopicLocalId_ = topicLocalId;
    currentTopicFirestoreId_ = topicFirestoreId;
    // The new topic's files are read in for the rest of the session.
    fireAndForget(services_.attachments->prepareLiveTopic(), QStringLiteral("[Session] Preparing the topic's attachments failed"),
                  FailureLogLevel::Warning);
}

// The audio is deleted through the store by the row's local id. Failures reach the caller as
// exceptions, whether the row, its local id or the store is absent or the deletion itself throws.
QCoro::Task<void> SessionController::deleteAudioForCurrentSession() {
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    // Nothing to delete from is no success: the caller must not report one.
    if (!row || !session_record::idTextOf(*row)) {
        logger().w(QStringLiteral("Cannot delete audio: no current session"));
        throw std::runtime_error("No current session to delete audio from");
    }
    try {
        const std::optional<qint64> localId = integerId(*row);
        // The row may have an id text that yields no integer local id; it passes the check above
        // and is turned away here.
        if (!localId) throw std::invalid_argument("The current session has no local id");
        live_session::SessionStore *store = sessionStoreIfAny();
        if (!store) throw std::runtime_error("Session history is not available");
        QCoro::Task<void> deleting = store->deleteAudioForSession(*localId);
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to delete audio for the current session"), e);
        // Logged here and then passed on, so the caller still learns that the audio was not
        // deleted.
        throw;
    }
}
