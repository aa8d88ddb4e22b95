#pragma once

// The local model panel's sources as a test scripts them: an unset operation answers as an App
// without that neighbour would (no controller, no memory reading, no toast).
#include "features/local_ai/local_llm_settings_model.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct LocalLlmSettingsScript {
    std::function<LocalLlmController *()> controller;
    std::function<std::optional<LiveMemory>()> liveMemory;
    std::function<void(const QString &message)> errorToast;

    operator std::shared_ptr<LocalLlmSettingsModel::Sources>() const;
};

class ScriptedLocalLlmSettingsSources final : public LocalLlmSettingsModel::Sources {
public:
    explicit ScriptedLocalLlmSettingsSources(LocalLlmSettingsScript script) : s_(std::move(script)) {}
    LocalLlmController *controller() override { return s_.controller ? s_.controller() : nullptr; }
    std::optional<LiveMemory> liveMemory() override { return s_.liveMemory ? s_.liveMemory() : std::nullopt; }
    void errorToast(const QString &message) override {
        if (s_.errorToast) s_.errorToast(message);
    }

private:
    LocalLlmSettingsScript s_;
};

inline LocalLlmSettingsScript::operator std::shared_ptr<LocalLlmSettingsModel::Sources>() const {
    return std::make_shared<ScriptedLocalLlmSettingsSources>(*this);
}

}  // namespace rozi::test
