#pragma once

// What the transcript and notes editors write through: the session store's update in its strict
// mode, so that a write that did not land reaches the editor as an exception and nothing is
// reported as saved. Tests give a twin; the App gives the session history store's adapter.

#include "core/models/session_speaker_map.h"

#include <QString>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

// A transcript edit; every such write also clears the clean-up version of the transcript.
struct TranscriptEditWrite {
    QString transcript;
    QString transcriptSegments;  // a JSON list
    std::optional<SessionSpeakerMap> speakerCorrectionMap;
};

class SessionEditWriter {
public:
    virtual ~SessionEditWriter() = default;
    // `sessionId`: the local id (an integer) or the cloud id (text). Both throw on any failure.
    virtual QCoro::Task<void> writeNotes(QVariant sessionId, QString notes) = 0;
    virtual QCoro::Task<void> writeTranscript(QVariant sessionId, TranscriptEditWrite write) = 0;
    // The recap or the detailed notes (the meeting minutes) of the full-screen editors.
    enum class TextField { Recap, MeetingMinutes };
    virtual QCoro::Task<void> writeText(QVariant sessionId, TextField field, QString text) = 0;
    // The stored flat transcript of the user's row; throws when it cannot be read.
    virtual QCoro::Task<QString> storedTranscript(qint64 sessionId) = 0;
    // The account the writes go to now (empty when signed out).
    virtual QString signedInUid() const = 0;
};

// The live session as the transcript edit screen sees it.
class PausedSessionMarker {
public:
    virtual ~PausedSessionMarker() = default;
    virtual bool isSessionPaused() const = 0;
    virtual void markTranscriptEditedWhilePaused(qint64 sessionId) = 0;
};
