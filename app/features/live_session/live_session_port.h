#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// What the live session services read of and ask of the live session controller. The App backs it
// with the registered controller; tests with a scripted twin.
class LiveSessionPort {
public:
    virtual ~LiveSessionPort() = default;
    // True from the start of a session on this device until it ends, also while it is paused.
    virtual bool isSessionActiveFlag() const = 0;
    virtual bool isSessionPausedFlag() const = 0;
    // The local integer id of the current session row, when the row exists.
    virtual std::optional<qint64> currentSessionRowId() const = 0;
    // Pauses the live session for inactivity; true when the session is paused afterwards.
    virtual QCoro::Task<bool> pauseSessionForInactivity(bool triggeredAutomatically) = 0;
    virtual QCoro::Task<void> resumeSession(QString sessionId) = 0;
    virtual QCoro::Task<void> stopSession(QString stopReason) = 0;
    // The live session's own context as prompt blocks, each empty without one: the context the user
    // gave it (the <user_context> block of its context snapshot) and its calendar invite (the
    // <calendar_context> block, only while the setting lets invites reach the AI).
    virtual QString userContextBlock() const = 0;
    virtual QString calendarBlock() const = 0;

    // Calls `changed` on each change of the active or paused flag, of the live transcript of the
    // current speech engine, and of the transcript binding generation.
    using Changed = std::function<void()>;
    virtual QMetaObject::Connection watchSessionState(QObject *context, Changed changed) = 0;
    virtual QMetaObject::Connection watchTranscript(QObject *context, Changed changed) = 0;
    virtual QMetaObject::Connection watchTranscriptBinding(QObject *context, Changed changed) = 0;
};
