#include "features/notifications/notification_service.h"

#include "features/notifications/global_notification_service.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The menu texts of the screen's catalogue; the English fallbacks without one.
SuggestionMenuLabels suggestionMenuLabels() {
    SuggestionMenuLabels l;
    if (LocalizationManager *manager = LocalizationManager::current()) {
        const AppLocalizations t = manager->localizations();
        l.menuAccessibilityLabel = t.suggestionMenuAccessibilityLabel();
        l.hideAlerts = t.hideSuggestionAlerts();
        l.showOnDisplay = t.suggestionDisplayMode();
        l.displayAutomatic = t.suggestionDisplayAutomatic();
        l.displayRoziWindow = t.suggestionDisplayRoziWindow();
        l.suggestionFrequency = t.feedbackSensitivity();
        l.frequencyOff = t.feedbackFrequencyOff();
        l.frequencySelective = t.feedbackFrequencySelective();
        l.frequencyBalanced = t.feedbackFrequencyBalanced();
        l.frequencyFrequent = t.feedbackFrequencyFrequent();
        l.alertsOffToastTitle = t.suggestionAlertsOffTitle();
        l.alertsOffToastBody = t.suggestionAlertsOffBody();
        l.resetPosition = t.suggestionResetPosition();
        l.dragToMove = t.suggestionDragToMove();
        return l;
    }
    l.menuAccessibilityLabel = QStringLiteral("Suggestion options");
    l.hideAlerts = QStringLiteral("Hide suggestion alerts");
    l.showOnDisplay = QStringLiteral("Show on display");
    l.displayAutomatic = QStringLiteral("Automatic (follows your cursor)");
    l.displayRoziWindow = QStringLiteral("Always where Rozi is");
    l.suggestionFrequency = QStringLiteral("Suggestion Frequency");
    l.frequencyOff = QStringLiteral("Off");
    l.frequencySelective = QStringLiteral("Selective");
    l.frequencyBalanced = QStringLiteral("Balanced");
    l.frequencyFrequent = QStringLiteral("Frequent");
    l.alertsOffToastTitle = QStringLiteral("Suggestion alerts are off");
    l.alertsOffToastBody = QStringLiteral("Turn them back on in Settings → Sessions → Automatic Suggestions.");
    l.resetPosition = QStringLiteral("Reset position");
    l.dragToMove = QStringLiteral("Drag to move");
    return l;
}

}  // namespace

NotificationService::NotificationService(std::unique_ptr<LocalNotificationFacility> facility, QObject *parent)
    : QObject(parent), facility_(facility ? std::move(facility) : makeSessionBusLocalNotificationFacility()) { }

NotificationService::~NotificationService() = default;

QCoro::Task<std::unique_ptr<NotificationService>> NotificationService::createBounded(std::unique_ptr<NotificationService> service,
                                                                                     std::chrono::milliseconds timeout) {
    if (!service) service = std::make_unique<NotificationService>();
    QCoro::Task<NotificationService *> initializing = service->initializeWithResult(timeout);
    co_await std::move(initializing);
    co_return std::move(service);
}

QCoro::Task<NotificationService *> NotificationService::initializeWithResult(std::chrono::milliseconds timeout) {
    QPointer<NotificationService> self(this);
    try {
        QCoro::Task<void> bounded = withTimeout(initialize(), Clock::Duration(timeout));
        co_await std::move(bounded);
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("NotificationService initialization timed out (attempt 1)"));
        co_return nullptr;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("NotificationService initialization failed (attempt 1)"), e);
        co_return nullptr;
    }
    if (!self) co_return nullptr;
    if (!ready_) {
        logger().w(QStringLiteral("NotificationService initialization finished without ready state (attempt 1)"));
        co_return nullptr;
    }
    co_return this;
}

QCoro::Task<void> NotificationService::initialize() {
    if (ready_) {
        logger().d(QStringLiteral("NotificationService already initialized"));
        co_return;
    }
    QPointer<NotificationService> self(this);
    try {
        QCoro::Task<void> setUp = facility_->initialize([self](LocalNotificationFacility::TapResponse response) {
            if (self) self->handleTap(std::move(response));
        });
        co_await std::move(setUp);
        if (!self) co_return;
        // No device-calendar reminders on this build, so no launch tap is routed.
        if (!ready_) {
            ready_ = true;
            emit readyChanged();
        }
        QCoro::Task<bool> checking = checkPermissions();
        const bool granted = co_await std::move(checking);
        if (!self) co_return;
        logger().i(QStringLiteral("NotificationService initialized successfully - permissions: ") + boolText(granted));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error initializing NotificationService"), e);
    }
}

void NotificationService::setPermission(bool granted) {
    if (permission_ == granted) return;
    permission_ = granted;
    emit permissionGrantedChanged();
}

QCoro::Task<bool> NotificationService::checkPermissions() {
    if (!ready_) co_return false;
    QPointer<NotificationService> self(this);
    try {
        if (!facility_->hasDesktopPart()) {
            setPermission(false);
            logger().w(QStringLiteral("macOS notification implementation not available"));
            co_return false;
        }
        QCoro::Task<LocalNotificationFacility::PermissionOptions> asking = facility_->currentOptions();
        const LocalNotificationFacility::PermissionOptions options = co_await std::move(asking);
        if (!self) co_return false;
        setPermission(options.alert);
        logger().i(QStringLiteral("macOS notification permissions check: alert=") + boolText(options.alert) +
                   QStringLiteral(", badge=") + boolText(options.badge) + QStringLiteral(", sound=") + boolText(options.sound));
        co_return permission_;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error checking notification permissions"), e);
        co_return false;
    }
}

QCoro::Task<bool> NotificationService::requestPermissions() {
    QPointer<NotificationService> self(this);
    try {
        if (!ready_) {
            QCoro::Task<void> setUp = initialize();
            co_await std::move(setUp);
            if (!self) co_return false;
        }
        bool granted = false;
        if (facility_->hasDesktopPart()) {
            QCoro::Task<bool> asking = facility_->requestPermissions();
            granted = co_await std::move(asking);
            if (!self) co_return false;
        }
        setPermission(granted);
        if (granted) {
            QCoro::Task<bool> checking = checkPermissions();
            co_await std::move(checking);
            if (!self) co_return false;
        }
        logger().i(QStringLiteral("Notification permissions ") + (permission_ ? QStringLiteral("granted") : QStringLiteral("denied")));
        co_return permission_;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error requesting notification permissions"), e);
        co_return false;
    }
}

QCoro::Task<void> NotificationService::showSystemNotification(int id, QString title, QString body) {
    QPointer<NotificationService> self(this);
    QCoro::Task<bool> checking = checkPermissions();
    const bool granted = co_await std::move(checking);
    if (!self) co_return;
    if (!granted) {
        logger().w(QStringLiteral("Cannot send notification: permissions not granted"));
        co_return;
    }
    try {
        QCoro::Task<void> showing = facility_->show(id, title, body);
        co_await std::move(showing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error sending session notification"), e);
    }
}

QCoro::Task<void> NotificationService::sendInactivityWarningNotification(QString body, QString title) {
    return showSystemNotification(kInactivityWarningId, std::move(title), std::move(body));
}

QCoro::Task<void> NotificationService::sendSessionAutoPausedNotification(QString body, QString title) {
    return showSystemNotification(kSessionAutoPausedId, std::move(title), std::move(body));
}

QCoro::Task<void> NotificationService::sendMeetingEndPromptNotification(QString body, QString title) {
    return showSystemNotification(kMeetingEndPromptId, std::move(title), std::move(body));
}

QCoro::Task<void> NotificationService::cancelInactivityNotifications() {
    QPointer<NotificationService> self(this);
    try {
        QCoro::Task<void> warning = facility_->cancel(kInactivityWarningId);
        co_await std::move(warning);
        if (!self) co_return;
        QCoro::Task<void> paused = facility_->cancel(kSessionAutoPausedId);
        co_await std::move(paused);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error cancelling inactivity notifications"), e);
    }
}

QCoro::Task<void> NotificationService::cancelMeetingEndPromptNotification() {
    try {
        QCoro::Task<void> cancelling = facility_->cancel(kMeetingEndPromptId);
        co_await std::move(cancelling);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error cancelling meeting-end notification"), e);
    }
}

QCoro::Task<void> NotificationService::sendSessionEndedNotification(QString body, QString title) {
    return GlobalNotificationService::showContent(std::move(body), std::move(title), GlobalNotificationType::warning,
                                                  kSessionEndedCardId, true);
}

QCoro::Task<void> NotificationService::cancelSessionEndedNotification() {
    return GlobalNotificationService::cancel(kSessionEndedCardId);
}

QCoro::Task<void> NotificationService::sendMicrophoneLostNotification(QString body, QString title) {
    return GlobalNotificationService::showContent(std::move(body), std::move(title), GlobalNotificationType::warning,
                                                  kMicrophoneLostCardId, true);
}

QCoro::Task<void> NotificationService::cancelMicrophoneLostNotification() {
    return GlobalNotificationService::cancel(kMicrophoneLostCardId);
}

QCoro::Task<void> NotificationService::sendFeedbackNotification(QString text) {
    const SuggestionMenu menu = menuSource_ ? menuSource_() : SuggestionMenu{};
    SuggestionMenuConfig config;
    config.notificationsEnabled = menu.notificationsEnabled;
    config.displayMode = menu.displayMode;
    config.opacity = menu.opacity;
    config.feedbackFrequency = menu.feedbackFrequency;
    config.labels = suggestionMenuLabels();
    const QString title = LocalizationManager::current() ? LocalizationManager::current()->localizations().automaticSuggestionTitle()
                                                         : QStringLiteral("Automatic Suggestion");
    QCoro::Task<void> showing =
        GlobalNotificationService::showContent(text, title, GlobalNotificationType::info, std::nullopt, false, config);
    co_await std::move(showing);
}

void NotificationService::handleTap(LocalNotificationFacility::TapResponse response) {
    Q_UNUSED(response);
    logger().i(QStringLiteral("Notification tapped"));
}
