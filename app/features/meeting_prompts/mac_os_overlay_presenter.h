#pragma once

#include "core/models/meeting_prompt_notification.h"
#include "core/models/prompt_trigger.h"
#include "features/meeting_prompts/meeting_prompt_presenter.h"

#include <QString>

#include <memory>

// The meeting prompt as a native notification: one action button and, for a meeting application,
// a menu entry that stops offering sessions for it. Texts are read from their providers each time
// a prompt is shown.
class MacOsOverlayPresenter final : public MeetingPromptPresenter {
public:
    // The prompt's texts in the App's current language (the App's: shell/meeting_prompt_wiring.cpp).
    class Texts {
    public:
        virtual ~Texts() = default;
        virtual QString acceptLabel() const = 0;
        virtual QString body() const = 0;
        // The menu entry that stops offering sessions for `app`.
        virtual QString ignoreLabel(DetectedMeetingApp app) const = 0;
        virtual QString menuLabel() const = 0;
        virtual QString rolloverAcceptLabel() const = 0;
        virtual QString rolloverBody() const = 0;
        virtual QString title(const PromptTrigger &trigger) const = 0;
    };
    // The notification bridge (the App's: shell/meeting_prompt_wiring.cpp).
    class Bridge {
    public:
        virtual ~Bridge() = default;
        // Shows a "meetingPrompt" and answers how it ended.
        virtual QCoro::Task<NotificationDisposition> showMeetingPrompt(MeetingPromptNotification notification) = 0;
        virtual QCoro::Task<void> cancel(QString notificationId) = 0;
    };

    static inline const QString kIgnoreAppMenuId = QStringLiteral("ignore_app");
    static inline const QString kAcceptActionId = QStringLiteral("take_notes");

    // Throws std::invalid_argument when either is null.
    MacOsOverlayPresenter(std::shared_ptr<Texts> texts, std::shared_ptr<Bridge> bridge);

    const Texts &texts() const { return *texts_; }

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
    std::shared_ptr<Texts> texts_;
    std::shared_ptr<Bridge> bridge_;
};
