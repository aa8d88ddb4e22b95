#include "features/recordings/slim_audio_player_texts.h"

#include "features/recordings/audio_player_port.h"

namespace {

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

QString formatPlayerDuration(std::chrono::microseconds value) {
    using namespace std::chrono;
    const qint64 totalSeconds = duration_cast<seconds>(value).count();
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = totalSeconds / 60 - 60 * hours;
    const qint64 secs = totalSeconds - 60 * (totalSeconds / 60);
    if (hours > 0) return QString::number(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(secs);
    return twoDigits(minutes) + u':' + twoDigits(secs);
}

QString playerTimeText(std::chrono::microseconds position, std::chrono::microseconds duration) {
    if (position < std::chrono::seconds(1)) return formatPlayerDuration(duration);
    return formatPlayerDuration(position) + QStringLiteral(" / ") + formatPlayerDuration(duration);
}

QString audioFileSizeText(qint64 bytes) {
    const double mebibytes = double(bytes) / 1048576.0;
    if (mebibytes >= 1.0) return QString::number(mebibytes, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
}

QString playerLoadErrorDetail(const QString &error) {
    if (error.contains(QLatin1String(kAudioCannotOpenText)))
        return QStringLiteral("Audio format not supported. The file may be corrupted or in an incompatible format.");
    if (error.contains(QStringLiteral("file not found")))
        return QStringLiteral("Audio file not found. It may have been moved or deleted.");
    QString detail = error;
    return detail.remove(QStringLiteral("Exception: "));
}

QString playerLoadErrorText(const QString &error) {
    return QStringLiteral("Failed to load audio: ") + playerLoadErrorDetail(error);
}
