#pragma once

#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>
#include "runtime/logger.h"
#include "runtime/method_channel.h"

// startup placeholder: native notifications, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call: bringing the window to the front and the toast of the meeting prompts,
// both sent on the host's notification channel.
class GlobalNotificationService : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/global_notifications";

    explicit GlobalNotificationService(QObject *parent = nullptr) : QObject(parent) { }
    static void initialize() {}

    // Asks the host to bring the application window to the front; a host failure is logged only.
    static QCoro::Task<void> bringRoziToFront() {
        try {
            co_await MethodChannel(QString::fromLatin1(kChannel)).invokeMethod(QStringLiteral("bringRoziToFront"));
        } catch (const PlatformException &e) {
            logger().w(QStringLiteral("GlobalNotificationService.bringRoziToFront failed"), e);
        }
    }

    // Shows a short information toast (5 seconds); a host failure is logged only.
    static QCoro::Task<void> showToast(QString title, QString subtitle) {
        const QVariantMap toast{{QStringLiteral("template"), QStringLiteral("toast")},
                                {QStringLiteral("type"), QStringLiteral("info")},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("subtitle"), subtitle},
                                {QStringLiteral("autoDismissMs"), 5000}};
        try {
            co_await MethodChannel(QString::fromLatin1(kChannel)).invokeMethod(QStringLiteral("showNotification"), toast);
        } catch (const PlatformException &e) {
            logger().e(QStringLiteral("Failed to show toast notification"), e);
        }
    }
};
