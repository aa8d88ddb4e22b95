#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// How a file is cut into pieces that each stay under the batch transcription size limit.
struct AudioChunkInfo {
    double durationSeconds = 0;
    qint64 fileSizeBytes = 0;
    double chunkDurationSeconds = 0;
    int chunkCount = 0;
};

// FFmpeg jobs on finished recordings: joining two recordings with a silence gap, planning and
// cutting pieces for batch transcription, and removing the pieces.
class AudioChunkingUtility {
public:
    static constexpr qint64 kSizeLimitBytes = 24'117'248;

    // Joins `first`, 2 s of silence and `second` into `output` (AAC 128 kbit/s). The silence lives
    // in a fresh private directory of its own, removed afterwards. Throws std::runtime_error.
    static QCoro::Task<void> concatenateAudioFiles(QString first, QString second, QString output);
    // Throws std::invalid_argument when the duration cannot be read.
    static QCoro::Task<AudioChunkInfo> analyzeAudioForChunking(QString path);
    // Pure planning from a duration and a size.
    static AudioChunkInfo planChunks(double durationSeconds, qint64 fileSizeBytes);
    static QCoro::Task<QStringList> createAudioChunks(AudioChunkInfo info, QString inputPath, QString outputDirectory);
    static void cleanupChunkFiles(const QStringList &paths);
    // Six decimals without trailing zeros ("12.5", "30", "0.000001"). Throws std::invalid_argument
    // for a negative or non-finite value.
    static QString formatSeconds(double seconds);
};
