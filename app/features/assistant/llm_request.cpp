/*
 * Builds the JSON body of a model request and enforces the size limit on its message contents.
 */
#include "features/assistant/llm_request.h"

#include "features/local_ai/llm_exception.h"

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
    // The messages keep their order, and an empty list is still written as an empty array.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Message &m : messages) list.push_back(m.toJson());
    out["messages"] = std::move(list);
    if (promptCacheKey) out["prompt_cache_key"] = promptCacheKey->toStdString();
    return out;
}

qint64 LlmPromptSizeGuard::promptCharsForMessages(const std::vector<Message> &messages) {
    qint64 total = 0;
    for (const Message &m : messages) total += m.content.size();
    return total;
}

void LlmPromptSizeGuard::ensureMessagesWithinLimit(const std::vector<Message> &messages) {
    // The limit itself is allowed: 1,000,000 units pass and 1,000,001 throw. The exception is
    // marked as not retryable, since the same request would be too large again.
    if (promptCharsForMessages(messages) > kMaxPromptChars)
        throw LLMException(QStringLiteral("This request is too large to process."), false, QStringLiteral("prompt_too_large"));
}
