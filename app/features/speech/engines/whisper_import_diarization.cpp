#include "features/speech/engines/whisper_import_diarization.h"

#include "core/files/ffmpeg_runner.h"
#include "core/audio/wav_fragment_merger.h"
#include "runtime/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr double kFrameRate = 16000.0;

// A step of the preparation that gives up the timed path.
struct PreparationFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

WhisperImportDiarization::WhisperImportDiarization(WhisperOfflineDiarizationModels &models)
    : runner_(std::make_unique<WhisperOfflineDiarizationRunner>(models)) {}

QList<WhisperImportDiarization::Chunk> WhisperImportDiarization::chunksIn(const QString &dir) {
    const QDir directory(dir);
    if (!directory.exists()) throw std::runtime_error("The chunk directory cannot be listed");
    static const QRegularExpression name(QStringLiteral("^chunk_(\\d{1,9})\\.wav\\z"));
    QList<Chunk> out;
    for (const QFileInfo &entry : directory.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!entry.isFile() || entry.isSymLink()) continue;
        const QRegularExpressionMatch m = name.match(entry.fileName());
        if (!m.hasMatch()) continue;
        out.append({m.captured(1).toLongLong(), entry.absoluteFilePath()});
    }
    std::sort(out.begin(), out.end(), [](const Chunk &a, const Chunk &b) { return a.first < b.first; });
    return out;
}

void WhisperImportDiarization::removeChunks(const QString &workDir) {
    QList<Chunk> chunks;
    try {
        chunks = chunksIn(workDir);
    } catch (const std::exception &) {
        logger().w(QStringLiteral("[WhisperImport] Temporary chunk listing failed"));
        return;
    }
    for (const Chunk &chunk : chunks)
        if (!QFile::remove(chunk.second)) logger().w(QStringLiteral("[WhisperImport] Temporary chunk cleanup failed"));
}

QCoro::Task<std::optional<QList<WhisperImportDiarization::Chunk>>> WhisperImportDiarization::prepareAndSplit(std::optional<QString> existingPcmPath,
                                                                                                          QString inputPath, QString workDir,
                                                                                                          std::shared_ptr<FfmpegRunGroup> runs) {
    pcmPath = existingPcmPath ? *existingPcmPath : QDir(workDir).filePath(QStringLiteral("whisper_pcm.wav"));
    try {
        if (!existingPcmPath) {
            QCoro::Task<FfmpegExecutionResult> converting = runFfmpeg({QStringLiteral("-i"), inputPath, QStringLiteral("-vn"), QStringLiteral("-ac"),
                                                                      QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                                                      QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), QStringLiteral("-y"), *pcmPath},
                                                                      runs);
            const FfmpegExecutionResult converted = co_await std::move(converting);
            if (!converted.succeeded()) throw PreparationFailure("PCM normalization failed");
        }
        const std::optional<WhisperImportWavInfo> info = readWhisperImportWavInfo(*pcmPath);
        if (!info) throw PreparationFailure("Invalid canonical PCM");
        totalFrames_ = info->frameCount;
        QCoro::Task<FfmpegExecutionResult> splitting =
            runFfmpeg({QStringLiteral("-i"), *pcmPath, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-c:a"), QStringLiteral("copy"),
                       QStringLiteral("-f"), QStringLiteral("segment"), QStringLiteral("-segment_time"), QStringLiteral("60"),
                       QStringLiteral("-reset_timestamps"), QStringLiteral("1"), QStringLiteral("-y"),
                       QDir(workDir).filePath(QStringLiteral("chunk_%d.wav"))},
                      runs);
        const FfmpegExecutionResult split = co_await std::move(splitting);
        if (!split.succeeded()) throw PreparationFailure("PCM split failed");
        const QList<Chunk> chunks = chunksIn(workDir);
        qint64 frames = 0;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const std::optional<WhisperImportWavInfo> chunkInfo = readWhisperImportWavInfo(chunks[i].second);
            if (chunks[i].first != i || !chunkInfo) throw PreparationFailure("Invalid PCM chunk census");
            frames += chunkInfo->frameCount;
        }
        if (chunks.isEmpty() || frames != totalFrames_) throw PreparationFailure("PCM split frame mismatch");
        co_return chunks;
    } catch (const std::exception &e) {
        ledger_.invalidate(QStringLiteral("pcm_preparation_failed"));
        logger().w(QStringLiteral("[WhisperImport] PCM preparation vetoed labels; retaining untimed text path"), e);
    }
    removeChunks(workDir);
    co_return std::nullopt;
}

QCoro::Task<QString> WhisperImportDiarization::transcribeChunk(qint64 index, QString file, TimedDecode timedDecode, PlainDecode plainDecode) {
    if (index != nextChunk_) ledger_.invalidate(QStringLiteral("missing_or_reordered_chunk"));
    nextChunk_ = index + 1;
    QString text;
    try {
        if (ledger_.acceptsTimedEvidence()) {
            std::optional<QByteArray> pcm;
            try {
                pcm = readWhisperImportPcm(file);
            } catch (const std::exception &) {
                ledger_.invalidate(QStringLiteral("invalid_chunk_pcm"));
            }
            if (!pcm) {
                QCoro::Task<QString> decoding = plainDecode();
                text = co_await std::move(decoding);
            } else {
                const qint64 frames = pcm->size() / 2;
                WhisperSampleProvenance &provenance = ledger_.provenance();
                provenance.append(provenance.receive(pcm->size()));
                const std::optional<WhisperSampleSpans> spans = provenance.take(frames);
                // The first timed result is kept; a second one means the decode cannot be trusted.
                // A report after this chunk is done reaches nothing.
                auto timed = std::make_shared<std::optional<WhisperTimedResult>>();
                auto receipts = std::make_shared<int>(0);
                auto open = std::make_shared<bool>(true);
                WhisperTimingLedger *ledger = &ledger_;
                std::function<void(WhisperTimedResult)> onTimedResult = [timed, receipts, open, ledger](WhisperTimedResult result) {
                    if (!*open) return;
                    if (++*receipts == 1) *timed = std::move(result);
                    else ledger->invalidate(QStringLiteral("duplicate_chunk_receipt"));
                };
                bool timedFailed = false;
                try {
                    QCoro::Task<QString> decoding = timedDecode(*pcm, onTimedResult);
                    text = co_await std::move(decoding);
                } catch (const std::exception &) {
                    timedFailed = true;
                }
                if (timedFailed) {
                    timed->reset();
                    try {
                        QCoro::Task<QString> decoding = plainDecode();
                        text = co_await std::move(decoding);
                    } catch (const std::exception &) {
                        text = QString();
                    }
                }
                *open = false;
                if (*timed) ledger_.commit(**timed, spans, frames);
                else ledger_.settleTimingGap(spans, frames, text);
            }
        } else {
            QCoro::Task<QString> decoding = plainDecode();
            text = co_await std::move(decoding);
        }
    } catch (...) {
        ledger_.invalidate(QStringLiteral("chunk_decode_failed"));
        throw;
    }
    selectedText_ = WhisperTimingLedger::appendSelectedText(selectedText_, text);
    co_return text;
}

std::optional<WhisperOfflineFinalizeRequest> WhisperImportDiarization::freeze() {
    return ledger_.freeze(selectedText_, double(totalFrames_) / kFrameRate);
}

QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>> WhisperImportDiarization::attempt() {
    std::optional<WhisperOfflineFinalizeRequest> request = freeze();
    if (!request || !pcmPath) {
        logger().i(QStringLiteral("[WhisperImport] outcome=invalid_timing reason=") + ledger_.invalidReason().value_or(QStringLiteral("null")));
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>> running =
        runner_->run(std::move(*request), *pcmPath, double(totalFrames_) / kFrameRate);
    std::optional<WhisperOfflineDiarizationRunner::Result> result = co_await std::move(running);
    if (runner_->outcome() == QLatin1String("cancelled")) throw WhisperImportCancelledException();
    co_return result;
}

QCoro::Task<void> WhisperImportDiarization::dispose(QString workDir) {
    // The separation may still read the canonical WAV after a cancel.
    if (runner_->started()) {
        QCoro::Task<void> settling = runner_->settled();
        co_await std::move(settling);
    }
    if (pcmPath && QFile::exists(*pcmPath) && !QFile::remove(*pcmPath))
        logger().w(QStringLiteral("[WhisperImport] Temporary PCM cleanup failed"));
    if (QDir(workDir).exists() && !QDir(workDir).removeRecursively())
        logger().w(QStringLiteral("[WhisperImport] Temporary processing directory cleanup failed"));
}
