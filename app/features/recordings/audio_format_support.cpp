/*
 * Decides playability from a path's text alone, without opening the file: extensionOf() cuts out
 * the extension, which is then looked up in a list built on first use.
 */
#include "features/recordings/audio_format_port.h"

#include "core/config/platform_init.h"

const QStringList &AudioFormatSupport::playableFormats() {
    static const QStringList formats = [] {
        QStringList list{".m4a", ".mp3", ".wav", ".flac"};
        // The desktop platform's player reads these as well (here through Qt's FFmpeg backend).
        if (BuildFacilities::thisBuild().desktopPlatform) {
            list << ".aac" << ".aiff" << ".aif" << ".aifc" << ".caf" << ".amr" << ".m4b" << ".m4r" << ".au"
                 << ".snd" << ".mp4" << ".3gp" << ".3g2";
        }
        return list;
    }();
    return formats;
}

bool AudioFormatSupport::isPlayableFormat(const QString &extension) {
    // The dot is part of the entry: ".MP3" matches, "mp3" does not.
    return playableFormats().contains(extension.toLower());
}

bool AudioFormatSupport::isPlayableFile(const QString &path) {
    const std::optional<QString> extension = extensionOf(path);
    return extension && isPlayableFormat(*extension);
}

std::optional<QString> AudioFormatSupport::extensionOf(const QString &path) {
    if (path.isEmpty()) return std::nullopt;
    QString cut = path;
    // Cut before the last dot is searched, since a query may hold dots: "a/Talk.MP3?v=1.2" gives
    // ".mp3", not ".2".
    if (const qsizetype q = cut.indexOf(QLatin1Char('?')); q >= 0) cut.truncate(q);
    if (const qsizetype h = cut.indexOf(QLatin1Char('#')); h >= 0) cut.truncate(h);
    const qsizetype dot = cut.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == cut.size() - 1) return std::nullopt;
    const qsizetype separator = std::max(cut.lastIndexOf(QLatin1Char('/')), cut.lastIndexOf(QLatin1Char('\\')));
    // In "dir.v2/take" the dot is at 3 and the separator at 6, so there is no extension. Without a
    // separator the value is -1 and the dot stands.
    if (dot < separator) return std::nullopt;
    return cut.mid(dot).toLower();
}
