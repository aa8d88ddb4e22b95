/*
 * Turns pasted text or a media file into a stored session and has its summary made. Both entry
 * points claim the single running slot before their first wait and release it when their coroutine
 * ends; the file road first probes the length and has the file transcribed, then joins the text
 * road in storeTranscript. Status, progress, cancel flag, cancel hook and FFmpeg run group are
 * shared members, so a cancel pressed during a wait is seen at the next check. The service may be
 * destroyed during a wait, so the steps test a QPointer afterwards before touching members again.
 */
#include "features/import/audio_import_service.h"

#include "features/history/ports.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Falls back to English when no localization manager exists. Each import takes its texts once at
// the start and passes them on by value, so one import keeps one set of texts throughout.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

using Json = nlohmann::ordered_json;

Json text(const QString &value) { return value.toStdString(); }
Json textOrNull(const std::optional<QString> &value) { return value ? text(*value) : Json(nullptr); }

// Whether FFmpeg's reading of a file lists an audio stream ("Stream #0:1(eng): Audio: aac …").
bool listsAudioStream(const QString &log) {
    // The part between the stream number and the colon takes an optional language or id, such as
    // "(eng)" in "Stream #0:1(eng): Audio: ". It excludes newlines, so a video line cannot be
    // joined to an audio line below it.
    static const QRegularExpression re(QStringLiteral("Stream #\\d+:\\d+[^:\\n]*: Audio: "));
    return re.match(log).hasMatch();
}

// The length of a file's first audio stream, read packet by packet without decoding, for a file
// whose header gives none: the last "out_time_us=" of FFmpeg's progress report. None when the run
// fails or reports no time above zero.
QCoro::Task<std::optional<qint64>> scanAudioLengthUs(QString path, std::shared_ptr<FfmpegRunGroup> runs) {
    // Maps only the first audio stream, copies its packets instead of decoding them and throws the
    // result away in the null muxer. The progress report goes to standard output as key=value
    // lines, which is what the expression below reads.
    QCoro::Task<FfmpegExecutionResult> scanning =
        runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostats"),
                   QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c"), QStringLiteral("copy"),
                   QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                  std::move(runs));
    const FfmpegExecutionResult scan = co_await std::move(scanning);
    if (!scan.succeeded()) co_return std::nullopt;
    // Multiline mode lets ^ and $ match at each line, and the optional \r accepts Windows line
    // ends. At most 15 digits are taken, so the number always fits a qint64; a line with "N/A" or
    // a negative time does not match and is passed over.
    static const QRegularExpression re(QStringLiteral("^out_time_us=(\\d{1,15})\\r?$"), QRegularExpression::MultilineOption);
    std::optional<qint64> last;
    // FFmpeg repeats the report while it reads, with a growing time, so each match replaces the
    // one before. Reports of 30000000 and then 61500000 leave 61.5 seconds.
    for (QRegularExpressionMatchIterator it = re.globalMatch(scan.output); it.hasNext();) last = it.next().captured(1).toLongLong();
    if (!last || *last <= 0) co_return std::nullopt;
    co_return last;
}

class FfmpegMediaLengthProbe final : public MediaLengthProbe {
public:
    QCoro::Task<FfmpegProbeResult> probe(QString path, std::shared_ptr<FfmpegRunGroup> runs) const override {
        return probeFfmpegMedia(std::move(path), std::move(runs));
    }
    QCoro::Task<std::optional<qint64>> scanAudioLength(QString path, std::shared_ptr<FfmpegRunGroup> runs) const override {
        return scanAudioLengthUs(std::move(path), std::move(runs));
    }
};

}  // namespace

// The probe has no state, so one static instance serves every caller. It is made on first use and
// lives until the program ends, which meets the service's need for a probe that outlives it.
const MediaLengthProbe &MediaLengthProbe::ffmpeg() {
    static const FfmpegMediaLengthProbe probe;
    return probe;
}

int AudioImportService::estimateDurationMinutes(const QString &text) {
    // Counts words in one pass without copying the text: a multi-megabyte paste stays cheap.
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A word is counted at its first character after a space or the start, so runs of spaces
        // and line breaks add nothing.
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    // Rounds up: 150 words give 299 / 150 = 1 minute and 151 give 300 / 150 = 2. Empty text gives
    // 0, which the maximum lifts to 1.
    return static_cast<int>(std::max<qsizetype>(1, (words + 149) / 150));
}

// Without a progress value the old one stays, so a failure text leaves the progress where the
// import stopped. The members are set before the signal, and the signal goes out before the
// caller's callback, so both see the new state.
void AudioImportService::setStatus(const QString &status, std::optional<double> progress,
                                   const std::function<void(QString)> &onStatus) {
    status_ = status;
    if (progress) progress_ = *progress;
    emit progressChanged();
    if (onStatus) onStatus(status);
}

void AudioImportService::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit importRunningChanged();
}

void AudioImportService::setCancelled(bool cancelled) {
    if (cancelled_ == cancelled) return;
    cancelled_ = cancelled;
    emit cancelledChanged();
}

// The flag is set before anything is stopped: a killed FFmpeg run makes its step fail, and
// processAudioFileImport reads the flag to report that failure as a cancel. The run group exists
// only during a file import. With no import running this still sets the flag, which then stays
// until something resets it.
void AudioImportService::cancelImport() {
    setCancelled(true);
    // A conversion of a long file would otherwise run to its end before the cancel is seen.
    if (ffmpegRuns_)
        if (const int stopped = ffmpegRuns_->stop())
            logger().i(QStringLiteral("[AudioImport] Stopped %1 FFmpeg run(s) of the cancelled import").arg(stopped));
    if (!cancelHook_) return;
    try {
        cancelHook_();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[AudioImport] Cancel hook failed"), e);
    }
}

// The throwing form of stillWanted, called between steps. A sign-out counts as an account change,
// so text begun under one account is not stored under another or under none.
void AudioImportService::checkStillWanted(const QString &uid) const {
    if (cancelled_) throw ImportCancelledError("Import cancelled");
    const QString now = neighbours_->currentUid();
    if (now.isEmpty() || now != uid) throw ImportCancelledError("Account changed during import");
}

namespace {

// The running flag falls when the import ends, however it ends.
struct RunningImport {
    // The import's coroutine can outlive the service, so the release runs only while the service
    // still exists.
    QPointer<AudioImportService> service;
    std::function<void(AudioImportService *)> release;
    ~RunningImport() {
        if (service) release(service);
    }
};

}  // namespace

// Lower case and without dots: callers must lower a suffix before they look it up here.
const QStringList &MediaImports::supportedMediaExtensions() {
    static const QStringList kMedia = {"mp3", "wav", "m4a", "aac", "ogg", "opus", "flac", "amr",
                                       "weba", "mp4", "mkv", "avi", "mov", "webm", "3gp"};
    return kMedia;
}

QString MediaImports::sessionNameOf(const QString &filePath) {
    const QFileInfo file(filePath);
    const QString name = file.fileName();
    const QString suffix = file.suffix();
    // Only a listed media extension is cut, in any letter case: "Talk.part1.MP3" becomes
    // "Talk.part1", while "notes.v2" stays whole. A name that is nothing but an extension, such as
    // ".mp3", also stays, since cutting it would leave an empty title.
    if (suffix.size() + 1 >= name.size() || !supportedMediaExtensions().contains(suffix.toLower())) return name;
    return name.chopped(suffix.size() + 1);
}

bool AudioImportService::stillWanted(const QString &uid) const {
    if (cancelled_) return false;
    const QString now = neighbours_->currentUid();
    return !now.isEmpty() && now == uid;
}

QCoro::Task<Json> AudioImportService::processTranscriptImport(TranscriptImportRequest request) {
    const AppLocalizations t = texts();
    // Thrown before the guard below exists, so a refused second call does not clear the running
    // import's flag. No wait lies between this test and setRunning, so two calls on the event loop
    // cannot both pass.
    if (running_) throw std::logic_error(t.mediaImportAlreadyRunning().toStdString());
    QPointer self(this);
    setRunning(true);
    // Declared outside the try block, so the handlers below still run with the import marked as
    // running. The hook is cleared before the flag falls, so a listener to that change finds no
    // hook of the finished import.
    RunningImport running{self, [](AudioImportService *s) {
                              s->cancelHook_ = nullptr;
                              s->setRunning(false);
                          }};

    // Copied because the request is moved into storeTranscript, while the failure handler still
    // needs the callback.
    const std::function<void(QString)> onStatus = request.onStatus;
    try {
        const QString uid = neighbours_->currentUid();
        if (uid.isEmpty()) throw std::runtime_error("No signed-in user");
        if (request.expectedUid && *request.expectedUid != uid) throw ImportCancelledError("Account changed before import");
        // Reset before the readiness check, which may take a while: a cancel pressed meanwhile counts.
        if (request.resetCancellation) setCancelled(false);
        {
            QCoro::Task<void> checking = neighbours_->requireAiReady(this);
            co_await std::move(checking);
            // The service may have been destroyed during the wait. Ending as a cancel takes the
            // handler that touches no member.
            if (!self) throw ImportCancelledError("Import service gone");
        }
        progress_ = 0;
        status_.clear();
        emit progressChanged();
        QCoro::Task<Json> storing = storeTranscript(std::move(request), uid, t);
        Json row = co_await std::move(storing);
        co_return row;
    } catch (const ImportCancelledError &) {
        // A cancel passes on without an error log or the failure status; the caller tells it apart
        // by its type.
        throw;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[AudioImport] Error processing transcript import"), e);
        if (self) setStatus(t.mediaImportFailedStatus(), std::nullopt, onStatus);
        throw;
    }
}

QCoro::Task<Json> AudioImportService::processAudioFileImport(AudioFileImportRequest request) {
    const AppLocalizations t = texts();
    if (running_) throw std::logic_error(t.mediaImportAlreadyRunning().toStdString());
    QPointer self(this);
    // Set before the running flag, whose signal may lead a listener to ask isFileImportRunning.
    fileImport_ = true;
    setRunning(true);
    RunningImport running{self, [](AudioImportService *s) {
                              s->cancelHook_ = nullptr;
                              s->fileImport_ = false;
                              s->ffmpegRuns_.reset();
                              s->setRunning(false);
                          }};
    // The import's temporary folder goes however the import ends; a transcriber that still reads
    // from it has disposed of its own files before it answered.
    std::optional<QString> workDirectory;
    // Holds a pointer to the optional because the folder is made later; until then there is
    // nothing to remove. It is declared after the running guard and so destroyed before it: the
    // folder is gone before another import can start.
    struct RemoveFolder {
        std::optional<QString> *path;
        ~RemoveFolder() {
            if (*path && QDir(**path).exists() && !QDir(**path).removeRecursively())
                logger().w(QStringLiteral("[AudioImport] Temporary import folder cleanup failed"));
        }
    } removeFolder{&workDirectory};

    // Turns true once the flag of an earlier import is cleared. Without it, a failure before that
    // point, such as no signed-in user, could be mistaken for a cancel because of the old flag.
    bool cancellable = false;
    try {
        const QString uid = neighbours_->currentUid();
        if (uid.isEmpty()) throw std::runtime_error("No signed-in user");
        if (request.expectedUid && *request.expectedUid != uid) throw ImportCancelledError("Account changed before import");
        setCancelled(false);
        // A fresh group for each file import, shared by the probe, the packet scan and the
        // transcription job, so that one cancel reaches the runs of all three.
        ffmpegRuns_ = std::make_shared<FfmpegRunGroup>();
        cancellable = true;
        progress_ = 0;
        status_.clear();
        emit progressChanged();
        // The AI route is checked before the long transcription, not after it.
        {
            QCoro::Task<void> checking = neighbours_->requireAiReady(this);
            co_await std::move(checking);
            if (!self) throw ImportCancelledError("Import service gone");
        }
        checkStillWanted(uid);

        const QString root = neighbours_->workRoot();
        // mkpath also succeeds for a folder that already exists. QTemporaryDir then replaces the X
        // letters with a unique ending, so this import gets a folder of its own.
        const QString base = root.isEmpty() ? QDir::tempPath() : root;
        if (!QDir().mkpath(base)) throw std::runtime_error("The import folder cannot be made");
        QTemporaryDir made(QDir(base).filePath(QStringLiteral("rozi-media-import-XXXXXX")));
        if (!made.isValid()) throw std::runtime_error("The import folder cannot be made");
        // Leaves the removal to removeFolder alone, which logs when it fails. Once the path is
        // assigned below, every exit from the import removes the folder.
        made.setAutoRemove(false);
        workDirectory = made.path();

        QCoro::Task<std::pair<AudioFileTranscript, qint64>> transcribing = transcribeMediaFile(request, uid, *workDirectory, t);
        const std::pair<AudioFileTranscript, qint64> transcribed = co_await std::move(transcribing);
        const QString &transcript = transcribed.first.text;
        if (!self) throw ImportCancelledError("Import service gone");
        checkStillWanted(uid);
        // Text of nothing but white space counts as no speech, and no session row is made for it.
        if (transcript.trimmed().isEmpty())
            throw AudioFileImportError("The file holds no speech", t.noTranscriptAvailable());

        TranscriptImportRequest store;
        store.text = transcript;
        store.sessionType = request.sessionType;
        store.customSessionTypeId = request.customSessionTypeId;
        store.customSessionTypeSnapshot = request.customSessionTypeSnapshot;
        store.sessionContextSnapshot = request.sessionContextSnapshot;
        store.topicKey = request.topicKey;
        store.importType = QStringLiteral("audio");
        store.originalFilename = sessionNameOf(request.filePath);
        store.resetCancellation = false;
        // Microseconds to whole minutes, rounded up: 61,500,000 gives 121,499,999 / 60,000,000 =
        // 2, and exactly 60,000,000 gives 1. The eight-hour limit checked earlier keeps the result
        // at 480 or less, well within an int.
        store.durationMinutes = static_cast<int>(std::max<qint64>(1, (transcribed.second + 59'999'999) / 60'000'000));
        store.whisperLabelsUnavailable = transcribed.first.whisperLabelsUnavailable;
        // Goes straight to the storing step: processTranscriptImport would refuse, because this
        // import already holds the running flag.
        QCoro::Task<Json> storing = storeTranscript(std::move(store), uid, t);
        Json row = co_await std::move(storing);
        co_return row;
    } catch (const ImportCancelledError &) {
        throw;
    } catch (const std::exception &e) {
        // A step the cancel stopped (an FFmpeg run killed) fails with its own error: it is the cancel.
        if (cancellable && self && self->cancelled_) throw ImportCancelledError("Import cancelled");
        logger().e(QStringLiteral("[AudioImport] Error processing audio file import"), e);
        if (self) setStatus(t.mediaImportFailedStatus(), std::nullopt, {});
        throw;
    }
}

// A file import's side of its transcription: the progress between 5 and 45 %, the import's cancel
// and whether the import still wants the text.
class AudioImportService::FileTranscriptionRun final : public AudioFileTranscriptionRun {
public:
    FileTranscriptionRun(QPointer<AudioImportService> service, QString uid) : service_(std::move(service)), uid_(std::move(uid)) {}

    void progress(double share) override {
        // A report that arrives after the import has ended, or after the service is gone, is
        // dropped.
        if (!service_ || !service_->running_) return;
        // The share is clamped first, so an out-of-range report cannot leave the band: 0.5 gives
        // 0.05 + 0.2 = 0.25. The current status text is passed again, so only the progress
        // changes.
        service_->setStatus(service_->status_, 0.05 + 0.4 * std::clamp(share, 0.0, 1.0), {});
    }
    // False as well when the service no longer exists, so the transcriber stops instead of working
    // for nobody.
    bool stillWanted() const override { return service_ && service_->stillWanted(uid_); }
    void setCancel(std::function<void()> cancel) override {
        if (service_) service_->cancelHook_ = std::move(cancel);
    }

private:
    const QPointer<AudioImportService> service_;
    const QString uid_;
};

// The arguments are taken by value because the coroutine keeps using them after its waits, when a
// caller's own objects might be gone. The cheap checks on the file come before any FFmpeg run.
QCoro::Task<std::pair<AudioFileTranscript, qint64>> AudioImportService::transcribeMediaFile(AudioFileImportRequest request, QString uid, QString workDirectory,
                                                            AppLocalizations t) {
    QPointer self(this);
    const QFileInfo file(request.filePath);
    if (!file.exists() || !file.isFile() || !file.isReadable())
        throw AudioFileImportError("The media file cannot be read", t.fileNotFound());
    const QString suffix = file.suffix().toLower();
    if (!supportedMediaExtensions().contains(suffix)) {
        QStringList dotted;
        for (const QString &e : supportedMediaExtensions()) dotted << QLatin1Char('.') + e;
        // A file without an extension is named in full in the message, since there is no suffix to
        // show.
        throw AudioFileImportError("Unsupported media extension",
                                   t.unsupportedFileFormat(suffix.isEmpty() ? file.fileName() : suffix, dotted.join(QStringLiteral(", "))));
    }
    // A file of exactly the limit still passes, and so does a length of exactly eight hours
    // further down.
    if (file.size() > kMaxMediaFileBytes) throw AudioFileImportError("The media file is too large", t.importInvalidFile());

    setStatus(t.preparingAudioFile(), 0.0, {});
    // A share of its own keeps the group alive through the waits, even if the service is destroyed
    // meanwhile.
    const std::shared_ptr<FfmpegRunGroup> runs = ffmpegRuns_;
    QCoro::Task<FfmpegProbeResult> probing = media_.probe(file.absoluteFilePath(), runs);
    const FfmpegProbeResult probe = co_await std::move(probing);
    if (!self) throw ImportCancelledError("Import service gone");
    checkStillWanted(uid);
    // A recording written as a stream (a browser's WebM) gives no length in its header; its audio
    // is still listed, and its length is read from its packets.
    std::optional<qint64> lengthUs = probe.run.error ? std::nullopt : probe.durationUs;
    // The slower packet scan runs only when FFmpeg ran without error, gave no length and did list
    // audio. A file with neither length nor audio falls through to the refusal below.
    if (!lengthUs && !probe.run.error && listsAudioStream(probe.run.output)) {
        QCoro::Task<std::optional<qint64>> scanning = media_.scanAudioLength(file.absoluteFilePath(), runs);
        lengthUs = co_await std::move(scanning);
        if (!self) throw ImportCancelledError("Import service gone");
        checkStillWanted(uid);
    }
    if (!lengthUs) {
        // Only the last 2000 characters of FFmpeg's diagnostics are logged, which keeps the entry
        // bounded.
        logger().w(QStringLiteral("[AudioImport] The media file has no readable duration: ") + probe.run.diagnostics().right(2000));
        throw AudioFileImportError("FFmpeg cannot read the media file", t.importInvalidFile());
    }
    if (*lengthUs > kMaxMediaDurationUs)
        throw AudioFileImportError("The media file is too long", t.importInvalidFile());

    // 0.05 is also where FileTranscriptionRun starts counting, so the first report of the
    // transcriber does not move the progress back.
    setStatus(t.transcribingAudio(), 0.05, {});
    AudioFileTranscriptionJob job;
    job.inputPath = file.absoluteFilePath();
    job.workDirectory = workDirectory;
    // The run holds the service through a QPointer, so a transcriber that keeps it longer does not
    // reach a destroyed service.
    job.run = std::make_shared<FileTranscriptionRun>(self, uid);
    job.ffmpegRuns = runs;
    QCoro::Task<AudioFileTranscript> transcribing = neighbours_->transcribeFile(std::move(job));
    AudioFileTranscript transcript = co_await std::move(transcribing);
    if (!self) throw ImportCancelledError("Import service gone");
    // The hook belongs to the transcription that has just ended; a cancel during storing must not
    // call it and works through the flag alone.
    cancelHook_ = nullptr;
    co_return std::pair<AudioFileTranscript, qint64>{std::move(transcript), *lengthUs};
}

// The shared end of both imports; the caller must already hold the running flag. The order is
// local row, queued upload, label note, finalization. A cancel seen after the insert ends the
// import with an error but leaves the stored row, as nothing here takes it back.
QCoro::Task<Json> AudioImportService::storeTranscript(TranscriptImportRequest request, QString uid, AppLocalizations t) {
    QPointer self(this);
    const std::function<void(QString)> onStatus = request.onStatus;
    {
        checkStillWanted(uid);
        setStatus(t.creatingSession(), std::nullopt, onStatus);

        const QString firestoreId = neighbours_->newCloudId(uid);
        if (firestoreId.isEmpty()) throw std::runtime_error("No cloud session id");
        // A file import brings its measured length; pasted text has none and is estimated from its
        // words.
        const int duration = request.durationMinutes ? *request.durationMinutes : estimateDurationMinutes(request.text);
        // The request's own choice wins over the sync setting. It decides both the mark in the row
        // and whether the upload is queued.
        const bool cloudAllowed =
            request.cloudUploadAllowed.value_or(neighbours_->isCloudSyncEnabled());
        std::optional<ImportTopic> topic;
        // An empty key counts as no topic, and a key that resolves to nothing leaves the topic
        // fields unset.
        if (request.topicKey && !request.topicKey->isEmpty()) topic = neighbours_->resolveTopic(*request.topicKey);
        // Read once, so the row and the finalization carry the same start time.
        const QDateTime start = Clock::instance().now();
        const std::optional<QString> deviceId = neighbours_->deviceId();

        ImportedTranscriptSession imported;
        imported.userId = uid;
        imported.cloudUploadAllowed = cloudAllowed;
        imported.firestoreId = firestoreId;
        imported.start = start;
        imported.duration = duration;
        imported.transcript = request.text;
        imported.sessionType = request.sessionType;
        imported.title = request.originalFilename.value_or(kImportedTranscriptTitle);
        imported.deviceId = deviceId;
        // A topic that belongs to an organization is stored by its cloud and organization ids
        // only; the local id is left out.
        if (topic && !topic->orgId) imported.topicId = topic->id;
        if (topic) imported.topicFirestoreId = topic->firestoreId;
        if (topic) imported.topicOrgId = topic->orgId;
        imported.sourceUrl = request.sourceUrl;
        imported.sessionContextSnapshot = request.sessionContextSnapshot;
        imported.customSessionTypeId = request.customSessionTypeId;
        imported.customSessionTypeSnapshot = request.customSessionTypeSnapshot;
        Json row = session_record::importedTranscriptRow(imported);

        // The row is passed as a copy, so this one stays whole and can be answered to the caller
        // with its new id.
        QCoro::Task<qint64> inserting = neighbours_->insertSessionRow(row);
        const qint64 localId = co_await std::move(inserting);
        if (!self) throw ImportCancelledError("Import service gone");
        session_record::setInsertedRowId(row, localId);
        logger().i(QStringLiteral("[AudioImport] Stored imported %1 session %2 (%3 characters)")
                       .arg(request.importType, QString::number(localId), QString::number(request.text.size())));

        // The cloud document is queued, not waited for: the local row is what the import answers.
        if (cloudAllowed) {
            fireAndForget(neighbours_->uploadCloudDocument(localId, firestoreId),
                          QStringLiteral("[AudioImport] Cloud document of the imported session failed"), FailureLogLevel::Warning);
        }

        // Whether the on-device separation labelled the text: the stored transcript says why it
        // shows no speakers. Never fails the import. After the upload is queued, which starts as
        // the importing user: a sign-out during the note must not cost the row its upload.
        if (request.whisperLabelsUnavailable) {
            // A failed note is only logged by its type, and the import goes on. The test for a
            // destroyed service stands after the handler, which would otherwise be in a position
            // to swallow it.
            try {
                QCoro::Task<void> noting = neighbours_->noteWhisperLabelAvailability(localId, *request.whisperLabelsUnavailable);
                co_await std::move(noting);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[WhisperOffline] Local note persistence failed (%1)").arg(LogError::typeNameOf(e)));
            }
            if (!self) throw ImportCancelledError("Import service gone");
        }
        checkStillWanted(uid);

        // A file import arrives here from at most 0.45, so 0.5 continues its progress; a text
        // import jumps here from 0.
        setStatus(t.generatingSummary(), 0.5, onStatus);
        {
            ImportFinalization finalization;
            finalization.sessionId = localId;
            finalization.firestoreId = firestoreId;
            finalization.durationMinutes = duration;
            finalization.sessionType = request.sessionType;
            finalization.originalFilename = request.originalFilename;
            finalization.topicFirestoreId = topic ? topic->firestoreId : std::nullopt;
            if (request.sessionContextSnapshot) finalization.sessionContextSnapshot = request.sessionContextSnapshot->toJsonMap();
            finalization.startTime = start;
            finalization.transcript = request.text;
            // A failure here reaches the caller's handler and gives the failed status, although
            // the session row is already stored.
            QCoro::Task<void> finalizing = neighbours_->finalize(std::move(finalization));
            co_await std::move(finalizing);
            if (!self) throw ImportCancelledError("Import service gone");
        }
        // A cancel or account change during the finalization still ends as a cancel, so the
        // complete status is not shown for it.
        checkStillWanted(uid);
        setStatus(t.importDataComplete(), 1.0, onStatus);
        co_return row;
    }
}
