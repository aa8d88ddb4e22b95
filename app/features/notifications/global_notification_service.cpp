#include "features/notifications/global_notification_service.h"

#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"

#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <memory>

namespace {

struct Pending {
    AsyncEvent done;
    NotificationDisposition answer;
};

QHash<QString, std::shared_ptr<Pending>> &pending() {
    static QHash<QString, std::shared_ptr<Pending>> all;
    return all;
}

MethodChannel channel() { return MethodChannel(QString::fromLatin1(GlobalNotificationService::kChannel)); }

// Completes the pending answer of `id` (if any) with `answer`.
void complete(const QString &id, NotificationDisposition answer) {
    const auto found = pending().find(id);
    if (found == pending().end()) return;
    std::shared_ptr<Pending> entry = found.value();
    pending().erase(found);
    entry->answer = std::move(answer);
    entry->done.set();
}

NotificationDisposition withReason(const QString &id, NotificationReason reason) {
    NotificationDisposition d;
    d.reason = reason;
    d.notificationId = id;
    return d;
}

}  // namespace

void GlobalNotificationService::initialize() {
    channel().setMethodCallHandler([](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("onNotificationAction")) {
            if (const auto answer = dispositionFromWire(argument)) complete(answer->notificationId, *answer);
        }
        co_return QVariant();
    });
}

void GlobalNotificationService::tearDown() {
    channel().setMethodCallHandler({});
    const QStringList ids = pending().keys();
    for (const QString &id : ids) complete(id, withReason(id, NotificationReason::programmaticDismissed));
}

int GlobalNotificationService::pendingCount() { return int(pending().size()); }

std::optional<NotificationDisposition> GlobalNotificationService::dispositionFromWire(const QVariant &argument) {
    if (argument.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = argument.toMap();
    const QVariant id = map.value(QStringLiteral("notificationId"));
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty()) return std::nullopt;
    NotificationDisposition d;
    d.notificationId = id.toString();
    const QVariant reason = map.value(QStringLiteral("reason"));
    const std::optional<QString> reasonText =
        reason.typeId() == QMetaType::QString ? std::optional<QString>(reason.toString()) : std::nullopt;
    d.reason = notificationReasonFromWire(reasonText);
    if (d.reason == NotificationReason::unknown && reasonText) d.rawReason = reasonText;
    const QVariant action = map.value(QStringLiteral("actionId"));
    if (action.typeId() == QMetaType::QString && !action.toString().isEmpty()) d.actionId = action.toString();
    return d;
}

QCoro::Task<void> GlobalNotificationService::bringRoziToFront() {
    try {
        auto calling = channel().invokeMethod(QStringLiteral("bringRoziToFront"));
        co_await std::move(calling);
    } catch (const PlatformException &e) {
        logger().w(QStringLiteral("GlobalNotificationService.bringRoziToFront failed"), e);
    }
}

QCoro::Task<void> GlobalNotificationService::showToast(QString title, QString subtitle) {
    const QVariantMap toast{{QStringLiteral("template"), QStringLiteral("toast")},
                            {QStringLiteral("type"), QStringLiteral("info")},
                            {QStringLiteral("title"), title},
                            {QStringLiteral("subtitle"), subtitle},
                            {QStringLiteral("autoDismissMs"), 5000}};
    try {
        auto showing = channel().invokeMethod(QStringLiteral("showNotification"), toast);
        co_await std::move(showing);
    } catch (const PlatformException &e) {
        logger().e(QStringLiteral("Failed to show toast notification"), e);
    }
}

QCoro::Task<NotificationDisposition> GlobalNotificationService::showMeetingPrompt(MeetingPromptNotification notification) {
    const QString id = notification.notificationId;
    // An earlier prompt under the same id is replaced on screen; its answer is settled now.
    complete(id, withReason(id, NotificationReason::programmaticDismissed));
    auto entry = std::make_shared<Pending>();
    pending().insert(id, entry);

    QVariantMap request{{QStringLiteral("template"), QStringLiteral("meetingPrompt")},
                        {QStringLiteral("notificationId"), id},
                        {QStringLiteral("type"), QStringLiteral("info")},
                        {QStringLiteral("title"), notification.title},
                        {QStringLiteral("subtitle"), notification.subtitle},
                        {QStringLiteral("actions"), QVariantList{notification.action.toMap()}}};
    if (notification.menuItem) request.insert(QStringLiteral("menuItem"), notification.menuItem->toMap());
    const qint64 ms = notification.displayDuration ? std::max<qint64>(notification.displayDuration->count(), 0) : 0;
    request.insert(QStringLiteral("autoDismissMs"), ms);
    try {
        auto showing = channel().invokeMethod(QStringLiteral("showNotification"), request);
        co_await std::move(showing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to show meeting prompt notification"), e);
        if (pending().value(id) == entry) pending().remove(id);
        if (!entry->done.isSet()) co_return withReason(id, NotificationReason::showFailed);
    }
    co_await entry->done;
    co_return entry->answer;
}

QCoro::Task<void> GlobalNotificationService::cancel(QString notificationId) {
    complete(notificationId, withReason(notificationId, NotificationReason::programmaticDismissed));
    try {
        const QVariantMap request{{QStringLiteral("id"), notificationId},
                                  {QStringLiteral("reason"), QStringLiteral("programmaticDismissed")}};
        auto dismissing = channel().invokeMethod(QStringLiteral("dismissNotification"), request);
        co_await std::move(dismissing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("GlobalNotificationService.cancel: native dismiss failed"), e);
    }
}
