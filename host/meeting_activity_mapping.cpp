#include "meeting_activity_mapping.h"

#include <QSet>
#include <QVariantList>

#include <utility>

namespace {

const std::pair<const char *, const char *> kBinaries[] = {
    {"zoom", "zoom"},   {"ZoomLauncher", "zoom"},    {"teams", "teams"}, {"teams-for-linux", "teams"},
    {"webex", "webex"}, {"CiscoCollabHost", "webex"},
};

// Browsers come in families: the program a distribution or a vendor ships is the family's name,
// alone or with a channel or packaging suffix ("firefox-esr", "chromium-browser", "vivaldi-bin",
// "google-chrome-stable"). Chrome, Brave and Edge record from their own "chrome", "brave" and
// "msedge" programs, started by the "google-chrome", "brave-browser" and "microsoft-edge" scripts.
const char *const kBrowserFamilies[] = {
    "firefox", "chromium", "chrome", "google-chrome", "brave", "msedge", "microsoft-edge", "opera", "vivaldi",
};
const char *const kBrowserSuffixes[] = {
    "esr", "bin", "browser", "stable", "beta", "dev", "developer", "unstable", "nightly", "developer-edition", "snapshot",
};

bool isBrowserBinary(const QString &binary) {
    for (const char *family : kBrowserFamilies) {
        const QLatin1String name(family);
        if (!binary.startsWith(name)) continue;
        if (binary.size() == name.size()) return true;
        if (binary.at(name.size()) != u'-') continue;
        const QStringView suffix = QStringView(binary).mid(name.size() + 1);
        for (const char *known : kBrowserSuffixes)
            if (suffix == QLatin1String(known)) return true;
    }
    return false;
}

}  // namespace

std::optional<QString> meetingAppIdForBinary(const QString &binary) {
    for (const auto &[name, app] : kBinaries)
        if (binary == QLatin1String(name)) return QString::fromLatin1(app);
    if (isBrowserBinary(binary)) return QStringLiteral("browser");
    return std::nullopt;
}

AudioStreamInfo audioStreamFromProperties(const QHash<QByteArray, QByteArray> &properties, bool corked) {
    AudioStreamInfo s;
    s.corked = corked;
    s.pid = properties.value("application.process.id").toUInt();
    s.binary = QString::fromUtf8(properties.value("application.process.binary"));
    return s;
}

QVariantMap meetingActivitySnapshot(const std::vector<AudioStreamInfo> &recording,
                                    const std::vector<AudioStreamInfo> &playback, quint32 ownPid, qint64 observedAtMs,
                                    bool isComplete) {
    QSet<quint32> playing;
    for (const AudioStreamInfo &stream : playback)
        if (!stream.corked) playing.insert(stream.pid);
    QVariantList observations;
    QSet<quint32> seen;
    for (const AudioStreamInfo &stream : recording) {
        if (stream.corked || stream.pid == 0 || stream.pid == ownPid || seen.contains(stream.pid)) continue;
        const std::optional<QString> app = meetingAppIdForBinary(stream.binary);
        if (!app) continue;
        seen.insert(stream.pid);
        observations << QVariantMap{{QStringLiteral("app"), *app},
                                    {QStringLiteral("processToken"), QStringLiteral("pid:") + QString::number(stream.pid)},
                                    {QStringLiteral("inputActive"), true},
                                    {QStringLiteral("outputActive"), playing.contains(stream.pid)}};
    }
    return {{QStringLiteral("observedAt"), observedAtMs},
            {QStringLiteral("observations"), observations},
            {QStringLiteral("isComplete"), isComplete}};
}
