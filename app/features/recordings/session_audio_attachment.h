#pragma once

// Giving a finished session whose recording is missing an audio file the user picks: the decision
// flow (kind of file, its playable length against the session's, the user's answer when they
// differ much) free of screens, and the small helpers the session store uses to keep the copy.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

enum class AttachAudioOutcome { attached, cancelled, unsupportedFile, failed };
enum class AttachLengthChoice { attachAnyway, chooseAnother, cancel };

struct AttachAudioResult {
    AttachAudioOutcome outcome = AttachAudioOutcome::cancelled;
    std::optional<QString> path;  // the stored copy, only for attached
};

class SessionAudioAttachment {
public:
    using Length = std::chrono::milliseconds;
    struct Operations {
        // A picked file's path; nothing when the picker was cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> pick;
        // The playable length; zero when it could not be learnt in time, nothing when not audio.
        std::function<QCoro::Task<std::optional<Length>>(QString path)> measure;
        // The user's answer to a file of that length.
        std::function<QCoro::Task<AttachLengthChoice>(Length fileLength)> ask;
        // Stores the picked file on the session: the stored path, or nothing.
        std::function<QCoro::Task<std::optional<QString>>(QString path)> attach;
    };

    static QCoro::Task<AttachAudioResult> run(qint64 sessionMinutes, Operations operations);

    // ".m4a", ".mp3", ".wav", ".aac" in any case.
    static bool isAcceptedAudioFile(const QString &path);
    // Copies `file` into `directory` (created when missing) as
    // "rozi_attached_{yyyyMMdd_HHmmss}_{uuid}{ext}"; throws std::runtime_error when it cannot.
    static QString copyIntoStorage(const QString &file, const QString &directory);
    static bool sessionStillHasAudioFile(const std::optional<QString> &path);
    // Whole seconds ÷ 60 rounded to nearest (halves away from zero), at least 1.
    static qint64 wholeMinutes(Length length);
};

// The playable length of an audio file read by FFmpeg's probe within 3 s: zero when it did not
// answer in time or named no duration, nothing when the file does not open as audio.
QCoro::Task<std::optional<SessionAudioAttachment::Length>> playableAudioLength(QString path);
