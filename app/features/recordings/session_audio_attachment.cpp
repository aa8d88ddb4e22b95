/*
 * Walks a picked audio file from the picker to a stored copy without touching any screen, since
 * picking, measuring, asking and storing all arrive as callbacks. run() checks the file name, then
 * the length, then how far that length is from the session's, and stores the file last, so a
 * refused file leaves nothing behind. playableAudioLength() has the shape of the measuring
 * callback, and its zero result means "length unknown", which skips the comparison.
 */
#include "session_audio_attachment.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "core/files/ffmpeg_runner.h"
#include "runtime/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <stdexcept>
#include <typeinfo>

// Judges the name alone: "talk.final.WAV" gives "wav" and passes, and a name without an extension
// is refused. Whether the content is audio is for the measuring step to find out.
bool SessionAudioAttachment::isAcceptedAudioFile(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("m4a") || suffix == QStringLiteral("mp3") || suffix == QStringLiteral("wav") || suffix == QStringLiteral("aac");
}

QCoro::Task<AttachAudioResult> SessionAudioAttachment::run(qint64 sessionMinutes, Operations ops) {
    // The allowed difference is a tenth of the session, but at least 120 s. A 60-minute session
    // allows 360 s, so a file of 3240 s passes and one of 3239 s raises the question. For a
    // 10-minute session the tenth is 60 s, so the 120 s floor applies.
    const double toleranceSeconds = double(sessionMinutes) * 60.0 * 0.1;
    // Only "choose another" goes round again; every other path returns.
    for (;;) {
        const std::optional<QString> picked = co_await ops.pick();
        if (!picked) co_return AttachAudioResult{AttachAudioOutcome::cancelled, std::nullopt};
        if (!isAcceptedAudioFile(*picked)) co_return AttachAudioResult{AttachAudioOutcome::unsupportedFile, std::nullopt};
        const QString path = *picked;
        const std::optional<Length> length = co_await ops.measure(path);
        if (!length) co_return AttachAudioResult{AttachAudioOutcome::unsupportedFile, std::nullopt};
        // Without a session length or a measured length there is nothing to compare, so the file
        // is stored without a question.
        if (sessionMinutes > 0 && length->count() > 0) {
            const qint64 fileSeconds = std::chrono::duration_cast<std::chrono::seconds>(*length).count();
            const qint64 difference = std::llabs(fileSeconds - sessionMinutes * 60);
            if (double(difference) > std::max(120.0, toleranceSeconds)) {
                const AttachLengthChoice choice = co_await ops.ask(*length);
                if (choice == AttachLengthChoice::chooseAnother) continue;
                if (choice == AttachLengthChoice::cancel) co_return AttachAudioResult{AttachAudioOutcome::cancelled, std::nullopt};
            }
        }
        const std::optional<QString> stored = co_await ops.attach(path);
        if (!stored) co_return AttachAudioResult{AttachAudioOutcome::failed, std::nullopt};
        co_return AttachAudioResult{AttachAudioOutcome::attached, stored};
    }
}

QString SessionAudioAttachment::copyIntoStorage(const QString &file, const QString &directory) {
    // mkpath() also succeeds when the directory already exists.
    if (!QDir().mkpath(directory)) throw std::runtime_error(("Cannot create " + directory).toStdString());
    const QString suffix = QFileInfo(file).suffix().toLower();
    // QFile::copy() refuses to overwrite an existing target, so the UUID keeps two copies made
    // within the same second apart.
    const QString target = QDir(directory).filePath(QStringLiteral("rozi_attached_") +
                                                    Clock::instance().now().toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                                    QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                    (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
    if (!QFile::copy(file, target)) throw std::runtime_error(("Cannot copy " + file).toStdString());
    return target;
}

bool SessionAudioAttachment::sessionStillHasAudioFile(const std::optional<QString> &path) {
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

// The milliseconds are cut to whole seconds before rounding: 89,999 ms counts as 89 s and gives 1,
// while 90,000 ms gives 2. Zero also gives 1.
qint64 SessionAudioAttachment::wholeMinutes(Length length) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    return std::max<qint64>(1, qint64(std::llround(double(seconds) / 60.0)));
}

QCoro::Task<std::optional<SessionAudioAttachment::Length>> playableAudioLength(QString path) {
    try {
        QCoro::Task<FfmpegProbeResult> probing = probeFfmpegMedia(path);
        QCoro::Task<FfmpegProbeResult> limited = withTimeout(std::move(probing), std::chrono::seconds(3));
        const FfmpegProbeResult probe = co_await std::move(limited);
        if (probe.run.error) throw std::runtime_error(probe.run.error->toStdString());
        // A file FFmpeg opens lists its streams; without an audio stream it is not audio.
        if (!probe.run.output.contains(QStringLiteral("Audio:"))) throw std::runtime_error("not audio");
        // Cut to whole milliseconds, so a duration under 1000 µs becomes zero and reads as
        // unknown.
        if (probe.durationUs) co_return std::chrono::duration_cast<SessionAudioAttachment::Length>(std::chrono::microseconds(*probe.durationUs));
        co_return SessionAudioAttachment::Length(0);
    } catch (const TimeoutError &) {
        // Slow probing does not reject the file: zero lets run() go on and store it.
        co_return SessionAudioAttachment::Length(0);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Picked file is not playable audio: %1").arg(QString::fromLatin1(typeid(e).name())));
        co_return std::nullopt;
    }
}
