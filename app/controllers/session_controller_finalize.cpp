// The background finalization of a stopped session: the finalize job that stores what the
// session produced, and the processing marks the screens follow.
#include "controllers/session_controller.h"

#include "controllers/session_controller_finalize_input.h"
#include "runtime/task_helpers.h"
#include "utils/audio_manager.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kNoTranscriptTitle = QStringLiteral("Session Ended (No Transcript)");

}  // namespace

// Only files inside the recordings or speech-to-text cache folders may be deleted: a path that
// came from preferences or a row must not reach anything else.
bool SessionController::isDeletableAudioPath(const QString &path) const {
    if (path.isEmpty()) return false;
    const QString file = QFileInfo(path).absoluteFilePath();
    const QString canonical = QFileInfo(file).canonicalFilePath();
    QStringList directories;
    if (services_.deletableAudioDirectories) directories = services_.deletableAudioDirectories();
    for (const QString &dir : directories) {
        if (dir.isEmpty()) continue;
        QString root = QFileInfo(dir).canonicalFilePath();
        if (root.isEmpty()) root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
        const QString candidate = canonical.isEmpty() ? QDir::cleanPath(file) : canonical;
        if (candidate.startsWith(root + QLatin1Char('/'))) return true;
    }
    return false;
}

void SessionController::deleteAudioFileIfAllowed(const QString &path, const QString &what) {
    if (path.isEmpty()) return;
    if (!isDeletableAudioPath(path)) {
        logger().w(QStringLiteral("[BackgroundFinalize] Refusing to delete %1 outside the audio folders: %2").arg(what, path));
        return;
    }
    if (QFile::exists(path) && !QFile::remove(path))
        logger().w(QStringLiteral("[BackgroundFinalize] Could not delete %1: %2").arg(what, path));
}

QCoro::Task<void> SessionController::initiateBackgroundSessionFinalization(FinalizeInput input) {
    QPointer self(this);
    const QString processingId = input.processingId;
    logger().i(QStringLiteral("[BackgroundFinalize] Starting background finalization for session ID: %1, processingId: %2. "
                              "Initial audio path (WAV): %3")
                   .arg(input.sessionId ? QString::number(*input.sessionId) : QStringLiteral("null"), processingId,
                        input.audioPath.value_or(QStringLiteral("null"))));
    const std::optional<QString> cachePath = input.usedEphemeralAudioCache ? input.ephemeralCachePath : std::nullopt;
    if (!input.sessionId || !input.sessionStartTime) {
        logger().e(QStringLiteral("[BackgroundFinalize] Session ID or start time missing. Skipping post-processing and compression."));
    } else {
        try {
            QCoro::Task<void> job = executeFinalizeJob(std::move(input));
            co_await std::move(job);
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().e(QStringLiteral("[BackgroundFinalize] Finalization failed"), e);
        }
        if (!self) co_return;
    }
    setProcessingMark(processingId, std::nullopt);
    clearFormerActiveIf(processingId);
    if (cachePath) deleteAudioFileIfAllowed(*cachePath, QStringLiteral("the speech-to-text cache"));
}

QCoro::Task<void> SessionController::executeFinalizeJob(FinalizeInput input) {
    QPointer self(this);
    ++finalizeJobsInFlight_;
    ++finalizeSpeechPhasesInFlight_;
    emit stateChanged();
    bool speechPhaseOpen = true;
    auto closeSpeechPhase = [&] {
        if (!speechPhaseOpen || !self) return;
        speechPhaseOpen = false;
        --finalizeSpeechPhasesInFlight_;
    };
    try {
        logger().i(QStringLiteral("[Finalize] Starting finalizeSessionProcessing for session ID: %1, TopicFirestoreId: %2, processingId: %3")
                       .arg(QString::number(*input.sessionId), input.topicFirestoreId.value_or(QStringLiteral("null")), input.processingId));
        const std::optional<QString> audioToStore = input.usedEphemeralAudioCache ? std::nullopt : input.audioPath;
        live_session::SavedSessionUpdate update;
        update.duration = input.durationMinutes;
        update.audioFilePath = audioToStore;
        if (input.transcript.trimmed().isEmpty()) {
            logger().w(QStringLiteral("[Finalize] Transcript is empty for session ID: %1. Skipping post-processing, but ensuring "
                                      "session is marked ended.").arg(*input.sessionId));
            update.title = kNoTranscriptTitle;
            update.recap = QString();
            if (!input.conversations.isEmpty()) update.conversations = input.conversations;
            update.persistConversationsLocally = false;
        } else {
            // The row keeps the live transcript unless the user edited it meanwhile.
            update.transcript = input.transcript;
            update.expectedTranscript = input.transcript;
        }
        closeSpeechPhase();
        const bool hadTranscript = !input.transcript.trimmed().isEmpty();
        QCoro::Task<void> writing = sessionStore().updateSession(*input.sessionId, std::move(update));
        co_await std::move(writing);
        if (self && hadTranscript) {
            logger().i(QStringLiteral("[Finalize] Successfully completed finalizeSessionProcessing for session ID: %1 with TopicFirestoreId: %2")
                           .arg(QString::number(*input.sessionId), input.topicFirestoreId.value_or(QStringLiteral("null"))));
            scheduleEngagementPrompts();
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("[Finalize] Error finalizing session ID: %1").arg(input.sessionId ? *input.sessionId : -1), e);
        handleStopError(true);
    }
    if (!self) co_return;
    closeSpeechPhase();
    --finalizeJobsInFlight_;
    emit stateChanged();
}

void SessionController::scheduleEngagementPrompts() {
    if (services_.scheduleRatingPrompt) services_.scheduleRatingPrompt();
    if (services_.scheduleReferralPrompt) services_.scheduleReferralPrompt();
}
