#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/config/settings.h"
#include "features/notifications/local_notification_facility.h"

#include <chrono>
#include <functional>
#include <memory>

// The one service through which the live session, inactivity handling, the meeting-end prompt and
// the live suggestions tell the user something while the window may be in the background: system
// notifications under fixed ids through the local-notification facility (they need the alert
// permission), and sticky or suggestion cards through the host's notification window (they do not).
// No operation throws for a failure of either; each logs and returns.
class NotificationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    Q_PROPERTY(bool permissionGranted READ permissionGranted NOTIFY permissionGrantedChanged)
public:
    static constexpr int kInactivityWarningId = 91001;
    static constexpr int kSessionAutoPausedId = 91002;
    static constexpr int kMeetingEndPromptId = 91004;
    static inline const QString kSessionEndedCardId = QStringLiteral("session-ended");
    static inline const QString kMicrophoneLostCardId = QStringLiteral("mic-lost");

    // The suggestion menu's current choices, read from the live-suggestion settings when a card is sent.
    struct SuggestionMenu {
        bool notificationsEnabled = false;
        SuggestionDisplayMode displayMode = SuggestionDisplayMode::Auto;
        int opacity = 100;
        int feedbackFrequency = 4;
    };
    using MenuSource = std::function<SuggestionMenu()>;

    // Without a facility, the session bus's notification server.
    explicit NotificationService(std::unique_ptr<LocalNotificationFacility> facility = nullptr, QObject *parent = nullptr);
    ~NotificationService() override;

    // Runs the initialisation within `timeout` and yields the service in every case, ready or not.
    static QCoro::Task<std::unique_ptr<NotificationService>> createBounded(
        std::unique_ptr<NotificationService> service = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The service when it became ready within `timeout`, else none (logged). An initialisation that
    // passed the limit goes on; the service becomes ready when it ends.
    QCoro::Task<NotificationService *> initializeWithResult(std::chrono::milliseconds timeout);
    QCoro::Task<void> initialize();

    bool isReady() const { return ready_; }
    bool permissionGranted() const { return permission_; }

    // Re-reads the alert permission; false until the service is ready.
    QCoro::Task<bool> checkPermissions();
    QCoro::Task<bool> requestPermissions();

    // System notifications; each is shown only while the alert permission is granted.
    QCoro::Task<void> sendInactivityWarningNotification(QString body, QString title);
    QCoro::Task<void> sendSessionAutoPausedNotification(QString body, QString title);
    QCoro::Task<void> sendMeetingEndPromptNotification(QString body, QString title);
    // Removes 91001, then 91002.
    QCoro::Task<void> cancelInactivityNotifications();
    QCoro::Task<void> cancelMeetingEndPromptNotification();

    // Sticky warning cards in the host's notification window.
    QCoro::Task<void> sendSessionEndedNotification(QString body, QString title);
    QCoro::Task<void> cancelSessionEndedNotification();
    QCoro::Task<void> sendMicrophoneLostNotification(QString body, QString title);
    QCoro::Task<void> cancelMicrophoneLostNotification();

    void setSuggestionMenuSource(MenuSource source) { menuSource_ = std::move(source); }
    // One automatic suggestion as an information card with the suggestion menu.
    QCoro::Task<void> sendFeedbackNotification(QString text);

signals:
    void readyChanged();
    void permissionGrantedChanged();

private:
    void setPermission(bool granted);
    QCoro::Task<void> showSystemNotification(int id, QString title, QString body);
    void handleTap(LocalNotificationFacility::TapResponse response);

    std::unique_ptr<LocalNotificationFacility> facility_;
    bool ready_ = false;
    bool permission_ = false;
    MenuSource menuSource_;
};

namespace notifications {
// Start-up names the App's notification service once it is made, which the notifications' ports
// show their cards through (held weakly: none named, or gone, skips the card and says so in the log).
void nameAppService(NotificationService *service);
}  // namespace notifications
