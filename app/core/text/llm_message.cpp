/*
 * Serialises a chat request into an insertion-ordered JSON object with one nested object for each
 * message, converting text to UTF-8.
 */
#include "core/text/llm_message.h"

nlohmann::ordered_json Message::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["role"] = role.toStdString();
    out["content"] = content.toStdString();
    return out;
}

nlohmann::ordered_json Request::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["max_tokens"] = maxTokens;
    out["stream"] = stream;
    // Starting from an explicit array keeps an empty message list as [] instead of null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Message &m : messages) list.push_back(m.toJson());
    out["messages"] = std::move(list);
    if (promptCacheKey) out["prompt_cache_key"] = promptCacheKey->toStdString();
    return out;
}
