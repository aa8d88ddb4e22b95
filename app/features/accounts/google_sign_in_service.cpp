#include "features/accounts/google_sign_in_service.h"

#include "runtime/task_helpers.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"

#include <stdexcept>

namespace {
constexpr auto kSignInLimit = std::chrono::seconds(120);
void log(const QString &m) { logger().i("[GoogleSignIn] " + m); }
}  // namespace

GoogleSignInService &GoogleSignInService::instance() {
    static GoogleSignInService service;
    return service;
}

QCoro::Task<void> GoogleSignInService::initialize() {
    if (initialized_) {
        logger().d("[GoogleSignIn] GoogleSignInService already initialized");
        co_return;
    }
    const DeploymentConfig &config = DeploymentConfig::current();
    if (config.googleWebClientId.trimmed().isEmpty())
        logger().w("[GoogleSignIn] GoogleSignInService: web client ID is empty; refresh tokens may not be returned");
    client_ = pendingClient_;
    log(QStringLiteral("GoogleSignIn initialized successfully"));
    initialized_ = true;
}

QCoro::Task<std::optional<GoogleSignInService::Account>> GoogleSignInService::signIn() {
    if (!initialized_) throw std::logic_error("GoogleSignInService not initialized. Call initialize() first.");
    logger().d("[GoogleSignIn] Starting Google Sign-In...");
    if (!client_) throw std::logic_error("GoogleSignInService is not available on this platform");
    try {
        QCoro::Task<std::optional<Account>> signing = withTimeout(client_->signIn(), kSignInLimit);
        std::optional<Account> account = co_await std::move(signing);
        log(QStringLiteral("Sign-in ") + (account ? "successful" : "cancelled"));
        co_return account;
    } catch (const TimeoutError &) {
        logger().e("[GoogleSignIn] Google Sign-In timed out after 120 seconds");
        throw;
    } catch (const std::exception &e) {
        logger().e("[GoogleSignIn] Google Sign-In failed", e);
        throw;
    }
}

QCoro::Task<void> GoogleSignInService::signOut() {
    if (!initialized_) {
        logger().w("[GoogleSignIn] GoogleSignInService signOut called before initialization - skipping");
        co_return;
    }
    logger().d("[GoogleSignIn] Signing out...");
    if (!client_) {
        logger().w("[GoogleSignIn] GoogleSignInService signOut called on unsupported platform");
        co_return;
    }
    try {
        co_await client_->signOut();
        log(QStringLiteral("Sign-out successful"));
    } catch (const std::exception &e) {
        logger().e("[GoogleSignIn] Sign-out failed", e);
        throw;
    }
}

QCoro::Task<void> GoogleSignInService::disconnect() {
    if (!initialized_) {
        logger().w("[GoogleSignIn] GoogleSignInService disconnect called before initialization - skipping");
        co_return;
    }
    logger().d("[GoogleSignIn] Disconnecting...");
    if (!client_) {
        logger().w("[GoogleSignIn] GoogleSignInService disconnect called on unsupported platform");
        co_return;
    }
    try {
        co_await client_->disconnect();
        log(QStringLiteral("Disconnect successful"));
    } catch (const std::exception &e) {
        logger().e("[GoogleSignIn] Disconnect failed", e);
        throw;
    }
}
