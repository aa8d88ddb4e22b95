/*
 * Ends a request whose caller has withdrawn it, lost interest or run out of time.
 */
#include "core/ai/llm_request_scope.h"

#include "core/ai/llm_exception.h"

ReferenceRequestScope::ReferenceRequestScope(LlmRequestScopeArgs args) : args_(std::move(args)) {
    if (args_.invalidated) {
        // Held weakly, so an event set after the scope is gone changes nothing.
        std::weak_ptr<bool> expired = expired_;
        args_.invalidated->onSet([expired] {
            if (auto e = expired.lock()) *e = true;
        });
    }
}

void ReferenceRequestScope::check() const {
    // An absent callback sets no limit. A budget of 1 ms still passes.
    const bool lapsed = *expired_ || (args_.isCurrent && !args_.isCurrent()) ||
                        (args_.remainingBudget && args_.remainingBudget() < std::chrono::milliseconds(1));
    if (lapsed) throw LLMException(QStringLiteral("Reference request expired"), false, QStringLiteral("reference_request_expired"));
}

QCoro::Task<void> ReferenceRequestScope::afterAwait() const {
    if (args_.invalidated) co_await Clock::instance().sleep(std::chrono::milliseconds(0));
    check();
}
