#pragma once

// What the transcript and notes views of the session screens write through: the session writer
// (the history store in its strict mode) and the live session's pause marker. The App registers
// one; tests register one over their twins. Without one registered every write fails.

#include "features/transcripts/session_edit_writer.h"

#include <QObject>

#include <memory>

class TranscriptViewServices : public QObject {
    Q_OBJECT
public:
    // `marker` may be null (nothing is marked).
    TranscriptViewServices(std::unique_ptr<SessionEditWriter> writer, std::unique_ptr<PausedSessionMarker> marker,
                           QObject *parent = nullptr);
    ~TranscriptViewServices() override;

    SessionEditWriter *writer() const { return writer_.get(); }
    PausedSessionMarker *pausedMarker() const { return marker_.get(); }

    // A writer (and a marker) that lives as long as the process and acts through the services
    // registered at the time of each call: writes fail ("Session history is not available") while
    // none are registered, and nothing is marked.
    static SessionEditWriter &registeredWriter();
    static PausedSessionMarker &registeredMarker();
    static PausedSessionMarker *registeredPausedMarker();

private:
    std::unique_ptr<SessionEditWriter> writer_;
    std::unique_ptr<PausedSessionMarker> marker_;
};

// The notes edits kept back while cloud sync was off that lost against a cloud copy changed
// elsewhere, which open notes editors take in. The shell's composition feeds it the cloud's.
class NotesConflictLosses : public QObject {
    Q_OBJECT
public:
    // The process-wide stream the notes editors follow.
    static NotesConflictLosses &instance();

    void report(const QString &firestoreId, const QString &rejectedNotes, const QString &uid, const QString &winningNotes) {
        emit conflictLoss(firestoreId, rejectedNotes, uid, winningNotes);
    }

signals:
    void conflictLoss(const QString &firestoreId, const QString &rejectedNotes, const QString &uid,
                      const QString &winningNotes);
};
