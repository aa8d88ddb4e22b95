/*
 * Lets other code show and withdraw notification cards through free functions, without holding the
 * notification service. The service is registered once through nameAppService and kept as a weak
 * pointer, which becomes null when the service is destroyed. Each card function looks it up at
 * call time, and without one logs a warning and finishes normally.
 */
#include "features/notifications/ports.h"

#include "features/notifications/notification_service.h"
#include "runtime/logger.h"

#include <QPointer>

namespace notifications {
namespace {

// A function-local static is created on first use, so registration does not depend on the
// initialisation order of other files.
QPointer<NotificationService> &named() {
    static QPointer<NotificationService> service;
    return service;
}

QPointer<NotificationService> service(const char *what) {
    QPointer<NotificationService> found = named();
    if (!found) logger().w(QStringLiteral("[Notifications] NotificationService not registered; skipped ") + QLatin1String(what));
    return found;
}

}  // namespace

// A later call replaces the earlier service, and null unregisters it. Ownership stays with the
// caller.
void nameAppService(NotificationService *service) { named() = service; }

QCoro::Task<void> showSessionEndedCard(QString title, QString body) {
    QPointer<NotificationService> notifications = service("the session ended card");
    if (!notifications) co_return;
    // The texts are passed in the reverse order of this function's parameters. Both are QString,
    // so the compiler would not notice a swap.
    QCoro::Task<void> showing = notifications->sendSessionEndedNotification(body, title);
    co_await std::move(showing);
}

QCoro::Task<void> dismissSessionEndedCard() {
    QPointer<NotificationService> notifications = service("withdrawing the session ended card");
    if (!notifications) co_return;
    QCoro::Task<void> cancelling = notifications->cancelSessionEndedNotification();
    co_await std::move(cancelling);
}

QCoro::Task<void> showMicrophoneLostCard(QString title, QString body) {
    QPointer<NotificationService> notifications = service("the microphone lost card");
    if (!notifications) co_return;
    QCoro::Task<void> showing = notifications->sendMicrophoneLostNotification(body, title);
    co_await std::move(showing);
}

QCoro::Task<void> dismissMicrophoneLostCard() {
    QPointer<NotificationService> notifications = service("withdrawing the microphone lost card");
    if (!notifications) co_return;
    QCoro::Task<void> cancelling = notifications->cancelMicrophoneLostNotification();
    co_await std::move(cancelling);
}

}  // namespace notifications
