/*
 * Runs FFmpeg as coroutines to join two recordings around a silence gap, or to cut one recording
 * into mono 16 kHz WAV pieces. For cutting, analyzeAudioForChunking probes the file and passes
 * duration and size to planChunks, createAudioChunks carries out that plan one piece after
 * another, and cleanupChunkFiles deletes the paths it returned. No state is kept between calls.
 * Failures surface as exceptions, except in cleanup, which only logs.
 */
#include "audio_chunking_utility.h"

#include "core/files/ffmpeg_runner.h"
#include "core/files/path_service.h"
#include "runtime/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <stdexcept>

QString AudioChunkingUtility::formatSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) throw std::invalid_argument("value: Must be finite and nonnegative");
    // Fixed notation avoids an exponent for tiny values. 12.5 becomes "12.500000" and is trimmed
    // to "12.5"; anything that rounds to zero at six decimals ends as "0".
    QString s = QString::number(seconds, 'f', 6);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    // The trimming of zeros stops at the point, so 30 passes through "30." and keeps its own zero.
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

// The paths are taken by value because the coroutine still needs them after each suspension, when
// a caller's temporaries may be gone.
QCoro::Task<void> AudioChunkingUtility::concatenateAudioFiles(QString first, QString second, QString output) {
    // Each join gets its own private directory for the silence, so concurrent joins never share
    // a file and nothing planted at a fixed name is followed or overwritten.
    const QString base = PathService::temporaryDirectory();
    // An empty base would turn the template below into a path at the file system root.
    if (base.isEmpty()) throw std::runtime_error("No private temporary directory for joining audio");
    // The directory is deleted when this object is destroyed, so it has to live in the coroutine
    // until the second FFmpeg run has read the silence.
    auto gapDir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/join-XXXXXX"));
    if (!gapDir->isValid()) throw std::runtime_error("Cannot create a directory for the silence gap");
    const QString silence = gapDir->filePath(QStringLiteral("silence_gap.wav"));
    try {
        logger().i(QStringLiteral("Concatenating audio files: %1 + %2 -> %3").arg(first, second, output));
        logger().i(QStringLiteral("Creating silence file: %1 (2.0s)").arg(silence));
        QStringList gapArgs;
        gapArgs << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                << QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=44100") << QStringLiteral("-t") << QStringLiteral("2.0")
                << QStringLiteral("-y") << silence;
        const auto gap = co_await runFfmpeg(gapArgs);
        if (!gap.succeeded()) throw std::runtime_error(("Failed to create silence file: " + gap.diagnostics()).toStdString());
        // Checked before the join so that a missing input is reported by its path and not only
        // through FFmpeg's diagnostics.
        if (!QFileInfo::exists(first)) throw std::runtime_error(("First audio file does not exist: " + first).toStdString());
        if (!QFileInfo::exists(second)) throw std::runtime_error(("Second audio file does not exist: " + second).toStdString());
        if (!QFileInfo::exists(silence)) throw std::runtime_error(("Silence file was not created: " + silence).toStdString());
        logger().i(QStringLiteral("All input files verified to exist"));
        QStringList joinArgs;
        // The input order sets the stream numbers in the filter: 0 is the first recording, 1 the
        // silence, 2 the second. Adding an input means changing both the labels and n=3. With v=0
        // the filter joins audio only.
        joinArgs << QStringLiteral("-i") << first << QStringLiteral("-i") << silence << QStringLiteral("-i") << second
                 << QStringLiteral("-filter_complex") << QStringLiteral("[0:a][1:a][2:a]concat=n=3:v=0:a=1[out]") << QStringLiteral("-map")
                 << QStringLiteral("[out]") << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
                 << QStringLiteral("128k") << QStringLiteral("-y") << output;
        const auto join = co_await runFfmpeg(joinArgs);
        if (!join.succeeded()) {
            logger().e(QStringLiteral("FFmpeg concatenation failed with output: %1").arg(join.diagnostics()));
            throw std::runtime_error(("Failed to concatenate audio files: " + join.diagnostics()).toStdString());
        }
        logger().i(QStringLiteral("Audio files concatenated successfully"));
        logger().i(QStringLiteral("FFmpeg output: %1").arg(join.output));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error concatenating audio files"), LogError(e));
        // Rethrows the same exception object, so callers still see its original type.
        throw;
    }
}

// Takes the seconds of source that fill the size limit at the file's average byte rate, then keeps
// 90 % of them. A file of 48,234,496 bytes lasting 3600 s reaches the limit after 1800 s, so a
// piece lasts 1620 s and the count is ceil(2.22) = 3. Both arguments must be positive, which
// analyzeAudioForChunking checks before calling.
AudioChunkInfo AudioChunkingUtility::planChunks(double durationSeconds, qint64 fileSizeBytes) {
    AudioChunkInfo info;
    info.durationSeconds = durationSeconds;
    info.fileSizeBytes = fileSizeBytes;
    info.chunkDurationSeconds = double(kSizeLimitBytes) / (double(fileSizeBytes) / durationSeconds) * 0.9;
    info.chunkCount = int(std::ceil(durationSeconds / info.chunkDurationSeconds));
    return info;
}

QCoro::Task<AudioChunkInfo> AudioChunkingUtility::analyzeAudioForChunking(QString path) {
    const auto probe = co_await probeFfmpegMedia(path);
    if (!probe.durationUs || *probe.durationUs <= 0) throw std::invalid_argument("Failed to determine audio duration for splitting");
    // QFileInfo reports size 0 for a file that does not exist, so the check below covers a missing
    // file as well as an empty one.
    const qint64 size = QFileInfo(path).size();
    if (size <= 0) throw std::invalid_argument("Failed to determine audio duration for splitting");
    // The probe counts in microseconds, the plan in seconds.
    co_return planChunks(double(*probe.durationUs) / 1'000'000.0, size);
}

QCoro::Task<QStringList> AudioChunkingUtility::createAudioChunks(AudioChunkInfo info, QString inputPath, QString outputDirectory) {
    logger().i(QStringLiteral("[AudioChunking] Splitting %1MB file into %2 chunks")
                   .arg(QString::number(double(info.fileSizeBytes) / (1024.0 * 1024.0), 'f', 1))
                   .arg(info.chunkCount));
    QStringList out;
    for (int i = 0; i < info.chunkCount; ++i) {
        const QString piece = QDir(outputDirectory).filePath(QStringLiteral("openai_chunk_%1.wav").arg(i));
        const double start = i * info.chunkDurationSeconds;
        double length = info.chunkDurationSeconds;
        // The last piece is cut to what remains. With 3600 s and pieces of 1620 s, piece 2 starts
        // at 3240 s and lasts 360 s.
        if ((i + 1) * info.chunkDurationSeconds > info.durationSeconds) length = info.durationSeconds - start;
        QStringList args;
        args << QStringLiteral("-i") << inputPath << QStringLiteral("-ss") << formatSeconds(start) << QStringLiteral("-t")
             << formatSeconds(length) << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar") << QStringLiteral("16000")
             << QStringLiteral("-acodec") << QStringLiteral("pcm_s16le") << QStringLiteral("-f") << QStringLiteral("wav")
             << QStringLiteral("-y") << piece;
        const auto run = co_await runFfmpeg(args);
        if (!run.succeeded()) throw std::runtime_error(QStringLiteral("Failed to create audio chunk %1: %2").arg(i).arg(run.diagnostics()).toStdString());
        const QFileInfo fi(piece);
        // Mono 16-bit sound at 16 kHz takes 32,000 bytes a second, so a file under 1000 bytes
        // holds about 30 ms at most. Such a piece is left out of the list, which may therefore be
        // shorter than chunkCount; the others keep their order and their numbered names.
        if (fi.exists() && fi.size() >= 1000) out << piece;
        else logger().w(QStringLiteral("[AudioChunking] Skipping empty chunk %1").arg(i));
    }
    co_return out;
}

void AudioChunkingUtility::cleanupChunkFiles(const QStringList &paths) {
    for (const QString &p : paths) {
        QFile f(p);
        // A path that is already gone is passed over silently, and a failed removal does not stop
        // the rest.
        if (f.exists() && !f.remove()) logger().w(QStringLiteral("[AudioChunking] Failed to delete chunk file %1: %2").arg(p, f.errorString()));
    }
}
