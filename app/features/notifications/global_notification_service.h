#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>
#include "core/config/settings.h"
#include "core/models/meeting_prompt_notification.h"
#include "core/models/prompt_trigger.h"

#include <functional>
#include <optional>

enum class GlobalNotificationType { info, warning };

// The texts of a suggestion card's menu, in the host's order of fields.
struct SuggestionMenuLabels {
    QString menuAccessibilityLabel;
    QString hideAlerts;
    QString showOnDisplay;
    QString displayAutomatic;
    QString displayRoziWindow;
    QString suggestionFrequency;
    QString frequencyOff;
    QString frequencySelective;
    QString frequencyBalanced;
    QString frequencyFrequent;
    QString alertsOffToastTitle;
    QString alertsOffToastBody;
    QString resetPosition;
    QString dragToMove;
};

// The suggestion menu a content card carries: the live-suggestion settings' current choices.
struct SuggestionMenuConfig {
    bool notificationsEnabled = false;
    SuggestionDisplayMode displayMode = SuggestionDisplayMode::Auto;
    int opacity = 100;           // percent; clamped to 0–100 when sent
    int feedbackFrequency = 4;   // criteria threshold: 0 off, 3, 4 or 5
    SuggestionMenuLabels labels;

    QVariantMap toWire() const;
};

// The App's side of the host's native notifications on "rozi/global_notifications": meeting
// prompts with their answers, toasts, and bringing the window to the front. The host reports how
// a notification it showed for the App ended with "onNotificationAction" {notificationId, reason,
// actionId}; a prompt's pending answer completes with it.
class GlobalNotificationService : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/global_notifications";

    // Applies a change the user made in a suggestion card's menu.
    using SuggestionPreferenceHandler = std::function<QCoro::Task<void>(SuggestionPreferenceChange)>;

    explicit GlobalNotificationService(QObject *parent = nullptr) : QObject(parent) { }
    // Stores the suggestion-preference handler (each call replaces it) and installs the handler of
    // the host's calls once (again after tearDown()).
    static void initialize(SuggestionPreferenceHandler suggestionPreferences = {});
    // Removes the handler and completes every pending answer with `programmaticDismissed` (tests, restart).
    static void tearDown();

    // Shows a content card; `sticky` keeps it until cancel(notificationId). A host failure is logged only.
    static QCoro::Task<void> showContent(QString body, QString title, GlobalNotificationType type = GlobalNotificationType::info,
                                         std::optional<QString> notificationId = std::nullopt, bool sticky = false,
                                         std::optional<SuggestionMenuConfig> suggestionMenu = std::nullopt);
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

    // The host's "onNotificationAction" argument; none when it names no notification. Throws
    // std::invalid_argument for an argument that is not a map or a field that is not a text.
    static std::optional<NotificationDisposition> dispositionFromWire(const QVariant &argument);
    // The host's "onSuggestionPreferenceChanged" argument; none (logged) when it is malformed or unknown.
    static std::optional<SuggestionPreferenceChange> suggestionPreferenceFromWire(const QVariant &argument);
    // Answers waiting for the host.
    static int pendingCount();
};
