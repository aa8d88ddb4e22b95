#pragma once

// Speakers for an imported file transcribed by Whisper in 60-second chunks: the input becomes one
// canonical 16 kHz mono 16-bit WAV, exactly that file is cut into chunk files so every chunk's
// samples have a known place in it, each chunk's timed decode is booked in a timing ledger, and at
// the end the offline separation labels the assembled text. Anything that breaks the mapping of
// text to samples invalidates the ledger: the import keeps its text, only without speakers.
// Main event loop only; one per import run, driven in order by the import.
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "features/speech/import_separation_ports.h"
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

class WhisperImportDiarization {
public:
    using Chunk = speech::ImportSpeakerSeparation::Chunk;
    using TimedDecode = speech::ImportSpeakerSeparation::TimedDecode;
    using PlainDecode = speech::ImportSpeakerSeparation::PlainDecode;

    explicit WhisperImportDiarization(WhisperOfflineDiarizationModels &models = WhisperOfflineDiarizationModels::instance());

    // The canonical PCM WAV; a video import sets it to its extracted audio right after creation.
    std::optional<QString> pcmPath;

    // Makes the canonical WAV (unless one is given) and its chunks in `workDir`, by FFmpeg runs in
    // `runs`; none when the timed path is given up (the ledger is then invalid and the chunks are
    // gone). Never fails.
    QCoro::Task<std::optional<QList<Chunk>>> prepareAndSplit(std::optional<QString> existingPcmPath, QString inputPath, QString workDir,
                                                             std::shared_ptr<FfmpegRunGroup> runs = {});
    // The files "chunk_<n>.wav" (n of at most 9 digits) directly in `dir`, by number. Throws when
    // the directory cannot be listed.
    static QList<Chunk> chunksIn(const QString &dir);
    // The chunk's text, booked against its samples while the ledger accepts timed evidence.
    QCoro::Task<QString> transcribeChunk(qint64 index, QString file, TimedDecode timedDecode, PlainDecode plainDecode);

    bool acceptsTimedEvidence() const { return ledger_.acceptsTimedEvidence(); }
    void invalidate(const QString &reason) { ledger_.invalidate(reason); }
    std::optional<QString> invalidReason() const { return ledger_.invalidReason(); }
    const QString &selectedText() const { return selectedText_; }
    qint64 totalFrames() const { return totalFrames_; }

    // The ledger frozen against the assembled text and the canonical WAV's length.
    std::optional<WhisperOfflineFinalizeRequest> freeze();
    // The labelled transcript and its turns, or none. Throws WhisperImportCancelledException when
    // the run was cancelled.
    QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>> attempt();
    // The import's cancel while `attempt` waits.
    void cancel() { runner_->cancel(); }
    // Waits for a started separation to stop, then removes the canonical WAV and `workDir`.
    QCoro::Task<void> dispose(QString workDir);

private:
    static void removeChunks(const QString &workDir);

    std::unique_ptr<WhisperOfflineDiarizationRunner> runner_;
    WhisperTimingLedger ledger_{true};
    qint64 totalFrames_ = 0;
    QString selectedText_;
    qint64 nextChunk_ = 0;
};
