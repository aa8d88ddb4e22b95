#pragma once

// The AI processing panel's sources as a test scripts them: an unset operation answers as an App
// without that neighbour would (no controller, no local model controller, no embedding support,
// private cloud compute "unsupported", no live suggestions).
#include "features/assistant/ai_processing_settings_model.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct AiProcessingScript {
    std::function<AiProcessingController *()> controller;
    std::function<bool()> localControllerRegistered;
    bool onDeviceEmbeddingSupported = false;
    std::function<QCoro::Task<QString>()> pccAvailability;
    std::shared_ptr<LiveSuggestionSwitch> liveSuggestions;

    operator std::shared_ptr<AiProcessingSettingsModel::Sources>() const;
};

class ScriptedAiProcessingSources final : public AiProcessingSettingsModel::Sources {
public:
    explicit ScriptedAiProcessingSources(AiProcessingScript script) : s_(std::move(script)) {}
    AiProcessingController *controller() override { return s_.controller ? s_.controller() : nullptr; }
    bool localControllerRegistered() override { return s_.localControllerRegistered && s_.localControllerRegistered(); }
    bool onDeviceEmbeddingSupported() override { return s_.onDeviceEmbeddingSupported; }
    QCoro::Task<QString> pccAvailability() override {
        if (s_.pccAvailability) return s_.pccAvailability();
        return unsupported();
    }
    std::shared_ptr<LiveSuggestionSwitch> liveSuggestions() override { return s_.liveSuggestions; }

private:
    static QCoro::Task<QString> unsupported() { co_return QStringLiteral("unsupported"); }
    AiProcessingScript s_;
};

inline AiProcessingScript::operator std::shared_ptr<AiProcessingSettingsModel::Sources>() const {
    return std::make_shared<ScriptedAiProcessingSources>(*this);
}

}  // namespace rozi::test
