#pragma once

#include "runtime/shared_task.h"
#include "core/downloads/gguf_metadata_reader.h"
#include "features/local_ai/local_llm_controller_services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

class LocalAiAdmissionLease;

// What the local model controller asks of the native runtime and of model files.
class LocalLlmRuntime {
public:
    using ProbeIdentity = std::optional<std::pair<const void *, int64_t>>;
    virtual ~LocalLlmRuntime() = default;
    // The native runtime probe: {"nativeRuntimeAvailable", "hasGpu", "unsupported"}.
    virtual QCoro::Task<QVariantMap> runtimeProbe() = 0;
    // The helper the last probe belongs to (the helper object and its epoch).
    virtual ProbeIdentity probeIdentity() = 0;
    // The GGUF metadata of a file.
    virtual QCoro::Task<std::optional<GgufMetadata>> readMetadata(QString path) = 0;
};

// What a probe's answer means for the choice of local AI.
class LocalRuntimeProbeOutcome {
public:
    virtual ~LocalRuntimeProbeOutcome() = default;
    // Whether a machine with this runtime and GPU may run local AI.
    virtual bool isEligible(bool runtime, bool hasGpu) const = 0;
    // Takes in a new answer (already readable from the probe); returns isEligible of it.
    virtual bool applyProbe(bool hasGpu, bool runtime) = 0;
    // Whether the accelerator the probe reported has the memory for at least one model it could
    // download; one that has none counts as no usable GPU.
    virtual bool acceleratorHoldsAModel() = 0;
};

// The probe of the native local runtime: one probe shared by its callers, run under the local
// admission, probed again for a restarted or replaced helper or after a probe that did not
// complete; an "unsupported" answer and a time-out stick.
class LocalRuntimeProbe : public QObject {
public:
    static constexpr std::chrono::seconds kLimit{75};

    LocalRuntimeProbe(LocalLlmControllerServices &services, std::shared_ptr<LocalLlmRuntime> runtime,
                      LocalRuntimeProbeOutcome &outcome);

    // Probes (or joins the probe that runs) and answers whether local AI may run here.
    QCoro::Task<bool> ensureProbed(std::shared_ptr<LocalAiAdmissionLease> heldLease);
    std::optional<bool> runtimeAvailable() const { return runtimeAvailable_; }
    std::optional<bool> hasGpu() const { return hasGpu_; }

private:
    LocalLlmControllerServices::RuntimeProbe probeFunction();
    static QCoro::Task<bool> probeOf(QPointer<LocalRuntimeProbe> self, std::shared_ptr<LocalAiAdmissionLease> lease);
    static QCoro::Task<bool> runOf(QPointer<LocalRuntimeProbe> self, std::shared_ptr<LocalAiAdmissionLease> lease);
    bool apply(bool hasGpu, bool runtime);

    LocalLlmControllerServices &services_;
    std::shared_ptr<LocalLlmRuntime> runtime_;
    LocalRuntimeProbeOutcome &outcome_;
    std::optional<bool> runtimeAvailable_;
    std::optional<bool> hasGpu_;
    SharedTask<bool> probeResult_;
    SharedTask<bool> pendingProbe_;
    LocalLlmRuntime::ProbeIdentity probeIdentity_;
    bool probeTimedOut_ = false;
    bool runtimeUnsupported_ = false;
};
