#include "features/notifications/intercom_service.h"

#include "runtime/method_channel.h"
#include "runtime/logger.h"

QCoro::Task<void> IntercomService::logout() {
    ++generation_;
    enteredUserId_.reset();
    lastEnteredAtMs_.reset();
    QCoro::Task<void> native = logoutNative();
    co_await std::move(native);
}

QCoro::Task<void> IntercomService::logoutNative() {
    try {
        const MethodChannel channel(QString::fromLatin1(kChannel));
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("logout"));
        co_await std::move(call);
        logger().i(QStringLiteral("Successfully logged out user from Intercom"));
    } catch (const MissingPluginException &e) {
        logger().w(QStringLiteral("Intercom plugin not available for logout: ") + QString::fromUtf8(e.what()));
    } catch (const PlatformException &e) {
        logger().e(QStringLiteral("Error logging out user from Intercom"), LogError(e));
    }
}
