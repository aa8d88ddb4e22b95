#pragma once

// Chooses the transcript text the session details show: live here, paused here, followed from
// another device, or stored.
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

struct SessionTranscriptRequest {
    bool isRecordingHere = false;
    bool isPausedHere = false;
    QString liveTranscript;
    std::optional<nlohmann::ordered_json> currentSession;
    std::optional<nlohmann::ordered_json> lastCompletedSession;
    std::optional<nlohmann::ordered_json> followedSession;
    std::optional<QString> activeSessionId;
    bool isFollowingRemote = false;
    std::optional<nlohmann::ordered_json> session;  // nullopt for an empty map
    bool isActive = false;
};

class SessionTranscriptService {
public:
    static QString resolveTranscript(const SessionTranscriptRequest &request);
    // normalizeTranscriptWithTemp(transcript, tempTranscript) of the document; "" for none.
    static QString resolveRemoteSessionTranscript(const std::optional<nlohmann::ordered_json> &document);
};
