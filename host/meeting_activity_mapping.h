#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

// What the host's audio-server wrapper reports to "rozi/meeting_activity": which meeting
// applications of other processes are capturing the microphone, as a pure function of the
// server's stream lists (so it is tested without a server).

// One stream of the audio server: a recording stream (source output) or a playback stream (sink
// input), with the process it belongs to as its properties name it.
struct AudioStreamInfo {
    quint32 pid = 0;
    QString binary;  // "application.process.binary"
    bool corked = false;
};

// The meeting application id ("zoom", "teams", "webex", "browser") of a process binary; none for
// any other program. The desktop's FaceTime has no Linux counterpart.
std::optional<QString> meetingAppIdForBinary(const QString &binary);

// A stream as its property list names it ("application.process.id", "application.process.binary").
AudioStreamInfo audioStreamFromProperties(const QHash<QByteArray, QByteArray> &properties, bool corked);

// The "snapshot" arguments: one observation per process with an uncorked recording stream of a
// meeting application (the App's own process left out), its output active when the same process
// has an uncorked playback stream.
QVariantMap meetingActivitySnapshot(const std::vector<AudioStreamInfo> &recording,
                                    const std::vector<AudioStreamInfo> &playback, quint32 ownPid, qint64 observedAtMs,
                                    bool isComplete);
