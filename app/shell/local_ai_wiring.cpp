/*
 * Adapts the running App to the interfaces through which the local AI's self-test and model
 * controller see it. Native work is forwarded to the process-wide LocalLlmDispatch, while facts
 * about the App come from the services held in localAiNamed(). That record is read again at each
 * call, so the adapters can be made before those services exist and pick them up once they are
 * named. Its guarded pointers turn null when a service is destroyed, and each adapter then answers
 * with a neutral value.
 */
#include "shell/local_ai_wiring.h"

#include <QPointer>
#include <QSysInfo>

#include "core/config/app_state_controller.h"
#include "features/local_ai/app_local_ai.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/live_session/session_controller.h"
#include "features/import/import_run_coordinator.h"
#include "core/config/package_info.h"
#include "core/config/platform_init.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/local_ai/local_llm_selector.h"
#include "core/downloads/model_download_manager.h"

namespace {

// The live session, made after the self-test; none before or after it.
SessionController *liveSession() { return localAiNamed().session; }

}  // namespace

namespace {

// This machine and this build: the platform's gate, the App's foreground state and the build's
// own version.
class AppDeviceTestMachine final : public LocalAiDeviceTestService::Machine {
public:
    explicit AppDeviceTestMachine(AppStateController *appState) : state_(appState) {}
    bool platformSupported() const override { return PlatformInit::isOnDeviceEmbeddingSupported(); }
    // With no app state object the App counts as being in the foreground, so its absence alone
    // does not hold back the self-test.
    bool foreground() const override { return !state_ || state_->isForeground(); }
    QCoro::Task<PackageInfo> packageInfo() override { return readPackageInfo(); }
    // The kernel version goes in brackets after the product name, in the form "Name 1.0 (6.8.0)".
    QString osVersion() const override { return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')'; }

private:
    QPointer<AppStateController> state_;
};

// The App's other work: the local model controller given at start-up; the live session and the
// import runner, made after the self-test, as start-up named them.
class AppDeviceTestActivity final : public LocalAiDeviceTestService::Activity {
public:
    explicit AppDeviceTestActivity(LocalLlmController *controller) : local_(controller) {}
    // The controller must exist, be enabled and have its model ready; a model that is ready while
    // the controller is disabled still gives false.
    bool localAiReady() const override { return local_ && local_->isEnabled() && local_->isModelReady(); }
    bool sessionOwnsEngines() const override {
        auto *session = liveSession();
        // No live session reads as engines that are free, which is the normal case while start-up
        // has not named one yet.
        return session && session->ownsCaptureEngines();
    }
    bool sessionResumingOrStopping() const override {
        auto *session = liveSession();
        // Covers the two transitions, which a caller cannot infer from engine ownership alone.
        return session && (session->isResuming() || session->isStopping());
    }
    bool importRunning() const override {
        const ImportRunCoordinator *imports = localAiNamed().imports;
        // A runner that exists but is not executing does not count as other work.
        return imports && imports->isExecuting();
    }
    int finalizeJobs() const override {
        auto *session = liveSession();
        // Zero stands both for a session without running jobs and for no session at all.
        return session ? session->runningFinalizeJobs() : 0;
    }
    std::optional<QString> selectedModel() const override {
        // Nothing is returned once the controller is gone; otherwise the answer is whatever the
        // controller holds as its selection.
        if (!local_) return std::nullopt;
        return local_->selectedModel();
    }

private:
    QPointer<LocalLlmController> local_;
};

// The gateway's native self-test run.
class AppDeviceTestRunner final : public LocalAiDeviceTestService::Runner {
public:
    bool nativeRunning() const override { return LocalLlmDispatch::instance().isDeviceSelfTestRunning(); }
    QCoro::Task<LocalAiDeviceTestExecution> runNative(LocalAiDeviceTestPrepare prepare, int maxTokens, LocalAiProgressCallback onProgress) override {
        // The prepare step and the progress callback are moved into the run, so this adapter keeps
        // neither of them.
        return LocalLlmDispatch::instance().runDeviceSelfTest(std::move(prepare), maxTokens, std::move(onProgress));
    }
    QCoro::Task<void> cancelNative() override { return LocalLlmDispatch::instance().cancelDeviceSelfTest(); }
};

}  // namespace

// Only the app state and the model controller are fixed here, as guarded pointers that may be
// null. The session and the import runner are looked up when the test asks, so this can run before
// they are made.
LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment(AppStateController *appState, LocalLlmController *controller) {
    LocalAiDeviceTestService::Environment e;
    e.machine = std::make_shared<AppDeviceTestMachine>(appState);
    e.activity = std::make_shared<AppDeviceTestActivity>(controller);
    e.runner = std::make_shared<AppDeviceTestRunner>();
    return e;
}

namespace {

// The controller's services in the running App: the gateway's process-wide local route, and the
// AI processing choice and local AI services start-up named.
class AppLocalLlmControllerServices final : public LocalLlmControllerServices {
public:
    void setModelSource(LocalModelSource *source) override { LocalLlmDispatch::instance().setModelSource(source); }
    void clearModelSource(LocalModelSource *source) override { LocalLlmDispatch::instance().clearModelSource(source); }
    QCoro::Task<void> disposeLocalEngine() override { return LocalLlmDispatch::instance().disposeLocalEngine(); }
    bool isLocalAiSessionActive() const override { return LocalLlmDispatch::instance().isLocalAiSessionActive(); }
    bool isLocalGenerationBurstHeld() const override { return LocalLlmDispatch::instance().isLocalGenerationBurstHeld(); }
    // The lease is only looked at here, whereas runLocalRuntimeProbe below takes its own share of
    // it for the length of the probe.
    bool isLocalNativeAdmissionHeld(const std::shared_ptr<LocalAiAdmissionLease> &lease) const override {
        return LocalLlmDispatch::instance().isLocalNativeAdmissionHeld(lease);
    }
    QCoro::Task<bool> runLocalRuntimeProbe(RuntimeProbe probe, std::shared_ptr<LocalAiAdmissionLease> heldLease) override {
        return LocalLlmDispatch::instance().runLocalRuntimeProbe(std::move(probe), std::move(heldLease));
    }
    void retainLocalNativeProbeUntil(SharedTask<QVariantMap> pending, const std::shared_ptr<LocalAiAdmissionLease> &lease) override {
        // The pending result is handed over to the dispatch, while the caller keeps its share of
        // the lease.
        LocalLlmDispatch::instance().retainLocalNativeProbeUntil(std::move(pending), lease);
    }

    std::optional<bool> localProcessingChosen() const override {
        const AiProcessingController *ai = localAiNamed().processing;
        // No value means that the choice cannot be known yet, which differs from false, where a
        // controller exists and its mode is not Local.
        if (!ai) return std::nullopt;
        return ai->mode() == AiProcessingMode::Local;
    }
    QMetaObject::Connection followProcessingChoice(QObject *context, std::function<void()> changed) override {
        AiProcessingController *ai = localAiNamed().processing;
        // The connection is made only to a controller already named at this moment. An earlier
        // call gets an empty connection, and naming a controller later does not connect it, so a
        // caller that wants the signal has to ask again.
        if (!ai) return {};
        return QObject::connect(ai, &AiProcessingController::changed, context, std::move(changed));
    }

    // These pointers are borrowed and can become null between two calls, so they should be fetched
    // for each use rather than stored.
    ModelDownloadManager *downloads() const override { return localAiNamed().downloads; }
    LocalLlmSelector *selector() const override { return localAiNamed().selector; }
    LocalAiDeviceTestService *deviceTest() const override { return local_ai::appLocalAi().deviceTest; }
};

}  // namespace

LocalAiNamed &localAiNamed() {
    // Made at first use and returned by reference, so what start-up assigns to a field is what the
    // adapters read next.
    static LocalAiNamed named;
    return named;
}

LocalLlmControllerServices &appLocalLlmControllerServices() {
    // The object has no fields of its own, so one instance serves the whole process and it does
    // not matter whether it is made before or after the naming.
    static AppLocalLlmControllerServices services;
    return services;
}
