#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>
#include "core/models/meeting_prompt_notification.h"
#include "core/models/prompt_trigger.h"

// The App's side of the host's native notifications on "rozi/global_notifications": meeting
// prompts with their answers, toasts, and bringing the window to the front. The host reports how
// a notification it showed for the App ended with "onNotificationAction" {notificationId, reason,
// actionId}; a prompt's pending answer completes with it.
class GlobalNotificationService : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/global_notifications";

    explicit GlobalNotificationService(QObject *parent = nullptr) : QObject(parent) { }
    // Installs the handler of the host's answers (once; again after tearDown()).
    static void initialize();
    // Removes the handler and completes every pending answer with `programmaticDismissed` (tests, restart).
    static void tearDown();

    // Asks the host to bring the application window to the front; a host failure is logged only.
    static QCoro::Task<void> bringRoziToFront();
    // Shows a short information toast (5 seconds); a host failure is logged only.
    static QCoro::Task<void> showToast(QString title, QString subtitle);
    // Shows a "meetingPrompt" and completes with how it ended; a host failure to show is a
    // `showFailed` answer. A second prompt under the same id replaces the first's pending answer,
    // which completes as `programmaticDismissed`.
    static QCoro::Task<NotificationDisposition> showMeetingPrompt(MeetingPromptNotification notification);
    // Completes the pending answer with `programmaticDismissed` and removes the notification.
    static QCoro::Task<void> cancel(QString notificationId);

    // The host's "onNotificationAction" argument; none when it names no notification.
    static std::optional<NotificationDisposition> dispositionFromWire(const QVariant &argument);
    // Answers waiting for the host.
    static int pendingCount();
};
