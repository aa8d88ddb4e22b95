#pragma once

// What a file import needs of speech for its speakers: one separation per import, fed the import's
// Whisper chunks in order, that labels the assembled text at the end or gives it back unlabelled.
#include "core/models/transcript_turn.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

class FfmpegRunGroup;

// The user cancelled the import while its speakers were separated.
class WhisperImportCancelledException : public std::runtime_error {
public:
    WhisperImportCancelledException() : std::runtime_error("Whisper import diarization was cancelled") {}
};

namespace speech {

// The text of a separated import with its speaker turns.
struct ImportSeparationResult {
    QString transcript;
    TranscriptTurnList turns;
};

// One import's separation. Main event loop only; driven in order by the import.
class ImportSpeakerSeparation {
public:
    using Chunk = std::pair<qint64, QString>;  // number, file
    // Transcribes the PCM and reports its timed result once; answers the chunk's text.
    using TimedDecode = std::function<QCoro::Task<QString>(QByteArray pcm, std::function<void(WhisperTimedResult)> onTimedResult)>;
    // Transcribes the chunk file without timings; answers its text.
    using PlainDecode = std::function<QCoro::Task<QString>()>;

    virtual ~ImportSpeakerSeparation() = default;
    // The canonical WAV of `inputPath` and its chunks in `workDir`, by FFmpeg runs in `runs`; none
    // when the timed path is given up. Never fails.
    virtual QCoro::Task<std::optional<QList<Chunk>>> prepareAndSplit(QString inputPath, QString workDir,
                                                                     std::shared_ptr<FfmpegRunGroup> runs) = 0;
    // The chunk's text, booked against its samples while timed evidence is accepted.
    virtual QCoro::Task<QString> transcribeChunk(qint64 index, QString file, TimedDecode timedDecode, PlainDecode plainDecode) = 0;
    // Gives up the speakers (the text stays).
    virtual void invalidate(const QString &reason) = 0;
    // The text as the chunks assembled it.
    virtual QString selectedText() const = 0;
    // The labelled transcript, or none. Throws WhisperImportCancelledException once cancelled.
    virtual QCoro::Task<std::optional<ImportSeparationResult>> attempt() = 0;
    // The import's cancel while `attempt` waits.
    virtual void cancel() = 0;
    // Waits for a started separation to stop, then removes its files and `workDir`.
    virtual QCoro::Task<void> dispose(QString workDir) = 0;
};

class ImportSpeakerSeparations {
public:
    virtual ~ImportSpeakerSeparations() = default;
    virtual std::unique_ptr<ImportSpeakerSeparation> begin() = 0;
    // The files "chunk_<n>.wav" directly in `dir`, by number. Throws when it cannot be listed.
    virtual QList<ImportSpeakerSeparation::Chunk> chunksIn(const QString &dir) = 0;
};

}  // namespace speech
