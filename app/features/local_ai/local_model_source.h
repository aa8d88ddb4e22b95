#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/ai/local_llm_readiness.h"

class LocalAiAdmissionLease;

// The user's local model choice as the gateway's local route needs it (the local model controller).
class LocalModelSource {
public:
    virtual ~LocalModelSource() = default;
    // The selected model's display name or user-added id; empty when none.
    virtual QString selectedModel() const = 0;
    // The validated file of the selection, when one is stored.
    virtual std::optional<QString> modelPath() const = 0;
    // Whether local AI may run on this machine. `heldLease` is the caller's active admission, when
    // it has one: the probe then runs under it instead of waiting for admission again.
    virtual QCoro::Task<bool> ensureRuntimeProbed(std::shared_ptr<LocalAiAdmissionLease> heldLease) = 0;
    // Whether local AI is on and the selected model is present, and why not.
    virtual QCoro::Task<LocalLlmReadiness> assertReady() = 0;
    // Completes when local AI is on and the selected model is present; else throws
    // LocalLlmNotReadyException.
    virtual QCoro::Task<void> requireReady() = 0;
};
