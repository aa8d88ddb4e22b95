#pragma once

#include "features/accounts/account_settings_services.h"
#include "features/cloud/account_cloud.h"

#include <QDesktopServices>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

// The account settings' neighbours, scripted: a user repository and cloud functions when a test
// hands them over, a recording switch, the mailer's notice and the browser when a test sets them,
// and a log of the sign-outs, translations and tutorials asked for.
class AccountSettingsServicesTwin final : public AccountSettingsServices {
public:
    struct Log {
        bool recording = false;
        QStringList calls;
        // The notice to the old address of an e-mail change; unset: there is no mailer.
        std::function<QCoro::Task<bool>(QString address)> emailChangeNotifier;
        // The browser; unset: the desktop's.
        std::function<bool(const QUrl &)> urlOpener;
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
    QCoro::Task<bool> sendEmailChangeNotice(QString address) override {
        if (!log_->emailChangeNotifier) throw std::runtime_error("No mailer is available in this build");
        return log_->emailChangeNotifier(std::move(address));
    }
    bool openUrl(const QUrl &url) override { return log_->urlOpener ? log_->urlOpener(url) : QDesktopServices::openUrl(url); }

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
