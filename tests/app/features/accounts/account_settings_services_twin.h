#pragma once

#include "features/accounts/account_settings_services.h"
#include "features/cloud/account_cloud.h"

#include <QStringList>

#include <memory>

// The account settings' neighbours, scripted: a user repository and cloud functions when a test
// hands them over, a recording switch, and a log of the sign-outs, translations and tutorials asked for.
class AccountSettingsServicesTwin final : public AccountSettingsServices {
public:
    struct Log {
        bool recording = false;
        QStringList calls;
    };
    explicit AccountSettingsServicesTwin(std::shared_ptr<Log> log, UserRepository *users = nullptr, CallableService *callables = nullptr)
        : log_(std::move(log)), users_(users), callables_(appCloudFunctions(callables)) {}

    UserRepository *users() override { return users_; }
    // The App's own: the process's regional database, and the cloud functions through `callables`
    // (none: a client of their own).
    std::shared_ptr<AccountDatabase> accountDatabase() override { return database_; }
    CloudFunctions &callables() override { return *callables_; }
    bool isRecording() override { return log_->recording; }
    QCoro::Task<void> logOut() override {
        log_->calls << QStringLiteral("log out");
        co_return;
    }
    QCoro::Task<void> updateTranslations(QString code) override {
        log_->calls << QStringLiteral("translate ") + code;
        co_return;
    }
    void showTutorialOverlay() override { log_->calls << QStringLiteral("tutorial"); }

    // A twin with a fresh log the caller keeps.
    static std::unique_ptr<AccountSettingsServicesTwin> make(std::shared_ptr<Log> &log, UserRepository *users = nullptr) {
        log = std::make_shared<Log>();
        return std::make_unique<AccountSettingsServicesTwin>(log, users);
    }

private:
    std::shared_ptr<Log> log_;
    UserRepository *users_;
    std::unique_ptr<CloudFunctions> callables_;
    std::shared_ptr<AccountDatabase> database_ = std::make_shared<AppAccountDatabase>();
};
