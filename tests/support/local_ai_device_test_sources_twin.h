#pragma once

// The device self-test card's sources as a test scripts them: an unset operation answers as an App
// without that neighbour would (no service, no controller, no on-device support, English).
#include "features/local_ai/local_ai_device_test_model.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct LocalAiDeviceTestScript {
    std::function<LocalAiDeviceTestService *()> service;
    std::function<LocalLlmController *()> controller;
    std::function<bool()> platformSupported;
    std::function<QString()> localeName;

    operator std::shared_ptr<LocalAiDeviceTestModel::Sources>() const;
};

class ScriptedLocalAiDeviceTestSources final : public LocalAiDeviceTestModel::Sources {
public:
    explicit ScriptedLocalAiDeviceTestSources(LocalAiDeviceTestScript script) : s_(std::move(script)) {}
    LocalAiDeviceTestService *service() override { return s_.service ? s_.service() : nullptr; }
    LocalLlmController *controller() override { return s_.controller ? s_.controller() : nullptr; }
    bool platformSupported() override { return s_.platformSupported && s_.platformSupported(); }
    QString localeName() override { return s_.localeName ? s_.localeName() : QStringLiteral("en"); }

private:
    LocalAiDeviceTestScript s_;
};

inline LocalAiDeviceTestScript::operator std::shared_ptr<LocalAiDeviceTestModel::Sources>() const {
    return std::make_shared<ScriptedLocalAiDeviceTestSources>(*this);
}

}  // namespace rozi::test
