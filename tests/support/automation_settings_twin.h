#pragma once

// The automation category's neighbours, scripted with the old member names: an unset one answers as
// a missing neighbour did (no account, no address, no key, generating fails, nothing copied or shown).
// The script converts to the model's neighbours.
#include "features/settings/automation_settings_model.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct AutomationSettingsTwin final : AutomationSettingsModel::Neighbours {
    struct Script {
        std::function<settings_ports::AccountSettings *()> account;
        std::function<QString()> apiBaseUrl;
        std::function<QCoro::Task<bool>()> hasActiveApiKey;
        std::function<QCoro::Task<QString>()> generateApiKey;
        std::function<void(QString text)> copy;
        std::function<void(QString title, QString text)> successToast;
        std::function<void(QString title, QString text)> errorToast;
        operator std::shared_ptr<AutomationSettingsModel::Neighbours>() const {
            return std::make_shared<AutomationSettingsTwin>(*this);
        }
    };
    explicit AutomationSettingsTwin(Script script) : s(std::move(script)) {}

    settings_ports::AccountSettings *account() override { return s.account ? s.account() : nullptr; }
    QString apiBaseUrl() override { return s.apiBaseUrl ? s.apiBaseUrl() : QString(); }
    QCoro::Task<bool> hasActiveApiKey() override {
        if (!s.hasActiveApiKey) co_return false;
        co_return co_await s.hasActiveApiKey();
    }
    QCoro::Task<QString> generateApiKey() override {
        if (!s.generateApiKey) throw std::runtime_error("API keys are not available");
        co_return co_await s.generateApiKey();
    }
    void copy(const QString &text) override {
        if (s.copy) s.copy(text);
    }
    void successToast(const QString &title, const QString &text) override {
        if (s.successToast) s.successToast(title, text);
    }
    void errorToast(const QString &title, const QString &text) override {
        if (s.errorToast) s.errorToast(title, text);
    }

    Script s;
};
