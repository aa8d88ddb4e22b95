#pragma once

#include <QString>

#include <vector>

// The message and request records.
#include "core/text/llm_message.h"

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
