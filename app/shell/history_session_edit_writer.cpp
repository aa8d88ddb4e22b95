/*
 * Each edit becomes one partial SessionUpdate that names just the fields it changes, and a failed
 * write reaches the caller through its co_await. The store is reached through history(), which
 * checks the weak pointer at that moment, so an editor still open after sign-out gets an exception
 * instead of a write that goes nowhere.
 */
#include "shell/history_session_edit_writer.h"

#include "features/history/session_history_controller.h"

#include <stdexcept>

SessionHistoryController &HistorySessionEditWriter::history() const {
    if (!history_) throw std::runtime_error("Session history is not available");
    return *history_;
}

QCoro::Task<void> HistorySessionEditWriter::writeNotes(QVariant sessionId, QString notes) {
    SessionHistoryController::SessionUpdate update;
    update.sessionNotes = notes;
    update.rethrowOnError = true;
    co_await history().updateSession(sessionId, std::move(update));
}

QCoro::Task<void> HistorySessionEditWriter::writeTranscript(QVariant sessionId, TranscriptEditWrite write) {
    SessionHistoryController::SessionUpdate update;
    update.transcript = write.transcript;
    update.transcriptSegments = write.transcriptSegments;
    // The clean-up fields are emptied in the same update as the new text, so no clean-up of the
    // old wording is left beside it.
    update.cleanedTranscript = QString();
    update.cleanedTranscriptSegments = QStringLiteral("[]");
    update.speakerCorrectionMap = write.speakerCorrectionMap;
    update.userTranscriptEdit = true;
    update.rethrowOnError = true;
    co_await history().updateSession(sessionId, std::move(update));
}

QCoro::Task<void> HistorySessionEditWriter::writeText(QVariant sessionId, TextField field, QString text) {
    SessionHistoryController::SessionUpdate update;
    if (field == TextField::Recap) update.recap = text;
    else update.meetingMinutes = text;
    update.rethrowOnError = true;
    co_await history().updateSession(sessionId, std::move(update));
}

QCoro::Task<QString> HistorySessionEditWriter::storedTranscript(qint64 sessionId) {
    const SessionMap row = co_await history().getSession(sessionId);
    const auto it = row.find("transcript");
    // A row without the field, or with null in it, reads as empty text.
    if (it == row.end() || !it->is_string()) co_return QString();
    co_return QString::fromStdString(it->get<std::string>());
}
