#include "features/attachments/ports.h"

namespace {

std::optional<QString> present(const std::optional<QString> &id) {
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

}  // namespace

std::optional<QString> chatAttachmentTargetSessionId(const std::optional<QString> &activeSessionId,
                                                     const std::optional<QString> &currentSessionId, bool isPaused, bool isActive,
                                                     bool isFollowing, const std::optional<QString> &lastSessionId,
                                                     const std::optional<QString> &followingSessionId) {
    const std::optional<QString> active = present(activeSessionId);
    const std::optional<QString> current = present(currentSessionId);
    const std::optional<QString> followed = present(followingSessionId);
    if (isActive) return current;
    if (isPaused && current) return current;
    if (isFollowing || (active && !isPaused)) {
        if (followed) return followed;
        if (active) return active;
    }
    if (isPaused) return std::nullopt;
    return present(lastSessionId);
}
