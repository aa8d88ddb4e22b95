#include "features/notifications/notification_service.h"

#include "features/notifications/global_notification_service.h"
#include "l10n/localization_manager.h"
#include "runtime/method_channel.h"

#include <QUuid>

QVariantMap NotificationService::feedbackNotificationRequest(const QString &message) const {
    const SuggestionMenu menu = menuSource_ ? menuSource_() : SuggestionMenu{};
    const QVariantMap suggestionMenu{{QStringLiteral("notificationsEnabled"), menu.notificationsEnabled},
                                     {QStringLiteral("displayMode"), menu.displayMode},
                                     {QStringLiteral("opacity"), menu.opacity},
                                     {QStringLiteral("feedbackFrequency"), menu.feedbackFrequency}};
    return QVariantMap{{QStringLiteral("template"), QStringLiteral("content")},
                       {QStringLiteral("notificationId"),
                        QStringLiteral("suggestion-") + QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {QStringLiteral("title"), LocalizationManager::currentOrEnglish().automaticSuggestionTitle()},
                       {QStringLiteral("body"), message},
                       {QStringLiteral("suggestionMenu"), suggestionMenu}};
}

QCoro::Task<void> NotificationService::sendFeedbackNotification(QString message) {
    const QVariantMap request = feedbackNotificationRequest(message);
    MethodChannel channel(QString::fromLatin1(GlobalNotificationService::kChannel));
    QCoro::Task<QVariant> showing = channel.invokeMethod(QStringLiteral("showNotification"), request);
    co_await std::move(showing);
}
