/*
 * Overrides three operations of the controller's DesktopRuntime with optional test functions,
 * leaving the rest of that class's behaviour in place, and lets the script convert directly to the
 * shared runtime pointer.
 */
#pragma once

// The local model controller's runtime as a test scripts it: an unset operation answers as the
// desktop's does.
#include "features/local_ai/local_llm_controller.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct LocalLlmRuntimeScript {
    std::function<QCoro::Task<QVariantMap>()> runtimeProbe;
    std::function<LocalLlmController::ProbeIdentity()> probeIdentity;
    std::function<QCoro::Task<std::optional<GgufMetadata>>(QString path)> readMetadata;

    // Defined below the class because std::make_shared needs ScriptedLocalLlmRuntime to be
    // complete. It copies the script, so later changes to the script do not reach a runtime
    // already made.
    operator std::shared_ptr<LocalLlmController::Runtime>() const;
};

class ScriptedLocalLlmRuntime final : public LocalLlmController::DesktopRuntime {
public:
    explicit ScriptedLocalLlmRuntime(LocalLlmRuntimeScript script) : s_(std::move(script)) {}
    // The qualified name bypasses virtual dispatch; a plain runtimeProbe() would call this
    // override again without end.
    QCoro::Task<QVariantMap> runtimeProbe() override { return s_.runtimeProbe ? s_.runtimeProbe() : DesktopRuntime::runtimeProbe(); }
    LocalLlmController::ProbeIdentity probeIdentity() override {
        return s_.probeIdentity ? s_.probeIdentity() : DesktopRuntime::probeIdentity();
    }
    QCoro::Task<std::optional<GgufMetadata>> readMetadata(QString path) override {
        return s_.readMetadata ? s_.readMetadata(std::move(path)) : DesktopRuntime::readMetadata(std::move(path));
    }

private:
    LocalLlmRuntimeScript s_;
};

inline LocalLlmRuntimeScript::operator std::shared_ptr<LocalLlmController::Runtime>() const {
    return std::make_shared<ScriptedLocalLlmRuntime>(*this);
}

}  // namespace rozi::test
