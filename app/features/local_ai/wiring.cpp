// Where the local AI settings panels, which the screens create, find the App's services: the model
// controller and device self-test start-up named.
#include "features/local_ai/app_local_ai.h"
#include "features/local_ai/local_ai_device_test_model.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/local_ai/local_llm_settings_model.h"
#include "features/local_ai/system_hardware_service.h"

#include "core/config/platform_init.h"
#include "l10n/localization_manager.h"
#include "ui/theme/toast_service.h"

namespace {

// Holds no pointers of its own: each call asks appLocalAi() again, so the panels get whatever
// services it names at that moment. Ownership does not pass to this class.
class AppDeviceTestSources final : public LocalAiDeviceTestModel::Sources {
public:
    LocalAiDeviceTestService *service() override { return local_ai::appLocalAi().deviceTest; }
    LocalLlmController *controller() override { return local_ai::appLocalAi().controller; }
    bool platformSupported() override { return PlatformInit::isOnDeviceEmbeddingSupported(); }
    QString localeName() override {
        // There may be no current manager; the locale is then English.
        auto *manager = LocalizationManager::current();
        return manager ? manager->localeName() : QStringLiteral("en");
    }
};

}  // namespace

// Each call makes a new object, which costs little because the class has no state.
std::shared_ptr<LocalAiDeviceTestModel::Sources> LocalAiDeviceTestModel::appSources() {
    return std::make_shared<AppDeviceTestSources>();
}

namespace {

class AppLocalLlmSettingsSources final : public LocalLlmSettingsModel::Sources {
public:
    LocalLlmController *controller() override { return local_ai::appLocalAi().controller; }
    std::optional<LiveMemory> liveMemory() override {
        // One service is shared by all instances and created on the first call, so the hardware is
        // detected once per process while free memory is still read on each call.
        static SystemHardwareService hardware;
        return hardware.getLiveMemory();
    }
    void errorToast(const QString &message) override { ToastService::showError(message); }
};

}  // namespace

std::shared_ptr<LocalLlmSettingsModel::Sources> LocalLlmSettingsModel::appSources() {
    return std::make_shared<AppLocalLlmSettingsSources>();
}
