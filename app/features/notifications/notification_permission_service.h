#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

// The answer of a push-notification permission request.
enum class NotificationPermissionStatus { granted, provisional, denied, notApplicable };

// "granted", "provisional", "denied" or "notApplicable".
QString textOf(NotificationPermissionStatus status);

// Asks for the permission to show push notifications; made fresh for each request. Where the
// platform probe answers false, as on this desktop build, the answer is notApplicable at once and
// the platform is never asked.
class NotificationPermissionService {
public:
    // The platform's side: whether it has push messaging, and its permission request.
    class Platform {
    public:
        virtual ~Platform() = default;
        virtual bool supported() = 0;                           // the push-messaging probe
        virtual QCoro::Task<NotificationPermissionStatus> ask() = 0;  // the platform's request
    };
    // Refuses a null platform.
    explicit NotificationPermissionService(std::shared_ptr<Platform> platform);

    QCoro::Task<NotificationPermissionStatus> request();

private:
    std::shared_ptr<Platform> platform_;
};
