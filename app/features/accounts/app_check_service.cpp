#include "features/accounts/app_check_service.h"

#include "firebase/app_check.h"
#include "firebase/firebase_app.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"

AppCheckService &AppCheckService::instance() {
    static AppCheckService service;
    return service;
}

QCoro::Task<void> AppCheckService::activate() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) throw std::runtime_error("No cloud app");
    firebase::AppCheck &check = app->appCheck();
    if (!check.hasProvider()) {
        logger().i("[AppCheck] No attestation provider on this platform; requests go unattested");
        co_return;
    }
    // A first token now; the client refreshes it in the background from then on.
    co_await check.getToken(false);
}

QCoro::Task<void> AppCheckService::activateBounded() {
    if (!PlatformInit::isAppCheckSupported()) co_return;
    try {
        QCoro::Task<void> bounded = withTimeout(activate(), kActivationLimit);
        co_await std::move(bounded);
    } catch (const std::exception &e) {
        logger().w("[AppCheck] Activation failed; continuing startup", e);
    }
}

QCoro::Task<void> AppCheckService::initialize() {
    if (!activation_) activation_ = SharedTask<void>(activateBounded());
    SharedTask<void> activation = *activation_;
    co_await activation.get();
}
