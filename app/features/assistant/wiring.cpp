// Where the AI processing panel, which the screens create, finds the App's services, as start-up
// names them: the processing choice and private cloud compute, whether it made the local model
// controller, and the live suggestions' switch.
#include "features/assistant/ai_processing_settings_model.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/apple_pcc_service.h"

#include "core/config/platform_init.h"

#include <QPointer>

namespace {

std::shared_ptr<LiveSuggestionSwitch> &appLiveSuggestions() {
    static std::shared_ptr<LiveSuggestionSwitch> suggestions;
    return suggestions;
}

struct AppChoice {
    QPointer<AiProcessingController> controller;
    QPointer<ApplePccService> pcc;
};

AppChoice &appChoice() {
    static AppChoice choice;
    return choice;
}

bool &appLocalControllerRegistered() {
    static bool registered = false;
    return registered;
}

}  // namespace

namespace {

class AppAiProcessingSources final : public AiProcessingSettingsModel::Sources {
public:
    AiProcessingController *controller() override { return appChoice().controller; }
    bool localControllerRegistered() override { return appLocalControllerRegistered(); }
    bool onDeviceEmbeddingSupported() override { return PlatformInit::isOnDeviceEmbeddingSupported(); }
    // Private cloud compute's answer (always "unsupported" on this machine); without the service,
    // the choice reads "unsupported" too.
    QCoro::Task<QString> pccAvailability() override {
        QPointer<ApplePccService> pcc = appChoice().pcc;
        if (!pcc) co_return QStringLiteral("unsupported");
        QCoro::Task<QString> asking = pcc->availability();
        co_return co_await std::move(asking);
    }
    std::shared_ptr<LiveSuggestionSwitch> liveSuggestions() override { return appLiveSuggestions(); }
};

}  // namespace

std::shared_ptr<AiProcessingSettingsModel::Sources> AiProcessingSettingsModel::appSources() {
    return std::make_shared<AppAiProcessingSources>();
}

void AiProcessingSettingsModel::setLiveSuggestions(std::shared_ptr<LiveSuggestionSwitch> suggestions) {
    appLiveSuggestions() = std::move(suggestions);
}

void AiProcessingSettingsModel::setLocalControllerRegistered(bool registered) { appLocalControllerRegistered() = registered; }

void AiProcessingSettingsModel::setAppChoice(AiProcessingController *controller, ApplePccService *pcc) {
    appChoice() = AppChoice{controller, pcc};
}
