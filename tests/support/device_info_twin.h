#pragma once

// The device service's surroundings, scripted with the old member names: each answer a test sets;
// an unset computer name is looked up once (an unset lookup: systemd-hostnamed's), an unset
// confirmation asks the window's prompt host, an unset microsecond component reads the system
// clock. The script converts to the service's port.
#include "features/periphery/device_info_service.h"

#include <functional>
#include <memory>

struct DeviceInfoTwin final : DeviceInfoService::Surroundings {
    struct Script {
        std::function<QString()> computerName;
        std::function<QCoro::Task<QString>()> lookUpComputerName;
        std::function<QCoro::Task<bool>(DeviceIdResetTexts)> confirmReset;
        std::function<int()> microsecondComponent;
        operator std::shared_ptr<DeviceInfoService::Surroundings>() const { return std::make_shared<DeviceInfoTwin>(*this); }
    };
    explicit DeviceInfoTwin(Script script) : s(std::move(script)) {}

    bool hasComputerName() const override { return bool(s.computerName); }
    QString computerName() override { return s.computerName ? s.computerName() : QString(); }
    QCoro::Task<QString> lookUpComputerName() override {
        return s.lookUpComputerName ? s.lookUpComputerName() : DeviceInfoService::lookUpSystemComputerName();
    }
    QCoro::Task<bool> confirmReset(DeviceIdResetTexts texts) override {
        return s.confirmReset ? s.confirmReset(std::move(texts)) : DeviceInfoService::confirmThroughPromptHost(std::move(texts));
    }
    int microsecondComponent() override {
        return s.microsecondComponent ? s.microsecondComponent() : DeviceInfoService::microsecondsNow();
    }

    Script s;
};
