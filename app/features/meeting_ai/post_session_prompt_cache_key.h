#pragma once

#include <QString>

#include <optional>

// The prompt-cache key the recap and the detailed-notes requests of one session share, so both hit
// the provider's prompt cache: the lowercase hex SHA-256 of "post-session-artifacts-v1|" + uid + "|"
// + the stable session id (the cloud id, else the local id's text). None while the remote switch
// `enablePromptCacheKey` is off, nobody is signed in, there is no session id, or the user's AI
// region is eu or cannot be resolved.
std::optional<QString> postSessionPromptCacheKey(const std::optional<QString> &cloudId, const std::optional<QString> &localId);
