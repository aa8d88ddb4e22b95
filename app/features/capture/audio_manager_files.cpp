// The recording's files after capture: compression of a finished recording to M4A, and the
// speech-to-text cache's paths and clean-up.
#include "audio_manager.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "core/files/ffmpeg_runner.h"
#include "core/files/path_service.h"
#include "runtime/logger.h"
#include "core/audio/wav_fragment_merger.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace {

// The error of a compression whose output is missing although FFmpeg succeeded: the catalogue's
// text, or a fixed one when no catalogue is loaded.
QString missingCompressedOutputText() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations().aacFileNotCreatedOrEmpty();
    return QStringLiteral("M4A file not created or empty after FFmpeg success.");
}

// How much shorter than its source an encode may measure: AAC works in frames of 64 ms here.
constexpr qint64 kEncodeSlackUs = 500'000;

}  // namespace

// ---- compression ------------------------------------------------------------------------------

QStringList AudioManager::buildM4aCompressionFfmpegArgs(const QString &input, const QString &output) {
    QStringList args;
    // 1024 samples at 16000 Hz last 64 ms, so each AAC frame covers 64 ms and kEncodeSlackUs
    // allows for nearly eight of them. The output path must stay last, because FFmpeg applies the
    // options before it to that file.
    args << QStringLiteral("-i") << input << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ar") << QStringLiteral("16000")
         << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-b:a") << QStringLiteral("64k") << QStringLiteral("-af")
         << QStringLiteral("aresample=16000,asetnsamples=n=1024") << QStringLiteral("-profile:a") << QStringLiteral("aac_low") << output;
    return args;
}

// Swaps the last extension of the file name for ".m4a". The dot is searched in the name alone, so
// one in a folder name is never cut at: for "/a.b/rec.wav" the name has 7 characters and its dot
// is at 3, so 4 characters go and "/a.b/rec.m4a" results.
QString AudioManager::resolveCompressedOutputPath(const QString &wavPath) {
    const QFileInfo info(wavPath);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Without a dot (-1), or with just a leading one (0), there is no extension to replace; ".wav"
    // becomes ".wav.m4a".
    if (dot <= 0) return wavPath + QStringLiteral(".m4a");
    return wavPath.left(wavPath.size() - (name.size() - dot)) + QStringLiteral(".m4a");
}

// Gives back the path that holds the recording afterwards: the new M4A, or wavPath itself when it
// is already an M4A or an old output can't be removed. Any other failure gives nullopt, as does a
// second call while the first still runs. The WAV is deleted as the very last step, once the
// encode has been measured.
QCoro::Task<std::optional<QString>> AudioManager::compressWavToM4A(QString wavPath) {
    if (compressionsInProgress_.contains(wavPath)) {
        logger().w(QStringLiteral("Compression already in progress for: %1. Skipping.").arg(wavPath));
        co_return std::nullopt;
    }
    // Nothing is awaited between the check and this insert, so a second call on the same thread
    // can't slip in between them.
    compressionsInProgress_.insert(wavPath);
    // The awaits below may outlast the manager; self tells at the end whether its set can still be
    // touched.
    QPointer<AudioManager> self(this);
    std::optional<QString> result;
    const QString output = [&] {
        const QString o = resolveCompressedOutputPath(wavPath);
        return o == wavPath ? wavPath + QStringLiteral("_compressed.m4a") : o;
    }();
    try {
        const QFileInfo source(wavPath);
        if (!source.exists()) {
            logger().e(QStringLiteral("Source audio file not found for compression: %1").arg(wavPath));
        } else if (source.suffix().toLower() == QStringLiteral("m4a")) {
            logger().i(QStringLiteral("Skipping compression; source already M4A: %1").arg(wavPath));
            result = wavPath;
        } else {
            logger().i(QStringLiteral("Starting M4A compression for: %1, Size: %2 bytes").arg(wavPath).arg(source.size()));
            bool proceed = true;
            // An old output has to go first. Otherwise the check for existence and size after the
            // run could be met by a file from an earlier one.
            if (QFileInfo::exists(output) && !QFile::remove(output)) {
                logger().w(QStringLiteral("Failed to remove existing output before compression: %1").arg(output));
                result = wavPath;
                proceed = false;
            }
            if (proceed) {
                const QStringList args = buildM4aCompressionFfmpegArgs(wavPath, output);
                logger().i(QStringLiteral("Converting using FFmpeg args: ") + args.join(QLatin1Char(' ')));
                FfmpegExecutionResult run;
                // An exception from the run is kept as run.error instead of reaching the outer
                // catch, which logs but does not delete a partly written output.
                try {
                    run = co_await runFfmpeg(args);
                } catch (const std::exception &e) {
                    run.error = QString::fromUtf8(e.what());
                }
                if (!run.succeeded()) {
                    logger().e(QStringLiteral("FFmpeg conversion failed for %1. Return code: %2. Logs: %3")
                                   .arg(wavPath, run.returnCode ? QString::number(*run.returnCode) : QStringLiteral("null"), run.diagnostics()));
                    // Whatever FFmpeg wrote before failing is unusable, so it is removed. The
                    // result stays empty and the WAV is left as it was.
                    if (QFileInfo::exists(output)) {
                        if (QFile::remove(output)) logger().i(QStringLiteral("Deleted potentially corrupted M4A output file: %1").arg(output));
                        else logger().w(QStringLiteral("Could not delete potentially corrupted M4A output file: %1, error: removal failed").arg(output));
                    }
                } else {
                    logger().i(QStringLiteral("FFmpeg conversion successful for %1. Logs: %2").arg(wavPath, run.output));
                    const QFileInfo out(output);
                    if (!out.exists() || out.size() == 0) {
                        logger().e(QStringLiteral("FFmpeg reported success, but M4A file is missing or empty: %1. Logs: %2").arg(output, run.output));
                        // Ends in the catch below, which logs the text and clears the result; the
                        // WAV has not been touched at this point.
                        throw std::runtime_error(missingCompressedOutputText().toStdString());
                    }
                    logger().i(QStringLiteral("Conversion complete. M4A file: %1, Size: %2 bytes").arg(output).arg(out.size()));
                    // The WAV goes only when the encode is as long as its samples by the file's real
                    // size (a header may understate them); an encode that can't be measured, or is
                    // shorter, goes instead.
                    const std::optional<qint64> sourceUs = wavSamplesDurationUs(wavPath);
                    QCoro::Task<FfmpegProbeResult> probing = probeFfmpegMedia(output);
                    const FfmpegProbeResult probe = co_await std::move(probing);
                    // For a source of 60,000,000 µs an encode of 59,500,000 µs passes and one of
                    // 59,499,999 µs is refused. An encode longer than its source passes too.
                    if (!sourceUs || !probe.durationUs || *probe.durationUs + kEncodeSlackUs < *sourceUs) {
                        logger().e(QStringLiteral("Compressed audio is shorter than its source; the WAV stays: %1 (%2 of %3 µs)")
                                       .arg(wavPath, probe.durationUs ? QString::number(*probe.durationUs) : QStringLiteral("unknown"),
                                            sourceUs ? QString::number(*sourceUs) : QStringLiteral("unknown")));
                        // The caller gets nullopt here although the WAV is still there, so an
                        // empty result does not mean the recording is lost.
                        if (!QFile::remove(output)) logger().w(QStringLiteral("Could not delete the short M4A output: %1").arg(output));
                    } else {
                        // A WAV that can't be deleted does not spoil the result: the M4A is
                        // complete, so its path is returned and both files remain.
                        if (QFile::remove(wavPath)) logger().i(QStringLiteral("Original audio file deleted: %1").arg(wavPath));
                        else logger().e(QStringLiteral("Error deleting original audio file: %1").arg(wavPath));
                        result = output;
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error during audio compression for %1").arg(wavPath), LogError(e));
        result.reset();
    }
    // The branches above fall through to this line instead of returning early. A co_return in one
    // of them would leave the path in the set, and later calls for it would be skipped.
    if (self) self->compressionsInProgress_.remove(wavPath);
    co_return result;
}

// ---- speech-to-text cache ---------------------------------------------------------------------

QString AudioManager::sttCacheDirectory() {
    QString temp = PathService::temporaryDirectory();
    // Without this test an unresolved directory would yield "/Rozi/stt_cache" at the root of the
    // disk. Callers therefore have to check for an empty result.
    if (temp.isEmpty()) {
        logger().w(QStringLiteral("[AudioManager] Failed to resolve temporary directory for STT cache"));
        return {};
    }
    return temp + QStringLiteral("/Rozi/stt_cache");
}

// Makes the directory and a name from the local time, but not the file itself. The milliseconds
// are not padded: at 14:07:09.042 the name ends in "_140709_42.wav".
QString capture::LiveCapture::buildEphemeralCachePath() {
    const QString dir = AudioManager::sttCacheDirectory();
    if (dir.isEmpty()) throw std::runtime_error("No private temporary directory for the speech-to-text cache");
    QDir().mkpath(dir);
    const QDateTime now = Clock::instance().now().toLocalTime();
    return dir + QStringLiteral("/rozi_stt_cache_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QLatin1Char('_') +
           QString::number(now.time().msec()) + QStringLiteral(".wav");
}

namespace {
// A cache file: a regular file directly inside the real cache directory with a ".wav" extension.
bool isSttCacheFile(const QString &path, const QString &cacheDir) {
    const QFileInfo info(path);
    // isFile follows links, so a link to a regular file would pass it; the link test is what keeps
    // links out.
    if (info.isSymLink() || !info.isFile() || info.suffix().toLower() != QStringLiteral("wav")) return false;
    const QString realDir = QFileInfo(cacheDir).canonicalFilePath();
    // Canonical paths resolve links and "..", so "stt_cache/../x.wav" is seen to lie in the parent
    // and is refused, as is a file in a subfolder. A missing directory has an empty canonical
    // path, and two empty ones would compare equal without the first test.
    return !realDir.isEmpty() && QFileInfo(info.absolutePath()).canonicalFilePath() == realDir;
}
}  // namespace

// Returns true only when the file was really removed. An empty path or a file already gone is a
// quiet false; a refusal or a failed removal is logged as well.
bool capture::LiveCapture::deleteEphemeralAudioCacheFile(const QString &path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // A link whose target is missing counts as not existing, so it is asked for separately; it
    // then reaches the refusal below and is logged.
    if (!info.exists() && !info.isSymLink()) return false;
    if (!isSttCacheFile(path, AudioManager::sttCacheDirectory())) {
        logger().w(QStringLiteral("[AudioManager] Refusing to delete non-STT-cache audio path: %1").arg(path));
        return false;
    }
    if (!QFile::remove(path)) {
        logger().w(QStringLiteral("[AudioManager] Failed to delete STT cache file: %1").arg(path));
        return false;
    }
    logger().i(QStringLiteral("[AudioManager] Deleted ephemeral STT cache file: %1").arg(path));
    return true;
}

// Removes the cache files and returns how many went; one that can't be deleted is logged and the
// rest are still tried. Neither age nor use is looked at, so a file that a transcription still
// needs would go too.
int AudioManager::sweepSttCacheNow() {
    const QString dir = sttCacheDirectory();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return 0;
    int count = 0;
    // Hidden files are listed as well, since a name starting with a dot would otherwise stay
    // behind. Each entry still has to pass isSttCacheFile, so files with other extensions are
    // kept.
    const auto entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &e : entries) {
        if (!isSttCacheFile(e.filePath(), dir)) continue;
        if (QFile::remove(e.filePath())) ++count;
        else logger().w(QStringLiteral("[AudioManager] Failed sweeping STT cache file %1").arg(e.filePath()));
    }
    if (count > 0) logger().i(QStringLiteral("[AudioManager] Swept %1 STT cache file(s)").arg(count));
    return count;
}

// The awaitable form of sweepSttCacheNow. It never suspends, so the deletions block the calling
// thread, and the count is dropped.
QCoro::Task<void> AudioManager::sweepSttCache() {
    sweepSttCacheNow();
    co_return;
}
