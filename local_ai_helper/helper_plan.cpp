/*
 * Works out how long a model context a generation needs and whether the memory granted covers it.
 * plan_context trims the requested reply to the room left after the prompt, then either keeps the
 * current context or picks a new length. That length is the kind of figure context_memory_need
 * takes, returning bytes, or nothing as a refusal. Neither keeps state, so the same numbers give
 * the same answer.
 */
#include "helper_plan.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace rozi::local_ai_helper {

ContextPlan plan_context(int64_t promptTokens, int64_t maxTokens, int64_t trainingLength, int64_t currentLength) {
    ContextPlan plan;
    const int64_t limit = trainingLength > 0 ? trainingLength : INT32_MAX;
    const int64_t roomAll = limit - promptTokens;
    if (roomAll <= kContextReserveTokens) {
        plan.tooLong = true;
        return plan;
    }
    const int64_t room = roomAll - kContextReserveTokens;
    // With little room left, a reply that would be cut is refused instead: roomAll 400 leaves room
    // 144, so maxTokens 200 is too long but 100 passes. From roomAll 512 up, the reply is
    // shortened.
    if (roomAll <= 511 && room < maxTokens) {
        plan.tooLong = true;
        return plan;
    }
    plan.effectiveMaxTokens = std::min(room, maxTokens);
    const int64_t needed = promptTokens + plan.effectiveMaxTokens + kContextReserveTokens;
    if (needed <= currentLength) {
        plan.keepContext = true;
        return plan;
    }
    // Rounds up to whole steps: prompt 1000, reply 500 and reserve 256 need 1756, giving 1792. The
    // limit then caps it, so a new length need not be a multiple of the step.
    const int64_t rounded = (needed + kContextStepTokens - 1) / kContextStepTokens * kContextStepTokens;
    plan.newLength = std::min(rounded, limit);
    if (plan.newLength < needed) {
        plan.tooLong = true;
        plan.newLength = 0;
    }
    return plan;
}

std::optional<uint64_t> context_memory_need(const ModelFacts &f, int64_t newLength, uint64_t kvBytes,
                                            uint64_t grantedBytes, uint64_t reservedBytes) {
    if (f.weightBytes == 0 || f.parameterCount == 0 || f.layers < 1 || f.embeddingWidth < 1 || f.heads < 1 ||
        f.headsKv < 1 || newLength < 1 || f.headsKv > f.heads || grantedBytes == 0)
        return std::nullopt;
    // Tested before the addition, since a wrapped sum would look like very little memory.
    if (grantedBytes > UINT64_MAX - reservedBytes) return std::nullopt;
    const uint64_t available = grantedBytes + reservedBytes;
    const double estimate = kvBytes != 0 ? static_cast<double>(kvBytes)
                                         : 4.0 * f.layers * f.embeddingWidth *
                                               (static_cast<double>(f.headsKv) / f.heads) *
                                               static_cast<double>(newLength);
    // The 5% share overtakes the 256 MiB floor once the weights exceed 5 GiB.
    const double headroom =
        std::max(std::ceil(0.05 * static_cast<double>(f.weightBytes)), static_cast<double>(kMinimumHeadroomBytes));
    const double need = std::ceil(1.25 * estimate) + headroom;
    // 2^64 as a double; values at or above it do not fit.
    if (!(need > 0.0) || need >= 18446744073709551616.0) return std::nullopt;
    const auto needBytes = static_cast<uint64_t>(need);
    if (available < needBytes) return std::nullopt;
    return needBytes;
}

}  // namespace rozi::local_ai_helper
