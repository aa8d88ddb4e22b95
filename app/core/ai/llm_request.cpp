/*
 * Adds up the message lengths of a prompt and throws when the sum passes the limit.
 */
#include "core/ai/llm_request.h"

#include "core/ai/llm_exception.h"

qint64 LlmPromptSizeGuard::promptCharsForMessages(const std::vector<Message> &messages) {
    qint64 total = 0;
    for (const Message &m : messages) total += m.content.size();
    return total;
}

void LlmPromptSizeGuard::ensureMessagesWithinLimit(const std::vector<Message> &messages) {
    // The limit itself is allowed: 1,000,000 units pass and 1,000,001 throw.
    if (promptCharsForMessages(messages) > kMaxPromptChars)
        throw LLMException(QStringLiteral("This request is too large to process."), false, QStringLiteral("prompt_too_large"));
}
