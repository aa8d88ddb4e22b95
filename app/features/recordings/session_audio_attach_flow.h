#pragma once

// The guided flow that gives a finished session without its recording a picked audio file: the
// picker, a busy cover while the file is measured and stored, the question when its length differs
// much from the session's, and a toast for the outcome. Never throws to its caller.

#include "features/recordings/session_audio_attachment.h"

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

struct AttachAudioScreen {
    // The system file picker for one file of any type; nothing when cancelled.
    std::function<QCoro::Task<std::optional<QString>>()> pickFile;
    // The uncancellable progress cover; both are harmless when repeated.
    std::function<void()> showCover;
    std::function<void()> hideCover;
    // False once the screen that started the flow is gone.
    std::function<bool()> isAlive;
    // The length dialog; closing it without a button answers cancel.
    std::function<QCoro::Task<AttachLengthChoice>(qint64 fileMinutes, qint64 sessionMinutes)> askLength;
    // The playable length (playableAudioLength when empty).
    decltype(SessionAudioAttachment::Operations::measure) measure;
};

// The stored path, or nothing (cancelled, refused or failed; the user saw a toast for the last two).
QCoro::Task<std::optional<QString>> pickAndAttachSessionAudio(
    AttachAudioScreen screen, std::function<QCoro::Task<std::optional<QString>>(QString path)> attach, qint64 sessionMinutes);
