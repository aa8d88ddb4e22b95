#pragma once

#include "core/models/meeting_prompt_notification.h"
#include "core/models/prompt_trigger.h"
#include "features/meeting_prompts/meeting_prompt_presenter.h"

#include <QString>

#include <functional>

// The meeting prompt as a native notification: one action button and, for a meeting application,
// a menu entry that stops offering sessions for it. Texts are read from their providers each time
// a prompt is shown.
class MacOsOverlayPresenter final : public MeetingPromptPresenter {
public:
    struct Texts {
        std::function<QString()> acceptLabel;
        std::function<QString()> body;
        std::function<QString(DetectedMeetingApp)> ignoreLabel;
        std::function<QString()> menuLabel;
        std::function<QString()> rolloverAcceptLabel;
        std::function<QString()> rolloverBody;
        std::function<QString(const PromptTrigger &)> title;
    };
    // The notification bridge: shows a "meetingPrompt" and answers how it ended; cancels one.
    struct Bridge {
        std::function<QCoro::Task<NotificationDisposition>(MeetingPromptNotification)> showMeetingPrompt;
        std::function<QCoro::Task<void>(QString notificationId)> cancel;
    };

    static inline const QString kIgnoreAppMenuId = QStringLiteral("ignore_app");
    static inline const QString kAcceptActionId = QStringLiteral("take_notes");

    MacOsOverlayPresenter(Texts texts, Bridge bridge) : texts_(std::move(texts)), bridge_(std::move(bridge)) { }

    const Texts &texts() const { return texts_; }

    // The notification a prompt of `kind` for `trigger` is shown as.
    MeetingPromptNotification notificationFor(const PromptTrigger &trigger, std::optional<Clock::Duration> displayDuration,
                                              const QString &promptId, MeetingPromptPresentationKind kind) const;

    QCoro::Task<NotificationDisposition> show(PromptTrigger trigger, std::optional<Clock::Duration> displayDuration,
                                              QString promptId, MeetingPromptPresentationKind kind) override;
    // One notification with the action "take_notes" labelled `acceptLabel` (also the meeting-end question).
    QCoro::Task<NotificationDisposition> showMessage(std::optional<Clock::Duration> displayDuration, QString promptId,
                                                     QString acceptLabel, QString body, QString title,
                                                     std::optional<MeetingPromptMenuItem> menuItem);
    QCoro::Task<void> cancel(QString promptId) override;

private:
    Texts texts_;
    Bridge bridge_;
};
