/*
 * Turns the editors' writes into updates of the session history controller and reads back the
 * stored transcript. Both writes set rethrowOnError, so that a failed update leaves the coroutine
 * as an exception instead of looking like a finished save.
 */
#include "features/transcripts/history_session_edit_writer.h"

#include "features/history/session_history_controller.h"

#include <stdexcept>

QCoro::Task<void> HistorySessionEditWriter::writeNotes(QVariant sessionId, QString notes) {
    SessionHistoryController::SessionUpdate update;
    update.sessionNotes = notes;
    update.rethrowOnError = true;
    co_await history_->updateSession(sessionId, std::move(update));
}

QCoro::Task<void> HistorySessionEditWriter::writeTranscript(QVariant sessionId, TranscriptEditWrite write) {
    SessionHistoryController::SessionUpdate update;
    update.transcript = write.transcript;
    update.transcriptSegments = write.transcriptSegments;
    // The cleaned version belongs to the old text, so it is emptied in the same update.
    update.cleanedTranscript = QString();
    update.cleanedTranscriptSegments = QStringLiteral("[]");
    update.speakerCorrectionMap = write.speakerCorrectionMap;
    update.userTranscriptEdit = true;
    update.rethrowOnError = true;
    co_await history_->updateSession(sessionId, std::move(update));
}

QCoro::Task<QString> HistorySessionEditWriter::storedTranscript(qint64 sessionId) {
    const SessionMap row = co_await history_->getSession(sessionId);
    const auto it = row.find("transcript");
    // A null or missing transcript reads as empty text.
    if (it == row.end() || !it->is_string()) co_return QString();
    co_return QString::fromStdString(it->get<std::string>());
}
