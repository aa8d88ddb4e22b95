/*
 * Turns one media file into text, through the cloud engine or on this device. The on-device path
 * prepares Whisper, splits the input, decodes the chunks in order and then tries to label
 * speakers, falling back to unlabelled text. One separation object carries the state from the
 * split to the final text, so it is disposed of only after that text is read. Cancellation is
 * cooperative: the job is asked between steps whether it is still wanted.
 */
#include "features/import/audio_file_transcriber.h"

#include "core/files/ffmpeg_runner.h"
#include "core/models/session_speaker_map.h"
#include "core/models/transcript_turn.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"

#include <QDir>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

using Chunk = speech::ImportSpeakerSeparation::Chunk;

// Falls back to English when no LocalizationManager exists, so an error text is available either
// way.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// Called again after awaits, because the job can be cancelled while the coroutine is suspended.
void throwUnlessWanted(const AudioFileTranscriptionJob &job) {
    if (!job.stillWanted()) throw ImportCancelledError("Import cancelled");
}

// The untimed road when the canonical WAV could not be made or split: the input converted and cut
// into 60-second chunks in one run.
QCoro::Task<QList<Chunk>> splitUntimed(speech::ImportSpeakerSeparations &separations, QString inputPath, QString dir,
                                       std::shared_ptr<FfmpegRunGroup> runs) {
    if (!QDir().mkpath(dir)) throw std::runtime_error("The chunk folder cannot be made");
    QCoro::Task<FfmpegExecutionResult> splitting =
        runFfmpeg({QStringLiteral("-i"), inputPath, QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                   QStringLiteral("16000"), QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"),
                   QStringLiteral("segment"), QStringLiteral("-segment_time"), QStringLiteral("60"), QStringLiteral("-reset_timestamps"),
                   QStringLiteral("1"), QStringLiteral("-y"), QDir(dir).filePath(QStringLiteral("chunk_%d.wav"))},
                  std::move(runs));
    const FfmpegExecutionResult split = co_await std::move(splitting);
    QList<Chunk> chunks;
    // A run that succeeds but leaves no chunk files is treated like a failed one, so a returned
    // list is never empty.
    if (split.succeeded()) chunks = separations.chunksIn(dir);
    if (chunks.isEmpty()) {
        // Only the last 2000 characters of the diagnostics are logged.
        logger().w(QStringLiteral("[AudioImport] FFmpeg could not convert the media file: ") + split.diagnostics().right(2000));
        throw AudioFileImportError("FFmpeg could not convert the media file", texts().importInvalidFile());
    }
    co_return chunks;
}

}  // namespace

QCoro::Task<AudioFileTranscript> AudioFileTranscriber::transcribe(std::shared_ptr<Engines> engines, speech::ImportSpeakerSeparations &separations,
                                                                  AudioFileTranscriptionJob job) {
    if (!engines) throw std::invalid_argument("AudioFileTranscriber needs its engines");
    if (engines->usesCloud()) {
        const QString dir = QDir(job.workDirectory).filePath(QStringLiteral("cloud"));
        if (!QDir().mkpath(dir)) throw std::runtime_error("The transcription folder cannot be made");
        // Captures the run alone, because the callback is handed to the engine; a job without a
        // run simply reports no progress.
        std::function<void(double)> onProgress = [run = job.run](double share) {
            if (run) run->progress(share);
        };
        QCoro::Task<QStringList> transcribing = engines->cloudTranscribe(job.inputPath, dir, std::move(onProgress));
        const QStringList parts = co_await std::move(transcribing);
        throwUnlessWanted(job);
        // Blank parts are dropped before joining, so "Hello ", " " and "world" give "Hello world"
        // without a double space.
        QStringList kept;
        for (const QString &part : parts)
            if (!part.trimmed().isEmpty()) kept << part.trimmed();
        co_return AudioFileTranscript{kept.join(QLatin1Char(' ')), std::nullopt};
    }
    QCoro::Task<AudioFileTranscript> transcribing = transcribeOnDevice(std::move(engines), separations, std::move(job));
    AudioFileTranscript transcript = co_await std::move(transcribing);
    co_return transcript;
}

QCoro::Task<AudioFileTranscript> AudioFileTranscriber::transcribeOnDevice(std::shared_ptr<Engines> engines,
                                                                          speech::ImportSpeakerSeparations &separations,
                                                                          AudioFileTranscriptionJob job) {
    throwUnlessWanted(job);
    QCoro::Task<void> preparing = engines->prepareWhisper();
    co_await std::move(preparing);

    std::unique_ptr<speech::ImportSpeakerSeparation> diarization = separations.begin();
    const QString diarizationDir = QDir(job.workDirectory).filePath(QStringLiteral("whisper"));
    // A coroutine cannot await inside a catch handler, so the exception is kept here, the awaited
    // cleanup runs, and it is rethrown at the end.
    std::exception_ptr failure;
    AudioFileTranscript transcript;
    try {
        if (!QDir().mkpath(diarizationDir)) throw std::runtime_error("The transcription folder cannot be made");
        throwUnlessWanted(job);
        QCoro::Task<std::optional<QList<Chunk>>> preparingChunks = diarization->prepareAndSplit(job.inputPath, diarizationDir, job.ffmpegRuns);
        std::optional<QList<Chunk>> chunks = co_await std::move(preparingChunks);
        throwUnlessWanted(job);
        // No value means the timed split was not possible. The plain split writes to its own
        // folder, so its listing does not pick up files left in the whisper one.
        if (!chunks) {
            QCoro::Task<QList<Chunk>> splitting = splitUntimed(separations, job.inputPath, QDir(job.workDirectory).filePath(QStringLiteral("plain")), job.ffmpegRuns);
            chunks = co_await std::move(splitting);
            throwUnlessWanted(job);
        }
        for (qsizetype i = 0; i < chunks->size(); ++i) {
            const Chunk chunk = (*chunks)[i];
            // Both callbacks hold the engines by shared pointer, which keeps them alive for as
            // long as a decode may be started. The timed one is given its samples and a result
            // callback; the plain one reads the chunk file itself and asks for no timings.
            speech::ImportSpeakerSeparation::TimedDecode timed = [engines](QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed) {
                return engines->decode(std::move(pcm), std::move(onTimed));
            };
            speech::ImportSpeakerSeparation::PlainDecode plain = [engines, file = chunk.second] {
                return engines->decode(engines->readPcm(file), {});
            };
            try {
                QCoro::Task<QString> decoding = diarization->transcribeChunk(chunk.first, chunk.second, timed, plain);
                co_await std::move(decoding);
            } catch (...) {
                // The separation is told that a chunk failed before the error goes on to the outer
                // handler, which ends the whole import.
                diarization->invalidate(QStringLiteral("failed_chunk"));
                throw;
            }
            throwUnlessWanted(job);
            // Decoding fills the first nine tenths: three chunks report 0.3, 0.6 and 0.9. The rest
            // is left for the separation, and 1.0 follows once the transcript is complete.
            job.progress(0.9 * double(i + 1) / double(chunks->size()));
        }
        // The user's cancel ends the wait for the separation.
        speech::ImportSpeakerSeparation *separating = diarization.get();
        // The callback holds a raw pointer, so it must be cleared before the separation object is
        // destroyed. The reset below covers the normal path, the one after the outer handler
        // covers exceptions.
        job.setCancel([separating] { separating->cancel(); });
        std::optional<speech::ImportSeparationResult> labelled;
        bool separationCancelled = false;
        try {
            QCoro::Task<std::optional<speech::ImportSeparationResult>> attempting = diarization->attempt();
            labelled = co_await std::move(attempting);
        } catch (const WhisperImportCancelledException &) {
            // A cancelled separation does not by itself fail the import. If the job is no longer
            // wanted, the check below throws; otherwise the decoded text is kept without labels.
            separationCancelled = true;
        }
        job.setCancel({});
        throwUnlessWanted(job);
        if (separationCancelled) logger().i(QStringLiteral("[AudioImport] Speaker separation was cancelled; the text stays unlabelled"));
        transcript.text = labelled ? labelled->transcript : diarization->selectedText();
        // As for a recorded session: labels count only when the separated turns carry a speaker.
        const std::optional<SpeakerLabelSet> labels =
            labelled ? SessionSpeakerMap::tryExtractLabelNumbers(transcriptTurnsToJson(labelled->turns)) : std::nullopt;
        // True when the separation gave no result, when no label numbers could be extracted, or
        // when the extracted set is empty.
        transcript.whisperLabelsUnavailable = !labels || labels->empty();
        job.progress(1.0);
    } catch (...) {
        failure = std::current_exception();
    }
    job.setCancel({});
    // The separation may still read the canonical WAV: its files go once it has stopped.
    QCoro::Task<void> disposing = diarization->dispose(diarizationDir);
    co_await std::move(disposing);
    {
        // Reached after a failed or cancelled decode too, because the handler above stored the
        // exception instead of letting it leave.
        QCoro::Task<void> releasing = engines->releaseWhisper();
        co_await std::move(releasing);
    }
    // Rethrown only now, so the caller sees the original exception type, such as
    // ImportCancelledError, after the cleanup.
    if (failure) std::rethrow_exception(failure);
    co_return transcript;
}
