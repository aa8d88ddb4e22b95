#pragma once

// The update controller's host, scripted with the old member names: each answer a test sets; an
// unset one answers as the App's (the application's version, the desktop gate, the host updater).
// The script converts to the controller's dependencies.
#include "core/config/platform_init.h"
#include "features/periphery/app_update_controller.h"
#include "features/periphery/app_update_service.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

struct AppUpdateHostTwin final : AppUpdateController::Host {
    struct Script {
        std::shared_ptr<AppUpdateService> updateService;
        std::function<QCoro::Task<QString>()> currentVersionProvider;
        std::function<bool()> isSupportedPlatform;
        std::function<QCoro::Task<void>()> openHostUpdater;
        operator AppUpdateController::Dependencies() const { return {updateService, std::make_shared<AppUpdateHostTwin>(*this)}; }
    };
    explicit AppUpdateHostTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<QString> currentVersion() override {
        if (s.currentVersionProvider) co_return co_await s.currentVersionProvider();
        co_return QCoreApplication::applicationVersion();
    }
    bool isSupportedPlatform() override { return s.isSupportedPlatform ? s.isSupportedPlatform() : PlatformInit::isMacOS(); }
    QCoro::Task<void> openHostUpdater() override {
        return s.openHostUpdater ? s.openHostUpdater() : MacOSUpdateService::checkForUpdates();
    }

    Script s;
};
