#pragma once

// The tray's neighbours, scripted with the old member names: each answer a test sets; an unset one
// answers as a missing neighbour does (the application's own version, no launch at login, no update
// check, no reference answers to stop, no navigator, the menu's settings dialog, no settings tab).
// The script converts to the tray's dependencies.
#include "features/periphery/application_menu.h"
#include "features/periphery/tray_service.h"

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <stdexcept>

struct TrayNeighboursTwin final : TrayService::Neighbours {
    struct Script {
        QPointer<LocalizationManager> localization;
        std::function<QString()> appVersion;
        std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin;
        std::function<void()> checkForUpdates;
        std::function<QCoro::Task<void>()> stopReferenceAnswers;
        std::function<std::optional<AppMenuNavigation>()> navigation;
        std::function<void()> showSettingsDialog;
        std::function<void()> selectSettingsTab;
        operator TrayService::Dependencies() const { return {localization, std::make_shared<TrayNeighboursTwin>(*this)}; }
    };
    explicit TrayNeighboursTwin(Script script) : s(std::move(script)) {}

    QString appVersion() override {
        if (s.appVersion) return s.appVersion();
        const QString v = QCoreApplication::applicationVersion();
        if (v.isEmpty()) throw std::runtime_error("no application version");
        return v;
    }
    QCoro::Task<void> setLaunchAtLogin(bool enable) override {
        if (s.setLaunchAtLogin) co_await s.setLaunchAtLogin(enable);
    }
    void checkForUpdates() override {
        if (s.checkForUpdates) s.checkForUpdates();
    }
    QCoro::Task<void> stopReferenceAnswers() override {
        if (s.stopReferenceAnswers) co_await s.stopReferenceAnswers();
    }
    std::optional<AppMenuNavigation> navigation() override { return s.navigation ? s.navigation() : std::nullopt; }
    void showSettingsDialog() override {
        if (s.showSettingsDialog)
            s.showSettingsDialog();
        else
            ApplicationMenu::instance().requestSettingsDialog();
    }
    void selectSettingsTab() override {
        if (s.selectSettingsTab) s.selectSettingsTab();
    }

    Script s;
};
