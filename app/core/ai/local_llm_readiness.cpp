/*
 * Maps a readiness reason to a log name or an error code, and builds the exception that carries
 * both the code and the full readiness value.
 */
#include "core/ai/local_llm_readiness.h"

QString localLlmReadinessReasonName(LocalLlmReadinessReason reason) {
    switch (reason) {
    case LocalLlmReadinessReason::notDownloaded: return QStringLiteral("notDownloaded");
    case LocalLlmReadinessReason::disabled: return QStringLiteral("disabled");
    case LocalLlmReadinessReason::platformUnsupported: return QStringLiteral("platformUnsupported");
    case LocalLlmReadinessReason::customModelAccessLost: return QStringLiteral("customModelAccessLost");
    }
    // Reached only for a value outside the four enumerators, for instance one made by a cast.
    return QString();
}

std::optional<QString> llmErrorCodeForReason(std::optional<LocalLlmReadinessReason> reason) {
    if (!reason) return std::nullopt;
    switch (*reason) {
    case LocalLlmReadinessReason::notDownloaded: return QStringLiteral("local_model_missing");
    case LocalLlmReadinessReason::disabled: return QStringLiteral("local_model_disabled");
    case LocalLlmReadinessReason::platformUnsupported: return QStringLiteral("local_platform_unsupported");
    case LocalLlmReadinessReason::customModelAccessLost: return QStringLiteral("custom_model_access_lost");
    }
    return std::nullopt;
}

// The base class is initialised first and reads the reason from the parameter, so the move into
// readiness_ must come after it.
LocalLlmNotReadyException::LocalLlmNotReadyException(LocalLlmReadiness readiness)
    : LLMException(QStringLiteral("Local AI not ready"), false, llmErrorCodeForReason(readiness.reason)),
      readiness_(std::move(readiness)) {}
