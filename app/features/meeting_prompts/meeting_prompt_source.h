#pragma once

#include "core/models/prompt_trigger.h"
#include "runtime/user_data_resettable.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// A source of meeting prompts: it decides that a meeting seems to start and says so with a
// trigger; the coordinator reports the user's answer back to it.
class MeetingPromptSource : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual MeetingPromptSourceKind sourceKind() const = 0;
    // Begins detecting; a second call while running does nothing.
    virtual void start() = 0;
    // Stops detecting and drops transient state; the source may be started again.
    virtual void stop() = 0;
    // The answer to a prompt of this source.
    virtual QCoro::Task<void> recordDisposition(PromptTrigger trigger, NotificationReason reason) = 0;
    // Forgets that `trigger` was offered, so the same occurrence may be offered again.
    virtual void release(const PromptTrigger &trigger) = 0;

signals:
    // A meeting seems to start; emitted while nobody listens, it is lost.
    void triggered(const PromptTrigger &trigger);
};
