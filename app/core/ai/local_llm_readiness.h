#pragma once

#include "core/ai/llm_exception.h"

#include <QString>

#include <optional>

// Why local AI cannot run now.
enum class LocalLlmReadinessReason { notDownloaded, disabled, platformUnsupported, customModelAccessLost };

struct LocalLlmReadiness {
    bool isReady = false;
    std::optional<LocalLlmReadinessReason> reason;  // none when ready
    std::optional<QString> customModelName;         // set for customModelAccessLost

    static LocalLlmReadiness ready() { return {true, std::nullopt, std::nullopt}; }
    static LocalLlmReadiness notReady(LocalLlmReadinessReason reason, std::optional<QString> name = std::nullopt) {
        return {false, reason, std::move(name)};
    }
    bool operator==(const LocalLlmReadiness &) const = default;
};

// The reason's name as logged ("notDownloaded", …).
QString localLlmReadinessReasonName(LocalLlmReadinessReason reason);
// The error code of a reason ("local_model_missing", …); none for none.
std::optional<QString> llmErrorCodeForReason(std::optional<LocalLlmReadinessReason> reason);

// Local AI is not ready: "Local AI not ready", never retryable, with the reason's code.
class LocalLlmNotReadyException : public LLMException {
public:
    explicit LocalLlmNotReadyException(LocalLlmReadiness readiness);
    const LocalLlmReadiness &readiness() const { return readiness_; }

private:
    LocalLlmReadiness readiness_;
};
