#pragma once

#include "meeting_activity_mapping.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

// The host's side of "rozi/meeting_activity": while the App has asked it to "start", it watches the
// audio server's recording and playback streams and calls "snapshot" on the App at start and after
// every change. Main thread only; the audio server's thread only posts lists back.
class MeetingActivityMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/meeting_activity";

    explicit MeetingActivityMonitor(QObject *parent = nullptr);
    ~MeetingActivityMonitor() override;

    // Installs the channel's handler ("start", "stop").
    void registerHandler();
    bool isRunning() const { return bool(watcher_); }

    void start();
    void stop();

private:
    class PulseWatcher;
    void deliver(std::vector<AudioStreamInfo> recording, std::vector<AudioStreamInfo> playback, bool complete);

    std::unique_ptr<PulseWatcher> watcher_;
};
