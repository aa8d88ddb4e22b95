/*
 * Answers whether local AI may run on this machine by asking the native runtime, and keeps the
 * answer for later callers. ensureProbed hands services_ a function that leads to probeOf, which
 * decides whether a stored or running answer will do, and on to runOf, which makes the native call
 * and turns its map into flags. apply stores those flags and passes them to outcome_. The steps
 * behind that function are static coroutines holding a QPointer, because the object may be
 * destroyed during a wait, so self is tested again before it is used after one.
 */
#include "features/local_ai/local_llm_runtime_probe.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "runtime/variant_checks.h"

#include <stdexcept>

namespace {

// A whole number counts only when it is exactly 1: 2 reads as false here, though a bare integer
// answer of 2 means a GPU in parseGpuProbeResult.
bool isOneOrTrue(const QVariant &v) {
    if (ChannelValues::isFlag(v)) return v.toBool();
    return ChannelValues::isWholeNumber(v) && v.toLongLong() == 1;
}

struct ParsedProbe {
    bool hasGpu = false;
    bool runtime = false;
    bool unsupported = false;
};

// The probe's answer: a map of the three flags, an integer (a GPU when not 0), else nothing.
ParsedProbe parseGpuProbeResult(const QVariant &result) {
    if (ChannelValues::isMap(result)) {
        const QVariantMap m = result.toMap();
        const QVariant runtime = m.value(QStringLiteral("nativeRuntimeAvailable"));
        // A missing key counts as an available runtime, but a key that is present must hold true
        // or 1. {"hasGpu": 1} alone gives GPU yes, runtime yes, unsupported no.
        const bool runtimeOk = ChannelValues::isAbsent(runtime) || isOneOrTrue(runtime);
        return {isOneOrTrue(m.value(QStringLiteral("hasGpu"))), runtimeOk, isOneOrTrue(m.value(QStringLiteral("unsupported")))};
    }
    if (ChannelValues::isWholeNumber(result)) return {result.toLongLong() != 0, true, false};
    return {};
}

}  // namespace

LocalRuntimeProbe::LocalRuntimeProbe(LocalLlmControllerServices &services, std::shared_ptr<LocalLlmRuntime> runtime,
                                     LocalRuntimeProbeOutcome &outcome)
    : services_(services), runtime_(std::move(runtime)), outcome_(outcome) {
    // The parameter has already been moved from, so the check has to read the member.
    if (!runtime_) throw std::invalid_argument("LocalRuntimeProbe needs its runtime");
}

LocalLlmControllerServices::RuntimeProbe LocalRuntimeProbe::probeFunction() {
    QPointer<LocalRuntimeProbe> self(this);
    return [self](std::shared_ptr<LocalAiAdmissionLease> lease) { return probeOf(self, std::move(lease)); };
}

QCoro::Task<bool> LocalRuntimeProbe::ensureProbed(std::shared_ptr<LocalAiAdmissionLease> heldLease) {
    LocalLlmControllerServices &dispatch = services_;
    // Inside an admitted operation: probe under its lease (a shared probe would wait for that very lease).
    if (dispatch.isLocalNativeAdmissionHeld(heldLease)) {
        QCoro::Task<bool> direct = dispatch.runLocalRuntimeProbe(probeFunction(), heldLease);
        const bool eligible = co_await std::move(direct);
        co_return eligible;
    }
    if (!pendingProbe_.isValid() || pendingProbe_.isReady()) pendingProbe_ = SharedTask<bool>(dispatch.runLocalRuntimeProbe(probeFunction(), {}));
    // Wait on a copy: another caller may replace pendingProbe_ meanwhile, and no member is touched
    // after the wait.
    SharedTask<bool> pending = pendingProbe_;
    const bool eligible = co_await pending.get();
    co_return eligible;
}

QCoro::Task<bool> LocalRuntimeProbe::probeOf(QPointer<LocalRuntimeProbe> self, std::shared_ptr<LocalAiAdmissionLease> lease) {
    if (!self) co_return false;
    // Both sticky flags answer without a native call, yet still go through apply so that outcome_
    // hears the negative result.
    if (self->runtimeUnsupported_) co_return self->apply(false, false);
    if (self->probeTimedOut_) co_return self->apply(false, false);
    // A restarted or replaced helper is probed again, and so is one whose last probe did not complete.
    if (self->probeResult_.isReady() && (!self->probeIdentity_ || self->probeIdentity_ != self->runtime_->probeIdentity()))
        self->probeResult_ = {};
    if (self->probeResult_.isValid()) {
        SharedTask<bool> running = self->probeResult_;
        try {
            co_await running.get();
        } catch (...) {
        }
        if (!self) co_return false;
        // A joining caller reads the flags the finished probe stored, with unset ones as false. It
        // doesn't call applyProbe again, and a failure of the shared task was swallowed above.
        co_return self->outcome_.isEligible(self->runtimeAvailable_.value_or(false), self->hasGpu_.value_or(false));
    }
    self->probeResult_ = SharedTask<bool>(runOf(self, std::move(lease)));
    SharedTask<bool> running = self->probeResult_;
    const bool eligible = co_await running.get();
    co_return eligible;
}

QCoro::Task<bool> LocalRuntimeProbe::runOf(QPointer<LocalRuntimeProbe> self, std::shared_ptr<LocalAiAdmissionLease> lease) {
    if (!self) co_return false;
    ParsedProbe parsed;
    bool completed = false;
    try {
        SharedTask<QVariantMap> native(self->runtime_->runtimeProbe());
        // The admission stays busy until the native call returns, even when this wait gives up first.
        self->services_.retainLocalNativeProbeUntil(native, lease);
        const QVariantMap answer = co_await native.get(kLimit);
        parsed = parseGpuProbeResult(answer);
        // Unsupported overrides whatever else the map claimed, so a reported GPU is dropped too.
        if (parsed.unsupported) {
            if (self) self->runtimeUnsupported_ = true;
            parsed = {false, false, true};
        }
        completed = true;
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[LocalLlmController] rozi_llama_has_gpu timed out after 75s"));
        if (self) self->probeTimedOut_ = true;
        parsed = {};
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalLlmController] Local AI compatibility probe failed (type=%1)").arg(LogError::typeNameOf(e)));
        parsed = {};
    }
    if (!self) co_return false;
    if (completed) {
        // The stored identity is what lets probeOf keep this answer; once the runtime reports
        // another one, the answer is discarded.
        self->probeIdentity_ = self->runtime_->probeIdentity();
    } else {
        // Not completed: the next call probes again (after a time-out the sticky flag answers).
        self->probeResult_ = {};
        self->probeIdentity_.reset();
    }
    co_return self->apply(parsed.hasGpu, parsed.runtime);
}

bool LocalRuntimeProbe::apply(bool hasGpu, bool runtime) {
    // Both members are set before applyProbe because the outcome may read them back from the
    // probe. The memory check runs only when a GPU and a runtime were both reported.
    runtimeAvailable_ = runtime;
    hasGpu_ = hasGpu && (!runtime || outcome_.acceleratorHoldsAModel());
    return outcome_.applyProbe(*hasGpu_, runtime);
}
