#include "features/notifications/notification_permission_service.h"

#include <stdexcept>

QString textOf(NotificationPermissionStatus status) {
    switch (status) {
    case NotificationPermissionStatus::granted: return QStringLiteral("granted");
    case NotificationPermissionStatus::provisional: return QStringLiteral("provisional");
    case NotificationPermissionStatus::denied: return QStringLiteral("denied");
    case NotificationPermissionStatus::notApplicable: break;
    }
    return QStringLiteral("notApplicable");
}

NotificationPermissionService::NotificationPermissionService(std::shared_ptr<Platform> platform) : platform_(std::move(platform)) {
    if (!platform_) throw std::invalid_argument("NotificationPermissionService needs its platform");
}

QCoro::Task<NotificationPermissionStatus> NotificationPermissionService::request() {
    if (!platform_->supported()) co_return NotificationPermissionStatus::notApplicable;
    QCoro::Task<NotificationPermissionStatus> asking = platform_->ask();
    co_return co_await std::move(asking);
}
