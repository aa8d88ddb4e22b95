#pragma once

#include "core/models/prompt_trigger.h"

#include <QDateTime>
#include <QVariant>

#include <optional>
#include <vector>

// One meeting application seen by the host's activity monitor.
struct MeetingActivityObservation {
    DetectedMeetingApp app = DetectedMeetingApp::zoom;
    bool inputActive = false;  // capturing the microphone

    bool operator==(const MeetingActivityObservation &) const = default;
};

// What the host saw at one moment. In a complete snapshot an application that is missing is
// absent; in an incomplete one its state is undecided.
struct MeetingActivitySnapshot {
    std::vector<MeetingActivityObservation> observations;
    QDateTime observedAt;  // UTC
    bool isComplete = false;

    // Upper bound of observations read from one snapshot; the host never reports more processes.
    static constexpr int kMaxObservations = 256;

    // The "snapshot" call's arguments; none when they are malformed ("observedAt" not an integer,
    // "observations" not a list, "isComplete" neither absent nor a boolean). Entries that do not
    // name a known application with a process token and both activity flags are skipped.
    static std::optional<MeetingActivitySnapshot> fromChannelArguments(const QVariant &arguments);
};
