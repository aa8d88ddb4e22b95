#pragma once

// What a sibling feature needs to run a media import: the requests of a pasted transcript and of an
// audio or video file, the failures an import throws, and the import as its dialogs drive it
// (audio_import_service.h is the App's).
#include "core/models/session_context_snapshot.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// An import stopped by the user or by a change of account; nothing is reported for it.
class ImportCancelledError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The selected AI route cannot serve the import; the readiness check has told the user already.
class ImportAiNotReadyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pasted transcript to store as a new session. The text is stored as given (not trimmed).
struct TranscriptImportRequest {
    QString text;
    QString sessionType;
    std::function<void(QString status)> onStatus;
    // The custom session type chosen for the session: its id and frozen snapshot (map form).
    std::optional<QString> customSessionTypeId;
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    // A topic selection key of the topic picker; none: no topic.
    std::optional<QString> topicKey;
    std::optional<bool> cloudUploadAllowed;
    // The account the import was started for; none: the one signed in now.
    std::optional<QString> expectedUid;
    QString importType = QStringLiteral("transcript");
    std::optional<QString> originalFilename;
    bool resetCancellation = true;
    std::optional<QString> sourceUrl;
    // The session's length in minutes; none: estimated from the text.
    std::optional<int> durationMinutes;
    // Set when the text was transcribed by Whisper on the device: whether its speakers could not be
    // separated (noted for the stored transcript); none: not a Whisper text.
    std::optional<bool> whisperLabelsUnavailable;
};

// An audio or video file to transcribe and store as a new session, titled with its file name.
struct AudioFileImportRequest {
    QString filePath;
    QString sessionType;
    std::optional<QString> customSessionTypeId;
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    std::optional<QString> topicKey;
    // The account the import was started for; none: the one signed in now.
    std::optional<QString> expectedUid;
};

// A file the import refuses or cannot read; `userMessage` says why, for the failure notice.
class AudioFileImportError : public std::runtime_error {
public:
    AudioFileImportError(const std::string &what, QString userMessage)
        : std::runtime_error(what), userMessage_(std::move(userMessage)) { }
    const QString &userMessage() const { return userMessage_; }

private:
    QString userMessage_;
};

// The media import as the import dialogs start, follow and cancel it. One import runs at a time.
class MediaImports : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The extensions an audio or video import accepts (lower case, without the dot).
    static const QStringList &supportedMediaExtensions();
    // The session name of an imported file: its name without an extension of that list, in any
    // case ("Budget review.M4A" is "Budget review"); any other name, dots and all, as it is.
    static QString sessionNameOf(const QString &filePath);

    // Stores the text as a new session and runs its finalization; answers the stored row. Throws
    // ImportCancelledError when cancelled or when the account changed, any other failure after the
    // status "Import failed". A second import while one runs is refused.
    virtual QCoro::Task<nlohmann::ordered_json> processTranscriptImport(TranscriptImportRequest request) = 0;
    // Transcribes the file and stores its text as the transcript import does; a file the import
    // refuses or cannot read throws AudioFileImportError, other failures as processTranscriptImport.
    virtual QCoro::Task<nlohmann::ordered_json> processAudioFileImport(AudioFileImportRequest request) = 0;
    // Sets the cancellation flag and stops the running import's current step.
    virtual void cancelImport() = 0;
    virtual void setCancelled(bool cancelled) = 0;
    virtual bool isCancelled() const = 0;
    // Whether an import runs (also while it is being cancelled).
    virtual bool isImportRunning() const = 0;
    // The running import's status text ("" before the first step) and its progress (0 to 1).
    virtual QString progressStatus() const = 0;
    virtual double progress() const = 0;

signals:
    void progressChanged();
};
