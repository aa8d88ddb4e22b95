#include "meeting_activity_mapping.h"

#include <QSet>
#include <QVariantList>

#include <utility>

namespace {

const std::pair<const char *, const char *> kBinaries[] = {
    {"zoom", "zoom"},       {"ZoomLauncher", "zoom"},    {"teams", "teams"},      {"teams-for-linux", "teams"},
    {"webex", "webex"},     {"CiscoCollabHost", "webex"}, {"firefox", "browser"},  {"chrome", "browser"},
    {"chromium", "browser"}, {"brave", "browser"},       {"msedge", "browser"},   {"opera", "browser"},
    {"vivaldi", "browser"},
};

}  // namespace

std::optional<QString> meetingAppIdForBinary(const QString &binary) {
    for (const auto &[name, app] : kBinaries)
        if (binary == QLatin1String(name)) return QString::fromLatin1(app);
    return std::nullopt;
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
