#include "features/notifications/notification_permission_service.h"

QString textOf(NotificationPermissionStatus status) {
    switch (status) {
    case NotificationPermissionStatus::granted: return QStringLiteral("granted");
    case NotificationPermissionStatus::provisional: return QStringLiteral("provisional");
    case NotificationPermissionStatus::denied: return QStringLiteral("denied");
    case NotificationPermissionStatus::notApplicable: break;
    }
    return QStringLiteral("notApplicable");
}

QCoro::Task<NotificationPermissionStatus> NotificationPermissionService::request() {
    if (!env_.supported || !env_.supported() || !env_.ask) co_return NotificationPermissionStatus::notApplicable;
    QCoro::Task<NotificationPermissionStatus> asking = env_.ask();
    co_return co_await std::move(asking);
}
