#pragma once

#include "core/models/meeting_prompt_notification.h"
#include "core/models/prompt_trigger.h"
#include "runtime/clock.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The two kinds of meeting prompt: an offer to start a session, or, while a session is paused, an
// offer to end it and start a new one.
enum class MeetingPromptPresentationKind { start, pausedRollover };

// Puts one meeting prompt on the screen and reports how it ended.
class MeetingPromptPresenter {
public:
    virtual ~MeetingPromptPresenter() = default;
    // Completes when the prompt ends for any reason; a failure to show is a `showFailed` answer.
    virtual QCoro::Task<NotificationDisposition> show(PromptTrigger trigger, std::optional<Clock::Duration> displayDuration,
                                                      QString promptId, MeetingPromptPresentationKind kind) = 0;
    // Removes the prompt; its pending show() completes with `programmaticDismissed`.
    virtual QCoro::Task<void> cancel(QString promptId) = 0;
};
