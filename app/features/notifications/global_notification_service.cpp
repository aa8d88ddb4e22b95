#include "features/notifications/global_notification_service.h"

#include "core/config/settings_enums.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"

#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

struct Pending {
    AsyncEvent done;
    NotificationDisposition answer;
};

QHash<QString, std::shared_ptr<Pending>> &pending() {
    static QHash<QString, std::shared_ptr<Pending>> all;
    return all;
}

struct ChannelState {
    bool initialized = false;
    GlobalNotificationService::SuggestionPreferenceHandler suggestionPreferences;
};

ChannelState &state() {
    static ChannelState s;
    return s;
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

QCoro::Task<void> applySuggestionPreference(QVariant argument) {
    const std::optional<SuggestionPreferenceChange> change = GlobalNotificationService::suggestionPreferenceFromWire(argument);
    if (!change) co_return;
    GlobalNotificationService::SuggestionPreferenceHandler handler = state().suggestionPreferences;
    if (!handler) {
        logger().w(QStringLiteral("Ignoring suggestion preference change before initialization"));
        co_return;
    }
    QCoro::Task<void> applying = handler(*change);
    co_await std::move(applying);
}

}  // namespace

void GlobalNotificationService::initialize(SuggestionPreferenceHandler suggestionPreferences) {
    state().suggestionPreferences = std::move(suggestionPreferences);
    if (state().initialized) return;
    channel().setMethodCallHandler([](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("onNotificationAction")) {
            // A malformed argument fails back to the host; nothing is completed.
            if (const auto answer = dispositionFromWire(argument)) complete(answer->notificationId, *answer);
        } else if (method == QLatin1String("onSuggestionPreferenceChanged")) {
            QCoro::Task<void> applying = applySuggestionPreference(std::move(argument));
            co_await std::move(applying);
        }
        co_return QVariant();
    });
    state().initialized = true;
    logger().i(QStringLiteral("GlobalNotificationService initialized"));
}

void GlobalNotificationService::tearDown() {
    channel().setMethodCallHandler({});
    state() = ChannelState{};
    const QStringList ids = pending().keys();
    for (const QString &id : ids) complete(id, withReason(id, NotificationReason::programmaticDismissed));
}

int GlobalNotificationService::pendingCount() { return int(pending().size()); }

namespace {

// A field of the host's answer: absent (or null) is none, a text is read, anything else is refused.
std::optional<QString> optionalText(const QVariantMap &map, const char *key) {
    const QVariant value = map.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    if (value.typeId() != QMetaType::QString)
        throw std::invalid_argument(std::string("onNotificationAction: ") + key + " is not a text");
    return value.toString();
}

}  // namespace

std::optional<NotificationDisposition> GlobalNotificationService::dispositionFromWire(const QVariant &argument) {
    if (argument.typeId() != QMetaType::QVariantMap) throw std::invalid_argument("onNotificationAction: the argument is not a map");
    const QVariantMap map = argument.toMap();
    const std::optional<QString> id = optionalText(map, "notificationId");
    const std::optional<QString> reasonText = optionalText(map, "reason");
    const std::optional<QString> action = optionalText(map, "actionId");
    if (!id || id->isEmpty()) return std::nullopt;
    NotificationDisposition d;
    d.notificationId = *id;
    d.reason = notificationReasonFromWire(reasonText);
    if (d.reason == NotificationReason::unknown && reasonText) d.rawReason = reasonText;
    if (action && !action->isEmpty()) d.actionId = action;
    return d;
}

std::optional<SuggestionPreferenceChange> GlobalNotificationService::suggestionPreferenceFromWire(const QVariant &argument) {
    if (argument.typeId() != QMetaType::QVariantMap) {
        logger().w(QStringLiteral("Ignoring malformed suggestion preference payload"));
        return std::nullopt;
    }
    const QVariantMap map = argument.toMap();
    const QString preference = map.value(QStringLiteral("preference")).toString();
    const QVariant value = map.value(QStringLiteral("value"));
    if (preference == QLatin1String("notificationsEnabled") && value.typeId() == QMetaType::Bool)
        return SuggestionNotificationsEnabledChange{value.toBool()};
    if (preference == QLatin1String("displayMode") && value.typeId() == QMetaType::QString) {
        if (const auto mode = enumFromText(kSuggestionDisplayModeText, value.toString())) return SuggestionDisplayModeChange{*mode};
    }
    if (preference == QLatin1String("feedbackFrequency")) {
        const int type = value.typeId();
        const bool integral = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                              type == QMetaType::ULongLong;
        const qint64 n = integral ? value.toLongLong() : -1;
        if (n == 0 || n == 3 || n == 4 || n == 5) return SuggestionFeedbackFrequencyChange{int(n)};
    }
    logger().w(QStringLiteral("Ignoring unknown suggestion preference change"));
    return std::nullopt;
}

QVariantMap SuggestionMenuConfig::toWire() const {
    const QVariantMap l{{QStringLiteral("menuAccessibilityLabel"), labels.menuAccessibilityLabel},
                        {QStringLiteral("hideAlerts"), labels.hideAlerts},
                        {QStringLiteral("resetPosition"), labels.resetPosition},
                        {QStringLiteral("dragToMove"), labels.dragToMove},
                        {QStringLiteral("showOnDisplay"), labels.showOnDisplay},
                        {QStringLiteral("displayAutomatic"), labels.displayAutomatic},
                        {QStringLiteral("displayRoziWindow"), labels.displayRoziWindow},
                        {QStringLiteral("suggestionFrequency"), labels.suggestionFrequency},
                        {QStringLiteral("frequencyOff"), labels.frequencyOff},
                        {QStringLiteral("frequencySelective"), labels.frequencySelective},
                        {QStringLiteral("frequencyBalanced"), labels.frequencyBalanced},
                        {QStringLiteral("frequencyFrequent"), labels.frequencyFrequent},
                        {QStringLiteral("alertsOffToastTitle"), labels.alertsOffToastTitle},
                        {QStringLiteral("alertsOffToastBody"), labels.alertsOffToastBody}};
    return QVariantMap{{QStringLiteral("notificationsEnabled"), notificationsEnabled},
                       {QStringLiteral("displayMode"), enumText(kSuggestionDisplayModeText, displayMode)},
                       {QStringLiteral("opacity"), std::clamp(opacity, 0, 100)},
                       {QStringLiteral("feedbackFrequency"), feedbackFrequency},
                       {QStringLiteral("labels"), l}};
}

QCoro::Task<void> GlobalNotificationService::showContent(QString body, QString title, GlobalNotificationType type,
                                                         std::optional<QString> notificationId, bool sticky,
                                                         std::optional<SuggestionMenuConfig> suggestionMenu) {
    QVariantMap request{{QStringLiteral("template"), QStringLiteral("content")},
                        {QStringLiteral("type"), type == GlobalNotificationType::warning ? QStringLiteral("warning")
                                                                                          : QStringLiteral("info")},
                        {QStringLiteral("title"), title},
                        {QStringLiteral("body"), body},
                        {QStringLiteral("autoDismissMs"), 0},
                        {QStringLiteral("sticky"), sticky}};
    if (notificationId) request.insert(QStringLiteral("notificationId"), *notificationId);
    if (suggestionMenu) request.insert(QStringLiteral("suggestionMenu"), suggestionMenu->toWire());
    try {
        auto showing = channel().invokeMethod(QStringLiteral("showNotification"), request);
        co_await std::move(showing);
    } catch (const PlatformException &e) {
        logger().e(QStringLiteral("Failed to show content notification"), e);
    }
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
