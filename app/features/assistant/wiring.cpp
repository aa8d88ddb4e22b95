// Where the AI processing panel, which the screens create, finds the App's services: the registered
// processing choice and private cloud compute, and what start-up installs: whether it registered
// the local model controller, and the live suggestions' switch.
#include "features/assistant/ai_processing_settings_model.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/apple_pcc_service.h"

#include "core/config/platform_init.h"
#include "runtime/service_registry.h"

namespace {

std::shared_ptr<LiveSuggestionSwitch> &appLiveSuggestions() {
    static std::shared_ptr<LiveSuggestionSwitch> suggestions;
    return suggestions;
}

bool &appLocalControllerRegistered() {
    static bool registered = false;
    return registered;
}

}  // namespace

AiProcessingSettingsModel::Environment AiProcessingSettingsModel::Environment::defaults() {
    Environment e;
    e.controller = [] { return registry().find<AiProcessingController>(); };
    e.localControllerRegistered = [] { return appLocalControllerRegistered(); };
    e.onDeviceEmbeddingSupported = PlatformInit::isOnDeviceEmbeddingSupported();
    // Private cloud compute's answer (always "unsupported" on this machine); without the service,
    // the choice reads "unsupported" too.
    e.pccAvailability = []() -> QCoro::Task<QString> {
        auto *pcc = registry().find<ApplePccService>();
        if (!pcc) co_return QStringLiteral("unsupported");
        QCoro::Task<QString> asking = pcc->availability();
        co_return co_await std::move(asking);
    };
    e.liveSuggestions = appLiveSuggestions();
    return e;
}

void AiProcessingSettingsModel::setLiveSuggestions(std::shared_ptr<LiveSuggestionSwitch> suggestions) {
    appLiveSuggestions() = std::move(suggestions);
}

void AiProcessingSettingsModel::setLocalControllerRegistered(bool registered) { appLocalControllerRegistered() = registered; }
