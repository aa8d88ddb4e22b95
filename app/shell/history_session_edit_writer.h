#pragma once

// The editors' writes through the session history store, always in its strict mode.

#include "features/transcripts/session_edit_writer.h"

#include <QPointer>

#include <functional>

class SessionHistoryController;

class HistorySessionEditWriter final : public SessionEditWriter {
public:
    // `signedInUid`: the signed-in account (none: always empty).
    explicit HistorySessionEditWriter(SessionHistoryController *history, std::function<QString()> signedInUid = {})
        : history_(history), signedInUid_(std::move(signedInUid)) { }

    QCoro::Task<void> writeNotes(QVariant sessionId, QString notes) override;
    // The flat text and turns as given; the clean-up version cleared; marked as the user's edit.
    QCoro::Task<void> writeTranscript(QVariant sessionId, TranscriptEditWrite write) override;
    QCoro::Task<void> writeText(QVariant sessionId, TextField field, QString text) override;
    QCoro::Task<QString> storedTranscript(qint64 sessionId) override;
    QString signedInUid() const override { return signedInUid_ ? signedInUid_() : QString(); }

private:
    // Throws when the store is gone (signed out, shutting down).
    SessionHistoryController &history() const;

    QPointer<SessionHistoryController> history_;
    std::function<QString()> signedInUid_;
};
