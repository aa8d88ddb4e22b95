#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// One chat turn of a language-model request.
struct Message {
    QString role;
    QString content;
    // {"role": role, "content": content}
    nlohmann::ordered_json toJson() const;
};

// One language-model request: the caller owns it, the gateway only reads it.
struct Request {
    int maxTokens = 0;
    bool stream = false;
    std::vector<Message> messages;
    std::optional<QString> promptCacheKey;
    // Request metadata for the cloud gateway; never part of the body.
    std::optional<nlohmann::ordered_json> metadata;

    // {"max_tokens", "stream", "messages", "prompt_cache_key" (only when a key is set, even empty)}
    nlohmann::ordered_json toJson() const;
};

// The one prompt-size limit callers apply before they send: message contents counted in UTF-16
// code units (roles and the cache key do not count).
class LlmPromptSizeGuard {
public:
    static constexpr qint64 kMaxPromptChars = 1'000'000;
    static qint64 promptCharsForMessages(const std::vector<Message> &messages);
    static qint64 promptChars(const Request &request) { return promptCharsForMessages(request.messages); }
    // Throws LLMException("This request is too large to process.", code "prompt_too_large").
    static void ensureMessagesWithinLimit(const std::vector<Message> &messages);
    static void ensureWithinLimit(const Request &request) { ensureMessagesWithinLimit(request.messages); }
};
