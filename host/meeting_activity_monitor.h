#pragma once

#include "audio_streams_layer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

// The host's side of "rozi/meeting_activity": while the App has asked it to "start", it watches the
// audio server's recording and playback streams and calls "snapshot" on the App at start and after
// every change. A server that goes away (or is not there yet) is connected to again, after a wait
// that grows to half a minute, so a restarted server is watched again. Main thread only; the audio
// server's thread only posts lists back. The watch comes from the audio streams' layer, opened on
// the first "start"; without it the server cannot be watched, as when there is none.
class MeetingActivityMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/meeting_activity";

    // A watch reporting to `reports`: null when none can begin (asked again at the next connection).
    using WatchOpener = std::function<std::unique_ptr<AudioStreamWatch>(AudioStreamReports *reports)>;

    explicit MeetingActivityMonitor(WatchOpener openWatch, QObject *parent = nullptr);
    ~MeetingActivityMonitor() override;

    // Installs the channel's handler ("start", "stop").
    void registerHandler();
    // Asked to watch (still so while it waits to connect again).
    bool isRunning() const { return running_; }

    void start();
    void stop();

    // Before the first start: a "start" while held is taken (isRunning()) but the watch, and the
    // layer it comes from, wait until release(). The program holds the monitor until the App's
    // first frame, so that the audio server's libraries do not load before it.
    void hold() { held_ = true; }
    void release();

private:
    class Reports;
    void connectWatcher();
    void endWatch();
    void lost(quint64 generation, bool wasReady);
    void retryLater();
    void deliver(std::vector<AudioStreamInfo> recording, std::vector<AudioStreamInfo> playback, bool complete);

    WatchOpener openWatch_;
    std::unique_ptr<Reports> reports_;
    std::unique_ptr<AudioStreamWatch> watcher_;
    bool running_ = false;
    bool held_ = false;
    quint64 generation_ = 0;  // a watcher's lost report or a planned retry of an earlier one is stale
    int retryDelayMs_ = 0;    // the next wait before connecting again
};
