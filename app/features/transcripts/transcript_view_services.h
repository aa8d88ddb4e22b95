#pragma once

// What the transcript and notes views of the session screens write through: the session writer
// (the history store in its strict mode) and the live session's pause marker. Start-up names the
// App's in the views' host; tests name one over their twins. Without one named every write fails.

#include "features/transcripts/session_edit_writer.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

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
    // named in the views' host at the time of each call: writes fail ("Session history is not
    // available") while none are named (or the named ones are gone), and nothing is marked.
    static SessionEditWriter &namedWriter();
    static PausedSessionMarker &namedMarker();
    static PausedSessionMarker *namedPausedMarker();

private:
    std::unique_ptr<SessionEditWriter> writer_;
    std::unique_ptr<PausedSessionMarker> marker_;
};

class TranscriptCleanerController;
class TranscriptCleanerService;

// What the QML-made transcript views and clean-up dialogs act through, as start-up names them once
// made. Each is held weakly: one deleted (a sign-out) reads as none.
struct TranscriptViewsNamed {
    QPointer<TranscriptViewServices> views;
    QPointer<TranscriptCleanerController> cleanups;
    QPointer<TranscriptCleanerService> cleaner;
};

// The process's one place those are named in; `changed` follows a new naming and the deletion of a
// named one.
class TranscriptViewsHost final : public QObject {
    Q_OBJECT
public:
    static TranscriptViewsHost &app();
    const TranscriptViewsNamed &named() const { return named_; }
    void name(TranscriptViewsNamed named);

signals:
    void changed();

private:
    TranscriptViewsNamed named_;
    std::vector<QMetaObject::Connection> followed_;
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
