#pragma once

#include "core/files/ffmpeg_runner.h"
#include "core/models/session_context_snapshot.h"
#include "features/import/media_import_ports.h"

#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// Why a window drop cannot become an import.
enum class DesktopDropRejectionReason {
    MultipleFilesUnsupported, UnresolvedPath, MissingExtension, UnsupportedExtension,
    PendingImportExists, ImportInProgress, ModalAlreadyActive, SessionActive,
};

struct DesktopDropValidationResult {
    bool accepted = false;
    QString file;
    std::optional<DesktopDropRejectionReason> reason;
};

// What a file's transcription reports to and asks of the import that runs it.
class AudioFileTranscriptionRun {
public:
    virtual ~AudioFileTranscriptionRun() = default;
    // The transcription's share done, 0 to 1.
    virtual void progress(double share) = 0;
    // Whether the user cancelled or the account changed: the transcriber stops at its next step.
    virtual bool stillWanted() const = 0;
    // What the user's cancel runs while the transcription waits on something long (an empty
    // function clears it).
    virtual void setCancel(std::function<void()> cancel) = 0;
};

// One file's transcription as the import hands it to its transcriber.
struct AudioFileTranscriptionJob {
    QString inputPath;
    // The import's own temporary folder, emptied and removed after the import.
    QString workDirectory;
    // The import that runs it; none reports nothing and is always wanted.
    std::shared_ptr<AudioFileTranscriptionRun> run;
    // The import's FFmpeg runs: its cancel stops them.
    std::shared_ptr<FfmpegRunGroup> ffmpegRuns;

    void progress(double share) const {
        if (run) run->progress(share);
    }
    bool stillWanted() const { return !run || run->stillWanted(); }
    void setCancel(std::function<void()> cancel) const {
        if (run) run->setCancel(std::move(cancel));
    }
};

// A file's text as its transcriber answers it.
struct AudioFileTranscript {
    QString text;
    // Set on the on-device Whisper road: true when the separation gave the text no speaker labels.
    std::optional<bool> whisperLabelsUnavailable;
};

// A new session's finalization (title, recap, to-dos) as the live session controller runs it for
// imports.
struct ImportFinalization {
    qint64 sessionId = 0;
    QString firestoreId;
    int durationMinutes = 0;
    QString sessionType;
    std::optional<QString> originalFilename;
    std::optional<QString> topicFirestoreId;
    std::optional<nlohmann::ordered_json> sessionContextSnapshot;  // map form
    QDateTime startTime;
    QString transcript;
};

class AppLocalizations;

// How a file import reads a media file's length: FFmpeg's reading of its header and, for a file
// whose header gives none, a scan of its audio packets. Both run in the import's FFmpeg run group,
// which its cancel stops.
class MediaLengthProbe {
public:
    virtual ~MediaLengthProbe() = default;
    virtual QCoro::Task<FfmpegProbeResult> probe(QString path, std::shared_ptr<FfmpegRunGroup> runs) const = 0;
    // The length of the first audio stream in microseconds; none when the scan fails or reports no
    // time above zero.
    virtual QCoro::Task<std::optional<qint64>> scanAudioLength(QString path, std::shared_ptr<FfmpegRunGroup> runs) const = 0;

    // The App's: FFmpeg's probe and packet scan.
    static const MediaLengthProbe &ffmpeg();
};

// The media import of the App: the pending file of a window drop, the transcript import and the
// audio and video file import, with their progress and cancellation. One import runs at a time.
class AudioImportService : public MediaImports {
    Q_OBJECT
    // The running import's status text ("" before the first step) and its progress (0 to 1).
    Q_PROPERTY(QString progressStatus READ progressStatus NOTIFY progressChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool cancelled READ isCancelled NOTIFY cancelledChanged)
    Q_PROPERTY(bool importRunning READ isImportRunning NOTIFY importRunningChanged)
public:
    using Json = nlohmann::ordered_json;

    // A topic a picker key names, as a new session row stores it.
    struct ImportTopic {
        std::optional<qint64> id;
        std::optional<QString> firestoreId;
        std::optional<QString> orgId;
    };
    // What an import reads and drives in the App (the shell's import wiring) or a test's twin.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // The signed-in account; empty when none.
        virtual QString currentUid() const = 0;
        // Completes when the selected AI route can serve (processing switched off allowed); throws
        // ImportAiNotReadyError (after telling the user) when the local model is not ready.
        virtual QCoro::Task<void> requireAiReady(QObject *context) = 0;
        // A new cloud session id under users/{uid}/sessions; empty when none can be made.
        virtual QString newCloudId(const QString &uid) = 0;
        virtual bool isCloudSyncEnabled() const = 0;
        virtual std::optional<QString> deviceId() const = 0;
        virtual std::optional<ImportTopic> resolveTopic(const QString &key) const = 0;
        // Inserts a finished session's local row (column names to values); answers its local id.
        // Throws when there is no session store.
        virtual QCoro::Task<qint64> insertSessionRow(Json row) = 0;
        // Writes the session's cloud document from its local row.
        virtual QCoro::Task<void> uploadCloudDocument(qint64 localId, QString firestoreId) = 0;
        virtual QCoro::Task<void> finalize(ImportFinalization finalization) = 0;
        // Transcribes a media file on the device or through the selected cloud route; answers the
        // text (speaker labels included when they could be found). Throws when there is no
        // transcriber.
        virtual QCoro::Task<AudioFileTranscript> transcribeFile(AudioFileTranscriptionJob job) = 0;
        // Records whether a Whisper-transcribed session got speaker labels (the store's
        // persistWhisperLabelAvailability).
        virtual QCoro::Task<void> noteWhisperLabelAvailability(qint64 localId, bool unavailable) = 0;
        // The folder in which each file import makes its temporary folder; empty: the system's.
        virtual QString workRoot() const = 0;
    };
    // The bounds of a media file: its size and its length as FFmpeg reads it.
    static constexpr qint64 kMaxMediaFileBytes = 4LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxMediaDurationUs = 8LL * 3600 * 1'000'000;
    static inline const QString kImportedTranscriptTitle = QStringLiteral("Imported Transcript Session");

    // `neighbours` is required (std::invalid_argument otherwise); `media` (not owned, the App's
    // MediaLengthProbe::ffmpeg()) outlives the service.
    AudioImportService(std::shared_ptr<Neighbours> neighbours, const MediaLengthProbe &media, QObject *parent = nullptr)
        : MediaImports(parent), neighbours_(std::move(neighbours)), media_(media) {
        if (!neighbours_) throw std::invalid_argument("AudioImportService needs its neighbours");
    }

    // ---- the transcript import
    // Stores the text as a new session and runs its finalization; answers the stored row. Throws
    // ImportCancelledError when cancelled or when the account changed, any other failure after the
    // status "Import failed". One import runs at a time: a second one is refused.
    QCoro::Task<Json> processTranscriptImport(TranscriptImportRequest request) override;
    // Checks and probes the file, transcribes it in a temporary folder of its own (removed however
    // the import ends), then stores the text as the transcript import does, with the file name as
    // title and import type "audio". Failures as processTranscriptImport; a file it refuses or
    // cannot read throws AudioFileImportError.
    QCoro::Task<Json> processAudioFileImport(AudioFileImportRequest request) override;
    // Sets the cancellation flag and runs the running import's cancel hook (a failure is logged).
    Q_INVOKABLE void cancelImport() override;
    void setCancelled(bool cancelled) override;
    // Whether an import runs (also while it is being cancelled).
    bool isImportRunning() const override { return running_; }
    // Whether an audio or video file import runs: it may hold the speech engines until it ends,
    // also after a sign-out has let the import gate go.
    bool isFileImportRunning() const { return running_ && fileImport_; }
    QString progressStatus() const override { return status_; }
    double progress() const override { return progress_; }
    bool isCancelled() const override { return cancelled_; }
    // A duration in whole minutes for a pasted text: about 150 spoken words a minute, at least one.
    static int estimateDurationMinutes(const QString &text);

    // The one file a window drop queued for the import dialog, or none.
    std::optional<QString> pendingImportFile() const { return pending_; }
    void clearPendingImportFile() {
        if (!pending_) return;
        pending_.reset();
        emit pendingImportFileChanged();
    }
    // Checks a window drop in a fixed order; an accepted file becomes the pending file.
    DesktopDropValidationResult queueDesktopDroppedFiles(const QStringList &paths, bool importRunning, bool dialogOpen,
                                                         bool sessionOwnsEngines) {
        using R = DesktopDropRejectionReason;
        auto refuse = [](R reason) { return DesktopDropValidationResult{false, {}, reason}; };
        if (importRunning) return refuse(R::ImportInProgress);
        if (pending_) return refuse(R::PendingImportExists);
        if (dialogOpen) return refuse(R::ModalAlreadyActive);
        if (sessionOwnsEngines) return refuse(R::SessionActive);
        if (paths.size() != 1) return refuse(R::MultipleFilesUnsupported);
        const QString path = paths.first();
        if (path.trimmed().isEmpty()) return refuse(R::UnresolvedPath);
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix.isEmpty()) return refuse(R::MissingExtension);
        if (!supportedMediaExtensions().contains(suffix)) return refuse(R::UnsupportedExtension);
        pending_ = path;
        emit pendingImportFileChanged();
        return {true, path, std::nullopt};
    }

signals:
    void pendingImportFileChanged();
    void cancelledChanged();
    void importRunningChanged();

private:
    class FileTranscriptionRun;
    void setStatus(const QString &status, std::optional<double> progress, const std::function<void(QString)> &onStatus);
    void setRunning(bool running);
    // Throws ImportCancelledError when the import was cancelled or another account is signed in.
    void checkStillWanted(const QString &uid) const;
    bool stillWanted(const QString &uid) const;
    // The transcript import's steps after its checks: the row, the cloud document, the finalization.
    QCoro::Task<Json> storeTranscript(TranscriptImportRequest request, QString uid, AppLocalizations texts);
    // The file's text and its length in microseconds.
    QCoro::Task<std::pair<AudioFileTranscript, qint64>> transcribeMediaFile(AudioFileImportRequest request, QString uid, QString workDirectory,
                                             AppLocalizations texts);

    std::shared_ptr<Neighbours> neighbours_;
    const MediaLengthProbe &media_;
    std::optional<QString> pending_;
    QString status_;
    double progress_ = 0;
    bool cancelled_ = false;
    bool running_ = false;
    bool fileImport_ = false;
    // The FFmpeg runs of the running file import: the ones a cancel stops.
    std::shared_ptr<FfmpegRunGroup> ffmpegRuns_;
    std::function<void()> cancelHook_;
};
