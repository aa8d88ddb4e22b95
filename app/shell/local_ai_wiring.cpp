#include "shell/local_ai_wiring.h"

#include <QPointer>
#include <QSysInfo>

#include "core/config/app_state_controller.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "features/import/import_run_coordinator.h"
#include "core/config/platform_init.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/local_ai/local_llm_selector.h"
#include "core/downloads/model_download_manager.h"

namespace {

// The live session, registered after the self-test is made; none before or after it.
SessionController *liveSession() { return registry().find<SessionController>(); }

}  // namespace

LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment(AppStateController *appState, LocalLlmController *controller) {
    LocalAiDeviceTestService::Environment e;
    e.platformSupported = [] { return PlatformInit::isOnDeviceEmbeddingSupported(); };
    e.foreground = [state = QPointer<AppStateController>(appState)] { return !state || state->isForeground(); };
    e.localAiReady = [local = QPointer<LocalLlmController>(controller)] {
        return local && local->isEnabled() && local->isModelReady();
    };
    e.sessionOwnsEngines = [] {
        auto *session = liveSession();
        return session && session->ownsCaptureEngines();
    };
    e.sessionResumingOrStopping = [] {
        auto *session = liveSession();
        return session && (session->isResuming() || session->isStopping());
    };
    // The import runner is registered after the self-test too.
    e.importRunning = [] {
        auto *imports = registry().find<ImportRunCoordinator>();
        return imports && imports->isExecuting();
    };
    e.finalizeJobs = [] {
        auto *session = liveSession();
        return session ? session->runningFinalizeJobs() : 0;
    };
    e.selectedModel = [local = QPointer<LocalLlmController>(controller)]() -> std::optional<QString> {
        if (!local) return std::nullopt;
        return local->selectedModel();
    };
    e.osVersion = [] { return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')'; };
    e.nativeRunning = [] { return LocalLlmDispatch::instance().isDeviceSelfTestRunning(); };
    e.runNative = [](LocalAiDeviceTestPrepare prepare, int maxTokens, LocalAiProgressCallback onProgress) {
        return LocalLlmDispatch::instance().runDeviceSelfTest(std::move(prepare), maxTokens, std::move(onProgress));
    };
    e.cancelNative = [] { return LocalLlmDispatch::instance().cancelDeviceSelfTest(); };
    return e;
}

namespace {

// The controller's services in the running App: the gateway's process-wide local route, and the
// registered AI processing choice and local AI services, looked up when asked.
class AppLocalLlmControllerServices final : public LocalLlmControllerServices {
public:
    void setModelSource(LocalModelSource *source) override { LocalLlmDispatch::instance().setModelSource(source); }
    void clearModelSource(LocalModelSource *source) override { LocalLlmDispatch::instance().clearModelSource(source); }
    QCoro::Task<void> disposeLocalEngine() override { return LocalLlmDispatch::instance().disposeLocalEngine(); }
    bool isLocalAiSessionActive() const override { return LocalLlmDispatch::instance().isLocalAiSessionActive(); }
    bool isLocalGenerationBurstHeld() const override { return LocalLlmDispatch::instance().isLocalGenerationBurstHeld(); }
    bool isLocalNativeAdmissionHeld(const std::shared_ptr<LocalAiAdmissionLease> &lease) const override {
        return LocalLlmDispatch::instance().isLocalNativeAdmissionHeld(lease);
    }
    QCoro::Task<bool> runLocalRuntimeProbe(RuntimeProbe probe, std::shared_ptr<LocalAiAdmissionLease> heldLease) override {
        return LocalLlmDispatch::instance().runLocalRuntimeProbe(std::move(probe), std::move(heldLease));
    }
    void retainLocalNativeProbeUntil(SharedTask<QVariantMap> pending, const std::shared_ptr<LocalAiAdmissionLease> &lease) override {
        LocalLlmDispatch::instance().retainLocalNativeProbeUntil(std::move(pending), lease);
    }

    std::optional<bool> localProcessingChosen() const override {
        auto *ai = registry().find<AiProcessingController>();
        if (!ai) return std::nullopt;
        return ai->mode() == AiProcessingMode::Local;
    }
    QMetaObject::Connection followProcessingChoice(QObject *context, std::function<void()> changed) override {
        auto *ai = registry().find<AiProcessingController>();
        if (!ai) return {};
        return QObject::connect(ai, &AiProcessingController::changed, context, std::move(changed));
    }

    ModelDownloadManager *downloads() const override { return registry().find<ModelDownloadManager>(); }
    LocalLlmSelector *selector() const override { return registry().find<LocalLlmSelector>(); }
    LocalAiDeviceTestService *deviceTest() const override { return registry().find<LocalAiDeviceTestService>(); }
};

}  // namespace

LocalLlmControllerServices &appLocalLlmControllerServices() {
    static AppLocalLlmControllerServices services;
    return services;
}
