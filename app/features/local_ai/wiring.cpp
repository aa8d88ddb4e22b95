// Where the local AI settings panels, which the screens create, find the App's services: the
// registered model controller and device self-test.
#include "features/local_ai/local_ai_device_test_model.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/local_ai/local_llm_settings_model.h"
#include "features/local_ai/system_hardware_service.h"

#include "core/config/platform_init.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

LocalAiDeviceTestModel::Environment LocalAiDeviceTestModel::Environment::defaults() {
    Environment e;
    e.service = [] { return registry().find<LocalAiDeviceTestService>(); };
    e.controller = [] { return registry().find<LocalLlmController>(); };
    e.platformSupported = [] { return PlatformInit::isOnDeviceEmbeddingSupported(); };
    e.localeName = [] {
        auto *manager = LocalizationManager::current();
        return manager ? manager->localeName() : QStringLiteral("en");
    };
    return e;
}

LocalLlmSettingsModel::Environment LocalLlmSettingsModel::Environment::defaults() {
    Environment e;
    e.controller = [] { return registry().find<LocalLlmController>(); };
    e.liveMemory = []() -> std::optional<LiveMemory> {
        static SystemHardwareService hardware;
        return hardware.getLiveMemory();
    };
    e.errorToast = [](const QString &message) { ToastService::showError(message); };
    return e;
}
