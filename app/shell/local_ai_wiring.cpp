#include "shell/local_ai_wiring.h"

#include <QSysInfo>

#include "core/config/app_state_controller.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "features/import/import_run_coordinator.h"
#include "features/assistant/llm_service.h"
#include "core/config/platform_init.h"

LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment() {
    LocalAiDeviceTestService::Environment e;
    e.platformSupported = [] { return PlatformInit::isOnDeviceEmbeddingSupported(); };
    e.foreground = [] {
        auto *state = registry().find<AppStateController>();
        return !state || state->isForeground();
    };
    e.localAiReady = [] {
        auto *controller = registry().find<LocalLlmController>();
        return controller && controller->isEnabled() && controller->isModelReady();
    };
    e.sessionOwnsEngines = [] {
        auto *session = registry().find<SessionController>();
        return session && session->ownsCaptureEngines();
    };
    e.sessionResumingOrStopping = [] {
        auto *session = registry().find<SessionController>();
        return session && (session->isResuming() || session->isStopping());
    };
    e.importRunning = [] {
        auto *imports = registry().find<ImportRunCoordinator>();
        return imports && imports->isExecuting();
    };
    e.finalizeJobs = [] {
        auto *session = registry().find<SessionController>();
        return session ? session->runningFinalizeJobs() : 0;
    };
    e.selectedModel = []() -> std::optional<QString> {
        auto *controller = registry().find<LocalLlmController>();
        if (!controller) return std::nullopt;
        return controller->selectedModel();
    };
    e.osVersion = [] { return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')'; };
    e.nativeRunning = [] { return LLMService::isDeviceSelfTestRunning(); };
    e.runNative = [](LocalAiDeviceTestPrepare prepare, int maxTokens, LocalAiProgressCallback onProgress) {
        return LLMService::runDeviceSelfTest(std::move(prepare), maxTokens, std::move(onProgress));
    };
    e.cancelNative = [] { return LLMService::cancelDeviceSelfTest(); };
    return e;
}
