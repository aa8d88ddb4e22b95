#pragma once

#include <QString>

#include <optional>

// The session whose photos and files a chat about the current session uses. Ids that are empty
// count as none. In order: a local session that is active gives its current cloud id (none while
// it has none yet), and so does a paused one that has a cloud id; following another device's live
// session, or an account-wide active session while nothing is paused here, gives the followed id,
// else the active id; else, unless a local session is paused, the session that ended last.
std::optional<QString> chatAttachmentTargetSessionId(const std::optional<QString> &activeSessionId,
                                                     const std::optional<QString> &currentSessionId, bool isPaused, bool isActive,
                                                     bool isFollowing, const std::optional<QString> &lastSessionId,
                                                     const std::optional<QString> &followingSessionId);
