#pragma once

#include "core/models/prompt_trigger.h"
#include "runtime/clock.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// The native "meetingPrompt" notification: what the meeting prompts hand the notification bridge.

// How one native notification ended, as the host reported it.
struct NotificationDisposition {
    NotificationReason reason = NotificationReason::unknown;
    std::optional<QString> actionId;
    QString notificationId;
    std::optional<QString> rawReason;  // only for `unknown` with a text the App does not know
};

// One button of a notification.
struct NotificationAction {
    QString id;
    QString label;
    bool isPrimary = false;

    QVariantMap toMap() const {
        return {{QStringLiteral("id"), id}, {QStringLiteral("label"), label}, {QStringLiteral("isPrimary"), isPrimary}};
    }
    bool operator==(const NotificationAction &) const = default;
};

// The entry behind a prompt's menu ("ignore_app": stop offering sessions for an application).
struct MeetingPromptMenuItem {
    QString id;
    QString label;
    QString menuAccessibilityLabel;

    QVariantMap toMap() const {
        return {{QStringLiteral("id"), id},
                {QStringLiteral("label"), label},
                {QStringLiteral("menuAccessibilityLabel"), menuAccessibilityLabel}};
    }
    bool operator==(const MeetingPromptMenuItem &) const = default;
};

struct MeetingPromptNotification {
    std::optional<Clock::Duration> displayDuration;  // none: stays until answered
    std::optional<MeetingPromptMenuItem> menuItem;
    QString notificationId;
    NotificationAction action;
    QString subtitle;
    QString title;
};
