#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "features/meeting_prompts/method_channel_desktop_meeting_activity_monitor.h"
#include "core/models/prompt_trigger.h"
#include "runtime/user_data_resettable.h"

#include <functional>
#include <memory>

// startup placeholder: the meeting-app activity prompts, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and keeps the ignore rule and the monitor start-up hands it.
class ApplicationMeetingPrompter : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    ApplicationMeetingPrompter(std::function<bool(DetectedMeetingApp)> isAppIgnored,
                               std::unique_ptr<MethodChannelDesktopMeetingActivityMonitor> monitor,
                               QObject *parent = nullptr)
        : QObject(parent), isAppIgnored_(std::move(isAppIgnored)), monitor_(std::move(monitor)) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    QCoro::Task<void> dispose() { co_return; }

    // Whether prompts for `app` are turned off.
    bool isAppIgnored(DetectedMeetingApp app) const { return isAppIgnored_ && isAppIgnored_(app); }
    MethodChannelDesktopMeetingActivityMonitor *monitor() const { return monitor_.get(); }

private:
    std::function<bool(DetectedMeetingApp)> isAppIgnored_;
    std::unique_ptr<MethodChannelDesktopMeetingActivityMonitor> monitor_;
};
