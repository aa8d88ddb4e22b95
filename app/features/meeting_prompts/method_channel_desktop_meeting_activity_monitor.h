#pragma once

#include "features/meeting_prompts/meeting_activity_snapshot.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// Which meeting applications use the microphone, as the host's native monitor reports it.
class DesktopMeetingActivityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> dispose() = 0;

signals:
    // One validated snapshot of the host; nobody listening means it is lost.
    void snapshot(const MeetingActivitySnapshot &snapshot);
};

// The monitor over the host channel "rozi/meeting_activity": "start" and "stop" go to the host,
// which calls "snapshot" with what it sees.
class MethodChannelDesktopMeetingActivityMonitor final : public DesktopMeetingActivityMonitor {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/meeting_activity";

    explicit MethodChannelDesktopMeetingActivityMonitor(QString channel = QString::fromLatin1(kChannel),
                                                        QObject *parent = nullptr);
    ~MethodChannelDesktopMeetingActivityMonitor() override;

    // Asks the host to begin; tries three times a second apart while the host has no handler yet.
    // Fails (after its warning) when the host refuses or never answers the channel.
    QCoro::Task<void> start() override;
    // Never fails for channel problems.
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;

    bool isRunning() const { return running_; }

private:
    void installHandler();

    QString channel_;
    bool running_ = false;
    bool disposed_ = false;
    int startGeneration_ = 0;
};
