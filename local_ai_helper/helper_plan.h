// Context planning and the memory check of a generation: pure arithmetic, kept apart so it can
// be checked case by case.
#pragma once

#include <cstdint>
#include <optional>

namespace rozi::local_ai_helper {

inline constexpr int64_t kContextReserveTokens = 256;
inline constexpr int64_t kContextStepTokens = 256;
inline constexpr uint64_t kMinimumHeadroomBytes = 256ull * 1024 * 1024;

struct ContextPlan {
    bool tooLong = false;
    int64_t effectiveMaxTokens = 0;
    bool keepContext = false;  // the current context is large enough
    int64_t newLength = 0;     // when a context must be made
};

// promptTokens and maxTokens as requested; trainingLength 0 means unlimited; currentLength 0
// means no context yet.
ContextPlan plan_context(int64_t promptTokens, int64_t maxTokens, int64_t trainingLength, int64_t currentLength);

struct ModelFacts {
    uint64_t weightBytes = 0;
    uint64_t parameterCount = 0;
    int32_t layers = 0;
    int32_t embeddingWidth = 0;
    int32_t heads = 0;
    int32_t headsKv = 0;
};

// Bytes a context of newLength tokens needs (kvBytes 0 = unknown, estimated from the facts), or
// nothing when the facts are unusable or the granted memory (plus what the current context
// holds) does not cover it.
std::optional<uint64_t> context_memory_need(const ModelFacts &facts, int64_t newLength, uint64_t kvBytes,
                                            uint64_t grantedBytes, uint64_t reservedBytes);

}  // namespace rozi::local_ai_helper
