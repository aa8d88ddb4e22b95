#pragma once

// The App's machine for the local AI device test, of a fixed build: its platform gate, foreground
// state and operating system stay the App's, its version and build number are the test's.
#include "features/local_ai/local_ai_device_test_service.h"

#include <memory>

struct FixedBuildMachine final : LocalAiDeviceTestService::Machine {
    FixedBuildMachine(std::shared_ptr<LocalAiDeviceTestService::Machine> app, PackageInfo build)
        : app_(std::move(app)), build_(std::move(build)) {}
    bool platformSupported() const override { return app_->platformSupported(); }
    bool foreground() const override { return app_->foreground(); }
    QCoro::Task<PackageInfo> packageInfo() override { co_return build_; }
    QString osVersion() const override { return app_->osVersion(); }

private:
    std::shared_ptr<LocalAiDeviceTestService::Machine> app_;
    PackageInfo build_;
};
