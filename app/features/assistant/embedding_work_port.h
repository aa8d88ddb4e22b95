#pragma once

// Local embedding work as the embedding service asks for it: one piece of work at a time under the
// local-AI admission, and the embedding model's release under the same admission.
#include "core/ai/llm_request_scope.h"
#include "runtime/clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace assistant {

class EmbeddingWorkAdmission {
public:
    virtual ~EmbeddingWorkAdmission() = default;
    // Runs `work` within `timeout`: a query (`query` true) waits its turn, bulk work runs only
    // while local AI is idle. True when the work's result was taken (it finished while the call
    // was current). Never fails: a refusal, an expiry or an error of the work gives false.
    virtual QCoro::Task<bool> run(EmbeddingWorkFn work, Clock::Duration timeout, bool query, EmbeddingWorkScope scope) = 0;
    // Unloads the embedding model through `unload` once admitted; starts again when local work was
    // cancelled meanwhile.
    virtual QCoro::Task<void> releaseModel(std::function<QCoro::Task<void>()> unload) = 0;
};

namespace detail {
template <typename T>
QCoro::Task<void> storeEmbeddingResult(std::function<QCoro::Task<T>(std::function<bool()>)> work, std::shared_ptr<std::optional<T>> slot,
                                       std::function<bool()> mayDispatch) {
    QCoro::Task<T> running = work(std::move(mayDispatch));
    T value = co_await std::move(running);
    slot->emplace(std::move(value));
}
}  // namespace detail

// One piece of embedding work with a result under `admission`; none when it was refused, expired
// or failed.
template <typename T>
QCoro::Task<std::optional<T>> runEmbeddingWork(EmbeddingWorkAdmission &admission,
                                               std::function<QCoro::Task<T>(std::function<bool()> mayDispatch)> work,
                                               Clock::Duration timeout, bool query, EmbeddingWorkScope scope) {
    auto slot = std::make_shared<std::optional<T>>();
    EmbeddingWorkFn erased = [work = std::move(work), slot](std::function<bool()> mayDispatch) {
        return detail::storeEmbeddingResult<T>(work, slot, std::move(mayDispatch));
    };
    QCoro::Task<bool> running = admission.run(std::move(erased), timeout, query, std::move(scope));
    const bool accepted = co_await std::move(running);
    if (!accepted) co_return std::nullopt;
    std::optional<T> copy = *slot;
    co_return copy;
}

}  // namespace assistant
