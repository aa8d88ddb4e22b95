#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// startup placeholder: the local notifications, standing in until its own subsystem is built. It offers
// what start-up and sign-out call, and the alert of a shown live suggestion: a desktop notification
// through the host's channel "rozi/global_notifications".
class NotificationService : public QObject {
    Q_OBJECT
public:
    // The suggestion menu's current choices, read from the live-suggestion settings when the alert is sent.
    struct SuggestionMenu {
        bool notificationsEnabled = false;
        QString displayMode;  // "auto" or "roziWindow"
        int opacity = 100;
        int feedbackFrequency = 4;
    };
    using MenuSource = std::function<SuggestionMenu()>;

    explicit NotificationService(QObject *parent = nullptr) : QObject(parent) { }
    // Builds the service within its own 5-second limit; it always yields the service.
    static QCoro::Task<std::unique_ptr<NotificationService>> createBounded() { co_return std::make_unique<NotificationService>(); }

    void setSuggestionMenuSource(MenuSource source) { menuSource_ = std::move(source); }

    // Desktop notifications need no permission on this platform: always granted.
    QCoro::Task<bool> checkPermissions() { co_return true; }
    QCoro::Task<void> requestPermissions() { co_return; }

    // The host's notification request for a live suggestion: a content notification titled
    // "Automatic Suggestion" with the message as its body and the suggestion menu's choices.
    QVariantMap feedbackNotificationRequest(const QString &message) const;
    // Shows the suggestion; a host failure reaches the caller.
    QCoro::Task<void> sendFeedbackNotification(QString message);

private:
    MenuSource menuSource_;
};
