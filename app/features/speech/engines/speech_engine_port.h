#pragma once

// The one interface of the on-device speech engines (Whisper, Nemotron, Parakeet): the observable
// state every engine exposes, the operations the session controller calls, and the record of each
// transcript change. Everything runs on the main event loop.
#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class SpeechAudioSource;

enum class SpeechEngineState { idle, running, shuttingDown };
// "SpeechEngineState.idle", ...
QString speechEngineStateText(SpeechEngineState state);

enum class ModelInstallStatus { absent, upToDate, updateAvailable };

// Which on-device engine runs, as far as a session's recording and its speakers depend on it.
enum class SpeechEngineKind { whisper, nemotron, other };
QString modelInstallStatusText(ModelInstallStatus status);

// One change of an engine's transcript: for a final update the newly committed piece, for a
// tentative one the whole tentative text that now stands.
struct TranscriptUpdate {
    QString text;
    bool isFinal = false;
    qint64 generation = 0;
    friend bool operator==(const TranscriptUpdate &, const TranscriptUpdate &) = default;
};

struct TranscriptParts {
    QString permanent;
    QString temp;
    friend bool operator==(const TranscriptParts &, const TranscriptParts &) = default;
};

class SpeechEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(int engineState READ engineStateIndex NOTIFY engineStateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString transcriptOutput READ transcriptOutput NOTIFY transcriptOutputChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
public:
    using QObject::QObject;

    // The start of errorMessage after a failed initialize() whose model could not be had (not
    // installed and not downloadable); the rest is the reason, for the log.
    static constexpr const char *kModelUnavailablePrefix = "MODEL_UNAVAILABLE:";

    SpeechEngineState engineState() const { return engineState_; }
    int engineStateIndex() const { return int(engineState_); }
    const QString &errorMessage() const { return errorMessage_; }
    const QString &transcriptOutput() const { return transcriptOutput_; }
    const TranscriptParts &transcriptParts() const { return transcriptParts_; }
    bool isDownloading() const { return isDownloading_; }
    double downloadProgress() const { return downloadProgress_; }

    // Readable and writable without notifying anyone: a caller that rewrites them also sets the
    // output and the parts itself.
    const QString &permanentTranscript() const { return permanentTranscript_; }
    void setPermanentTranscript(const QString &text) { permanentTranscript_ = text; }
    const QString &tempTranscript() const { return tempTranscript_; }
    void setTempTranscript(const QString &text) { tempTranscript_ = text; }
    void setTranscriptOutput(const QString &text);
    void setTranscriptParts(const TranscriptParts &parts);

    virtual SpeechEngineKind kind() const { return SpeechEngineKind::other; }
    // Whether the engine books its words' timings against the recording, so that the speakers can
    // be separated over them later (Whisper with voice-activity detection on).
    virtual bool booksWordTimings() const { return false; }

    virtual qint64 activeRequestCount() const = 0;
    virtual QCoro::Task<bool> initialize() = 0;
    virtual QCoro::Task<void> startTranscription(SpeechAudioSource *audio, std::optional<QString> initialTranscript,
                                                 qint64 generation) = 0;
    virtual QCoro::Task<void> stop(bool forceCancel = false) = 0;
    virtual QCoro::Task<void> waitForActiveRequests() = 0;
    virtual QCoro::Task<void> clearTranscriptBuffers() = 0;

signals:
    void engineStateChanged();
    void errorMessageChanged();
    void transcriptOutputChanged();
    void transcriptPartsChanged();
    void isDownloadingChanged();
    void downloadProgressChanged();
    // The broadcast stream of transcript changes, and its failures (a terminal streaming failure).
    void transcriptUpdated(const TranscriptUpdate &update);
    void transcriptUpdateFailed(const QString &error);

protected:
    void setEngineState(SpeechEngineState state);
    void setErrorMessage(const QString &text);
    void setIsDownloading(bool value);
    void setDownloadProgress(double value);

private:
    SpeechEngineState engineState_ = SpeechEngineState::idle;
    QString errorMessage_;
    QString transcriptOutput_;
    TranscriptParts transcriptParts_;
    QString permanentTranscript_;
    QString tempTranscript_;
    bool isDownloading_ = false;
    double downloadProgress_ = 0.0;
};
