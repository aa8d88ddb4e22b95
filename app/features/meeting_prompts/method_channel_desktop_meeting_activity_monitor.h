#pragma once

// startup placeholder: the meeting-app activity monitor, standing in until its own subsystem is built. Start-up
// only creates it and hands it to the application meeting prompter.
class MethodChannelDesktopMeetingActivityMonitor {
public:
    MethodChannelDesktopMeetingActivityMonitor() = default;
};
