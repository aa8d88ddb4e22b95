#pragma once

#include <QString>

#include <functional>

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
    struct Environment {
        std::function<bool()> supported;                             // the push-messaging probe
        std::function<QCoro::Task<NotificationPermissionStatus>()> ask;  // the platform's request
    };
    NotificationPermissionService() = default;
    explicit NotificationPermissionService(Environment environment) : env_(std::move(environment)) {}

    QCoro::Task<NotificationPermissionStatus> request();

private:
    Environment env_;
};
