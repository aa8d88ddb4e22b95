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
