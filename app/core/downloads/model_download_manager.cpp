/*
 * Fetches model files into one owner-only directory and gives a file its final name once its
 * checks have passed. A catalogue file from a URL and the large speech model take the same route:
 * each builds a download closure and validator closures for downloadValidatedFileAtomically, which
 * fills a partial beside the final path, validates it and has promote rename it. Progress, status
 * and the cancel token are members changed through setState, so stateChanged follows each change.
 * The manager may be destroyed while a download is suspended, so the download coroutines hold it
 * in a QPointer and test that before touching members again. Cancelling goes through a token
 * shared with the running transfer; a controlled download also obeys its control at checkpoints.
 */
#include "model_download_manager.h"

#include <sys/stat.h>

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "core/config/deployment_config.h"
#include "core/files/file_digest.h"
#include "core/ai/local_ai_state_error.h"
#include "runtime/logger.h"
#include "core/downloads/model_file_diagnostics.h"
#include "core/downloads/model_file_downloader.h"
#include "core/files/storage_checker.h"
#include "core/config/settings.h"

#include <QCoreApplication>

#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <filesystem>

namespace {

const QString kDownloadFailed = QStringLiteral("Download failed");
const QString kDownloadCancelled = QStringLiteral("Download cancelled");

// Failure is logged and not thrown, because callers use this while cleaning up after another error
// that must reach the user. QFile::remove reports just a bool, so an exception is built here for
// modelOperationFailure to describe.
void deleteIfExists(const QString &path) {
    if (!QFile::exists(path) || QFile::remove(path)) return;
    logger().w(QStringLiteral("[ModelDownloadManager] Failed to delete temp download: ") +
               modelOperationFailure(ModelFileOperation::cleanup,
                                     std::make_exception_ptr(std::filesystem::filesystem_error(
                                         "delete", std::make_error_code(std::errc::permission_denied)))));
}


// The file a resumable download keeps its bytes in between runs: one name per final file and
// `identity` (what the bytes must become), beside the final file, never in a shared folder; named
// as the downloader names its own partials.
QString partialPathFor(const QString &finalPath, const QString &identity) {
    return ModelFileDownload::partialPathFor(finalPath, identity);
}

// What the bytes of a catalogue download must become: the file at its digest, or from its address.
QString downloadIdentity(const QString &fileName, const QString &digest, const QString &url) {
    // The digest wins over the address, so a partial can still be resumed after the same file
    // moves to another URL. Without a digest the URL is the identity, and a new address starts a
    // new partial.
    return fileName + QLatin1Char('\n') + (digest.isEmpty() ? url : digest);
}

// The final files some manager of this process is downloading now.
QSet<QString> &filesInFlight() {
    // Keyed by final path and shared by all managers, so two of them cannot write one partial at
    // once. The set has no lock: its users must stay on one thread.
    static QSet<QString> files;
    return files;
}

}  // namespace

ModelDownloadManager::ModelDownloadManager(QObject *parent) : ModelDownloadManager(Options{}, parent) {}

// A network manager passed in the options stays the caller's to delete; one created here is a
// child of this object and goes with it.
ModelDownloadManager::ModelDownloadManager(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)) {
    network_ = options_.network ? options_.network : new QNetworkAccessManager(this);
}

// The transfer holds its own reference to the token, so it still sees the cancel after this object
// is gone. The coroutines then find their QPointer null and leave the members alone.
ModelDownloadManager::~ModelDownloadManager() {
    if (cancelToken_) cancelToken_->cancel(QStringLiteral("Download cancelled by user"));
}

// The change is complete before the signal goes out, so a directly connected slot reads the new
// values. Related fields belong in one call, or listeners see a half-made state between two
// signals.
void ModelDownloadManager::setState(std::function<void()> change) {
    change();
    emit stateChanged();
}

// Gives the modification time in microseconds and the size, or nothing for a missing path or
// anything but a regular file. A time of 5 s and 1500 ns becomes 5000001, as the division drops
// the rest below a microsecond.
std::optional<ModelDownloadManager::FileMetadata> ModelDownloadManager::modelFileMetadata(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const qint64 micros = qint64(st.st_mtim.tv_sec) * 1'000'000 + qint64(st.st_mtim.tv_nsec) / 1000;
    return FileMetadata{micros, qint64(st.st_size)};
}

// Works out the directory on every call, creates it when absent and tightens its permissions.
// Failing to do so is logged at most, so the returned path is no proof that the directory exists.
QString ModelDownloadManager::getModelsDirectory() {
    QString base = options_.modelsDirectory;
    if (base.isEmpty())
        base = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("rozi_models"));
    if (!QDir(base).exists()) {
        QDir().mkpath(base);
        logger().i(QStringLiteral("Created models directory"));
    }
    // Downloaded models and their partials are this user's alone.
    constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Qt also reports the current user's own flags here, so the test below masks the bits it cares
    // about instead of comparing the whole value. Mode 0755 has group and other bits and is set to
    // 0700; a directory already at 0700 is left untouched.
    const QFileDevice::Permissions now = QFile::permissions(base);
    if (((now & kOthers) || (now & kOwnerOnly) != kOwnerOnly) && !QFile::setPermissions(base, kOwnerOnly))
        logger().w(QStringLiteral("[ModelDownloadManager] Could not make the models directory private"));
    return base;
}

// Needs no manager, so validators can run it after the manager is destroyed. The expected digest
// is trimmed and lowercased because the comparison is exact. An unreadable digest and a differing
// one get different messages on purpose: confirmsReplaceable accepts "SHA-256 mismatch" as proof
// of a bad file, but not "SHA-256 check failed".
QCoro::Task<ModelValidationResult> ModelDownloadManager::validateSha256(QString path, QString expectedSha256) {
    const QString expected = expectedSha256.trimmed().toLower();
    auto hashing = fileSha256(path);
    const std::optional<QString> digest = co_await std::move(hashing);
    if (!digest) co_return ModelValidationResult::invalid(QStringLiteral("SHA-256 check failed: file does not exist."));
    if (*digest == expected) co_return ModelValidationResult::valid();
    logger().w(QStringLiteral("[ModelDownloadManager] SHA-256 mismatch for downloaded model"));
    co_return ModelValidationResult::invalid(QStringLiteral("SHA-256 mismatch. Downloaded file may be corrupt."));
}

// The quick check: size first, then the four magic bytes, with no hashing. It is synchronous and
// uses no instance state, so the transfer's validate callback can call it without a manager.
// confirmsReplaceable searches for parts of these messages, so rewording one changes which
// existing files may be replaced.
ModelValidationResult ModelDownloadManager::validateModelFile(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists()) return ModelValidationResult::invalid(QStringLiteral("Model file does not exist: ") + info.fileName());
    const qint64 size = info.size();
    if (size < kLargeModelMinBytes)
        return ModelValidationResult::invalid(QStringLiteral("Model file size (%1 bytes) is below expected minimum (%2 bytes). File may be truncated or corrupt.")
                           .arg(size)
                           .arg(kLargeModelMinBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger().e(QStringLiteral("Error validating model file"));
        return ModelValidationResult::invalid(QStringLiteral("Validation error: could not open the file"));
    }
    const QByteArray head = file.read(4);
    if (head.size() < 4) return ModelValidationResult::invalid(QStringLiteral("Model file too small to contain GGML header."));
    // Assembles the bytes in little-endian order whatever the host is: 6C 6D 67 67 in the file
    // gives 0x67676D6C. The uchar casts keep a byte of 0x80 or more from being sign-extended over
    // the higher bits.
    const quint32 magic = quint32(uchar(head[0])) | (quint32(uchar(head[1])) << 8) | (quint32(uchar(head[2])) << 16) |
                          (quint32(uchar(head[3])) << 24);
    if (magic != 0x67676D6Cu)
        return ModelValidationResult::invalid(QStringLiteral("Invalid GGML magic number: 0x%1. File is not a valid GGML model.").arg(magic, 0, 16));
    return ModelValidationResult::valid();
}

// The quick check runs first so that a truncated or foreign file is turned down without hashing
// all of it. A digest in the options takes precedence over the deployment configuration, even when
// it is empty.
QCoro::Task<ModelValidationResult> ModelDownloadManager::validateLargeModel(QString path) {
    const ModelValidationResult quick = validateModelFile(path);
    if (!quick.isValid) co_return quick;
    // Native code parses this file: its bytes must be the published ones, not just the right size and magic.
    const QString digest = options_.largeModelSha256.value_or(DeploymentConfig::current().largeWhisperModelSha256).trimmed();
    // With no digest the model is refused, not accepted unchecked. The wording matches no marker
    // in confirmsReplaceable, so a missing configuration cannot cause an existing model to be
    // overwritten.
    if (digest.isEmpty()) co_return ModelValidationResult::invalid(QStringLiteral("SHA-256 check failed: no digest is configured."));
    auto checking = validateSha256(path, digest);
    co_return co_await std::move(checking);
}

// Tells a file shown to have wrong content from one that merely could not be checked. "Validation
// error: could not open the file" matches no marker and gives false, so promote keeps the existing
// file; "SHA-256 mismatch..." gives true. The markers are substrings of the validators' messages
// and must be changed together with them.
bool ModelDownloadManager::confirmsReplaceable(const ModelValidationResult &result) {
    if (result.isValid || !result.errorMessage) return false;
    for (const char *marker : {"below expected minimum", "Invalid GGML magic", "Model file too small to contain GGML header",
                               "File too small to be a GGUF model", "Could not read GGUF header", "Invalid GGUF magic",
                               "SHA-256 mismatch"})
        if (result.errorMessage->contains(QLatin1String(marker))) return true;
    return false;
}

// Moves a validated temp file to its final name. It returns normally in two cases: the temp was
// renamed, or a valid file was already there and was kept, which leaves the temp for the caller to
// delete. Everything else is thrown.
QCoro::Task<void> ModelDownloadManager::promote(std::shared_ptr<SpeechModelDownloadControl> control, QString finalPath,
                                                QString tempPath, Check validateExisting) {
    // Waits again if the control was paused anew by the time the wait ended, and tests for
    // cancellation once no pause is left. Without a control it does nothing. The closure owns the
    // captured control, so it has to outlive each task it returns, as it does here.
    const auto checkpoint = [control]() -> QCoro::Task<void> {
        if (!control) co_return;
        do {
            auto waiting = control->checkpoint();
            co_await std::move(waiting);
        } while (control->isPaused());
        if (control->isCancelled()) throw SpeechModelDownloadCancelled();
    };
    {
        // Validation can take long, so a pause or cancel that arrived meanwhile takes effect here,
        // before the final path is touched.
        auto waiting = checkpoint();
        co_await std::move(waiting);
    }
    // QFile::rename does not overwrite, so failure here usually means the final name is taken. If
    // the name is free, the cause lies elsewhere and the next check throws.
    if (QFile::rename(tempPath, finalPath)) co_return;
    if (!QFile::exists(finalPath))
        throw std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::io_error));
    // An empty validator means the caller has no way to judge the old file, and it is replaced
    // without being asked about.
    if (validateExisting) {
        auto checking = validateExisting(finalPath);
        const ModelValidationResult existing = co_await std::move(checking);
        if (existing.isValid) {
            logger().i(QStringLiteral("[ModelDownloadManager] Existing final model already valid; keeping it after rename collision."));
            co_return;
        }
        // An existing file that could not be judged, for instance because it would not open, is
        // not given up for the new one. The throw makes the caller delete the temp file and pass
        // the error on.
        if (!confirmsReplaceable(existing))
            throw LocalAiStateError(
                ("Existing final model replacement blocked because validation did not confirm corruption: " +
                 existing.errorMessage.value_or(QString()))
                    .toStdString());
    }
    logger().w(QStringLiteral("[ModelDownloadManager] Replacing existing model after temp validation because direct rename failed: ") +
               modelOperationFailure(ModelFileOperation::promote,
                                     std::make_exception_ptr(std::filesystem::filesystem_error(
                                         "rename", std::make_error_code(std::errc::file_exists)))));
    {
        // Checking the existing file suspended once more, so this is the last point at which a
        // cancel leaves that file in place.
        auto waiting = checkpoint();
        co_await std::move(waiting);
    }
    // The old file has to go first, because the rename would refuse an occupied name.
    QFile::remove(finalPath);
    if (!QFile::rename(tempPath, finalPath))
        throw std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::io_error));
}

// Returns the final path on success and nothing when the download reports false or the candidate
// is invalid; exceptions pass through after cleanup. With an identity the temp name is stable and
// survives a failed transfer, so the next run can resume; without one it is unique and is deleted
// on each failure. The closures are taken by value so that their captures live as long as this
// coroutine.
QCoro::Task<std::optional<QString>> ModelDownloadManager::downloadValidatedFileAtomically(
    QString finalPath, std::function<QCoro::Task<bool>(QString)> download, Check validateExisting, Check validateCandidate,
    std::shared_ptr<SpeechModelDownloadControl> control, std::optional<QString> identity) {
    QString temp;
    if (identity) {
        temp = partialPathFor(finalPath, *identity);
    } else {
        // The clock value and the counter together keep two runs within one millisecond apart, in
        // the form "<final>.<time>.<counter>.partial".
        temp = finalPath + QLatin1Char('.') + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) +
               QLatin1Char('.') + QString::number(tempCounter_++) + QStringLiteral(".partial");
        deleteIfExists(temp);
    }
    bool downloaded = false;
    try {
        if (control) {
            auto waiting = control->checkpoint();
            co_await std::move(waiting);
        }
        auto downloading = download(temp);
        downloaded = co_await std::move(downloading);
    } catch (...) {
        // An identified partial stays on disk here, since its bytes are what the next run
        // continues from.
        if (!identity) deleteIfExists(temp);
        throw;
    }
    if (!downloaded) {
        if (!identity) deleteIfExists(temp);
        co_return std::nullopt;
    }
    // From here on the transfer is complete, so the temp file is deleted on any failure, with or
    // without an identity.
    try {
        auto checking = validateCandidate(temp);
        const ModelValidationResult candidate = co_await std::move(checking);
        if (!candidate.isValid) {
            logger().w(QStringLiteral("[ModelDownloadManager] Temp download validation failed"));
            // Resuming bytes that are complete but wrong would fail the same check again, so even
            // an identified partial is dropped and the next run starts from zero.
            deleteIfExists(temp);
            co_return std::nullopt;
        }
        auto promoting = promote(control, finalPath, temp, validateExisting);
        co_await std::move(promoting);
    } catch (...) {
        deleteIfExists(temp);
        throw;
    }
    // After a rename there is nothing left to delete; this matters when promote kept the existing
    // valid file.
    deleteIfExists(temp);
    co_return finalPath;
}

// Nothing means "go ahead", and that covers an unknown file size and unknown free space as well as
// enough room. For a file of 100 MiB with 30 MiB already fetched, the need is 70 MiB plus the
// safety margin; a partial larger than the file counts as zero left, not as a negative need.
std::optional<ModelDownloadManager::FreeSpaceShortfall> ModelDownloadManager::freeSpaceShortfall(const QString &directory,
                                                                                                  qint64 bytes, qint64 partialBytes) {
    if (bytes <= 0) return std::nullopt;
    const std::optional<qint64> available = StorageChecker::freeBytes(directory);
    if (!available) return std::nullopt;
    // Room for the rest of the file and a little to spare for the file system.
    const qint64 needed =
        std::max<qint64>(0, bytes - std::max<qint64>(0, partialBytes)) + qint64(StorageChecker::kSafetyMarginMB) * 1024 * 1024;
    if (*available >= needed) return std::nullopt;
    return FreeSpaceShortfall{needed, *available};
}

std::optional<ModelDownloadManager::FreeSpaceShortfall> ModelDownloadManager::freeSpaceShortfallFor(const QString &fileName,
                                                                                                    const QString &expectedSha256,
                                                                                                    qint64 bytes) {
    return freeSpaceShortfall(getModelsDirectory(), bytes, resumableBytes(fileName, expectedSha256));
}

// Bytes on disk that downloadFromUrl would continue from, or 0 when there is no partial. The
// digest is normalised exactly as there, since any difference would give another partial name.
// With an empty digest the identity depends on the URL, which is not known here, so the answer is
// 0.
qint64 ModelDownloadManager::resumableBytes(const QString &fileName, const QString &expectedSha256) {
    const QString digest = expectedSha256.trimmed().toLower();
    if (digest.isEmpty()) return 0;
    const QString partial = partialPathFor(QDir(getModelsDirectory()).filePath(fileName), downloadIdentity(fileName, digest, QString()));
    return std::max<qint64>(0, QFileInfo(partial).size());
}

// Returns the final path, or nothing with the reason in the status message. A refused second start
// changes no state, so the running download's progress stays visible. An empty digest means no
// hash check, and an expectedBytes of 0 skips the free-space check.
QCoro::Task<std::optional<QString>> ModelDownloadManager::downloadFromUrl(QString url, QString fileName,
                                                                          QString expectedSha256, qint64 expectedBytes) {
    QPointer<ModelDownloadManager> self(this);
    const QString finalPath = QDir(getModelsDirectory()).filePath(fileName);
    // One transfer per manager and one writer per file: a second start leaves the first untouched.
    if (isDownloading_ || filesInFlight().contains(finalPath)) {
        logger().w(QStringLiteral("[ModelDownloadManager] A download is already running; this one is not started"));
        co_return std::nullopt;
    }
    filesInFlight().insert(finalPath);
    // Releases the path on every way out, exceptions included. It captures the path and not the
    // manager, so it also works after the manager is gone.
    const auto released = qScopeGuard([finalPath] { filesInFlight().remove(finalPath); });
    auto token = std::make_shared<DownloadCancelToken>();
    setState([&] {
        isDownloading_ = true;
        hasError_ = false;
        statusMessage_.clear();
        downloadProgress_ = 0.0;
        receivedBytes_ = 0;
        totalBytes_ = 0;
        rate_.reset();
        cancelToken_ = token;
    });
    logger().i(QStringLiteral("[ModelDownloadManager] Starting verified model download"));
    const QString digest = expectedSha256.trimmed().toLower();
    const bool gguf = fileName.toLower().endsWith(QStringLiteral(".gguf"));

    // Checks the cheap GGUF header before hashing the whole file. The specific reason is stored in
    // the status message at once, because the caller learns only that validation failed.
    Check candidate = [self, digest, gguf](QString path) -> QCoro::Task<ModelValidationResult> {
        if (gguf) {
            const ModelValidationResult header = validateGgufFile(path);
            if (!header.isValid) {
                if (self) self->setState([&] {
                    self->statusMessage_ = QStringLiteral("Downloaded file is not a valid GGUF model: ") + header.errorMessage.value_or(QString());
                });
                co_return header;
            }
        }
        if (!digest.isEmpty()) {
            auto checking = validateSha256(path, digest);
            const ModelValidationResult result = co_await std::move(checking);
            if (!result.isValid && self)
                self->setState([&] {
                    self->statusMessage_ = QStringLiteral("Download failed integrity check: ") + result.errorMessage.value_or(QString());
                });
            co_return result;
        }
        co_return ModelValidationResult::valid();
    };
    // Used when the final name is already taken. A digest decides alone; a GGUF file without one
    // is judged by its header; for other files the check stays empty and promote replaces the old
    // file.
    Check existing;
    if (!digest.isEmpty()) {
        existing = [digest](QString path) { return validateSha256(path, digest); };
    } else if (gguf) {
        existing = [](QString path) -> QCoro::Task<ModelValidationResult> { co_return validateGgufFile(path); };
    }
    auto download = [self, url, token, candidate](QString temp) -> QCoro::Task<bool> {
        ModelFileDownloadRequest request;
        request.cancelToken = token;
        request.targetPath = temp;
        request.network = self ? self->network_ : nullptr;
        request.primaryUrl = url;
        // Resuming relies on the target path coming from the identity below, so that bytes already
        // there belong to this same file.
        request.resume = true;
        // Holds its own copy of the candidate check, whose captures must stay alive while the task
        // it starts is running.
        request.validateReplacement = [candidate](QString path) -> QCoro::Task<bool> {
            auto checking = candidate(path);
            co_return (co_await std::move(checking)).isValid;
        };
        request.onFailure = [self](QString why) {
            if (self) self->setState([&] { self->statusMessage_ = kDownloadFailed + QStringLiteral(": ") + why; });
        };
        // A total of zero or less means the size is unknown: totalBytes_ becomes 0 and the
        // progress keeps its last value. With 50 of 200 bytes received the progress is 0.25. The
        // rate takes monotonic time, so setting the system clock does not distort it.
        request.onProgress = [self](qint64 received, qint64 total) {
            if (!self) return;
            self->setState([&] {
                self->rate_.record(Clock::instance().monotonicMs(), received);
                self->receivedBytes_ = received;
                self->totalBytes_ = total > 0 ? total : 0;
                if (total > 0) self->downloadProgress_ = double(received) / double(total);
            });
        };
        auto downloading = downloadModelFileWithFailover(std::move(request));
        co_return (co_await std::move(downloading)).has_value();
    };
    const QString identity = downloadIdentity(fileName, digest, url);
    if (expectedBytes > 0) {
        // The partial an interrupted run left (see downloadValidatedFileAtomically) counts as fetched.
        const qint64 partialBytes = QFileInfo(partialPathFor(finalPath, identity)).size();
        if (const auto shortfall = freeSpaceShortfall(getModelsDirectory(), expectedBytes, partialBytes)) {
            // Shows MiB with one decimal: 1572864 bytes become "1.5".
            auto mb = [](qint64 n) { return QString::number(double(n) / (1024.0 * 1024.0), 'f', 1); };
            const QString why = QStringLiteral("Not enough free space to download the model: %1 MB needed, %2 MB free")
                                    .arg(mb(shortfall->neededBytes), mb(shortfall->freeBytes));
            logger().w(QStringLiteral("[ModelDownloadManager] ") + why);
            // The download was already announced as running, so this early exit has to undo that
            // itself; the scope guard frees the path.
            setState([&] {
                isDownloading_ = false;
                hasError_ = true;
                statusMessage_ = why;
                if (cancelToken_ == token) cancelToken_.reset();
            });
            co_return std::nullopt;
        }
    }
    std::optional<QString> result;
    try {
        auto verified = downloadValidatedFileAtomically(finalPath, download, existing, candidate, nullptr, identity);
        result = co_await std::move(verified);
        // The manager may have been destroyed during the wait. The file is in place all the same,
        // so its path is still returned, but no member may be touched.
        if (!self) co_return result;
        if (!result) {
            setState([&] {
                hasError_ = true;
                // A reason set by the validator, the failure callback or cancelDownload is kept;
                // the general text fills in when there is none.
                if (statusMessage_.isEmpty()) statusMessage_ = kDownloadFailed;
            });
        } else {
            logger().i(QStringLiteral("[ModelDownloadManager] Download complete"));
        }
    } catch (...) {
        if (!self) co_return std::nullopt;
        logger().e(QStringLiteral("[ModelDownloadManager] downloadFromUrl error: ") +
                   modelOperationFailure(ModelFileOperation::download, std::current_exception()));
        // The user sees the general text, while the details of the exception go to the log.
        setState([&] {
            hasError_ = true;
            statusMessage_ = kDownloadFailed;
        });
        result.reset();
    }
    setState([&] {
        isDownloading_ = false;
        // After cancelDownload a newer run may have stored its own token, so a run drops the token
        // only if it is still its own.
        if (cancelToken_ == token) cancelToken_.reset();
    });
    co_return result;
}

// With a control the work goes to downloadLargeModelControlled, which reports failure by throwing.
// Without one, failures end as nothing plus a status message, and each run starts from an empty
// temp file because no identity is passed.
QCoro::Task<std::optional<QString>> ModelDownloadManager::downloadLargeModel(std::shared_ptr<SpeechModelDownloadControl> control) {
    if (control) {
        auto controlled = downloadLargeModelControlled(control);
        co_return co_await std::move(controlled);
    }
    QPointer<ModelDownloadManager> self(this);
    const QString primary = options_.largeModelPrimaryUrl;
    const QString fallback =
        options_.largeModelFallbackUrl.isEmpty() ? settings().largeModelUrlDesktopFallback() : options_.largeModelFallbackUrl;
    // One address is enough; the run stops here, before any state is marked as downloading, when
    // both are empty.
    if (primary.isEmpty() && fallback.isEmpty()) {
        logger().e(QStringLiteral("Both primary and fallback model URLs are not set"));
        setState([&] {
            statusMessage_ = QStringLiteral("Model URL not configured");
            hasError_ = true;
        });
        co_return std::nullopt;
    }
    auto token = std::make_shared<DownloadCancelToken>();
    const QString finalPath = QDir(getModelsDirectory()).filePath(kLargeModelFileName);
    setState([&] {
        isDownloading_ = true;
        hasError_ = false;
        downloadProgress_ = 0.0;
        cancelToken_ = token;
    });
    logger().i(QStringLiteral("Starting model download to: ") + kLargeModelFileName);
    if (primary.isEmpty()) logger().w(QStringLiteral("Primary model URL not configured, skipping to fallback"));
    // The digest check needs the manager's options, so once the manager is gone the file counts as
    // invalid. That message is not a marker in confirmsReplaceable, so an existing model stays
    // untouched.
    Check large = [self](QString path) -> QCoro::Task<ModelValidationResult> {
        if (!self) co_return ModelValidationResult::invalid(kDownloadCancelled);
        auto checking = self->validateLargeModel(path);
        co_return co_await std::move(checking);
    };
    auto download = [self, token, primary, fallback](QString temp) -> QCoro::Task<bool> {
        ModelFileDownloadRequest request;
        request.cancelToken = token;
        request.targetPath = temp;
        request.network = self ? self->network_ : nullptr;
        request.primaryUrl = primary;
        request.fallbackUrl = fallback;
        // During the transfer the size and magic are checked; the digest follows once, in
        // validateLargeModel, before the file is promoted.
        request.validate = [](QString path) -> QCoro::Task<bool> { co_return validateModelFile(path).isValid; };
        request.onProgress = [self](qint64 received, qint64 total) {
            if (self && total > 0) self->setState([&] { self->downloadProgress_ = double(received) / double(total); });
        };
        auto downloading = downloadModelFileWithFailover(std::move(request));
        co_return (co_await std::move(downloading)).has_value();
    };
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        auto verified = downloadValidatedFileAtomically(finalPath, download, large, large, nullptr, std::nullopt);
        result = co_await std::move(verified);
        // Turns "no file" into an exception, so that one place below words all failures.
        if (!result) throw std::runtime_error("Model file was not created properly");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    if (failure) {
        QString message = kDownloadFailed;
        bool tls = false;
        bool storage = false;
        // Rethrown to sort it by type. The order matters: filesystem_error is itself a
        // std::exception and would otherwise be caught by the general handler and lose its storage
        // message.
        try {
            std::rethrow_exception(failure);
        } catch (const std::filesystem::filesystem_error &) {
            storage = true;
        } catch (const ModelDownloadHttpError &e) {
            tls = e.kind.contains(QLatin1String("ssl"), Qt::CaseInsensitive);
            message = kDownloadFailed + QStringLiteral(": ") + e.kind;
        } catch (const std::exception &e) {
            message = kDownloadFailed + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
        // A cancel comes first, because stopping a transfer can surface as a network or storage
        // error that would mislead the user.
        if (token->isCancelled()) {
            message = kDownloadCancelled;
        } else if (storage) {
            message = QStringLiteral("Unable to access storage for AI models");
            logger().e(QStringLiteral("Storage access error during model download"));
        } else if (tls) {
            const QString lastTried = fallback.isEmpty() ? primary : fallback;
            message = QStringLiteral("SSL certificate error. Please try again or download the model manually from: ") + lastTried;
            logger().e(QStringLiteral("SSL certificate verification failed"));
        } else {
            logger().e(QStringLiteral("Error downloading large model"));
        }
        setState([&] {
            isDownloading_ = false;
            hasError_ = true;
            statusMessage_ = message;
            if (cancelToken_ == token) cancelToken_.reset();
        });
        co_return std::nullopt;
    }
    setState([&] {
        isDownloading_ = false;
        if (cancelToken_ == token) cancelToken_.reset();
    });
    co_return result;
}

// Reports failure by throwing: SpeechModelDownloadCancelled for a cancel, otherwise
// SpeechModelDownloadFailure with a reason. A busy manager is refused before any state changes.
QCoro::Task<std::optional<QString>> ModelDownloadManager::downloadLargeModelControlled(
    std::shared_ptr<SpeechModelDownloadControl> control) {
    QPointer<ModelDownloadManager> self(this);
    if (isDownloading_) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    {
        auto waiting = control->checkpoint();
        co_await std::move(waiting);
    }
    // Checked again because the checkpoint may have suspended for a long pause, during which
    // another download may have started or the manager been destroyed.
    if (!self || isDownloading_) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    auto token = std::make_shared<DownloadCancelToken>();
    setState([&] {
        isDownloading_ = true;
        hasError_ = false;
        downloadProgress_ = 0.0;
        cancelToken_ = token;
    });
    const QString primary = options_.largeModelPrimaryUrl;
    const QString fallback =
        options_.largeModelFallbackUrl.isEmpty() ? settings().largeModelUrlDesktopFallback() : options_.largeModelFallbackUrl;
    const QString finalPath = QDir(getModelsDirectory()).filePath(kLargeModelFileName);
    Check large = [self](QString path) -> QCoro::Task<ModelValidationResult> {
        if (!self) co_return ModelValidationResult::invalid(kDownloadCancelled);
        auto checking = self->validateLargeModel(path);
        co_return co_await std::move(checking);
    };
    auto download = [self, token, primary, fallback, control](QString temp) -> QCoro::Task<bool> {
        ModelFileDownloadRequest request;
        request.cancelToken = token;
        request.targetPath = temp;
        request.network = self ? self->network_ : nullptr;
        request.primaryUrl = primary;
        request.fallbackUrl = fallback;
        request.control = control;
        request.validate = [](QString path) -> QCoro::Task<bool> { co_return validateModelFile(path).isValid; };
        request.onProgress = [self](qint64 received, qint64 total) {
            if (self && total > 0) self->setState([&] { self->downloadProgress_ = double(received) / double(total); });
        };
        auto downloading = downloadModelFileWithFailover(std::move(request));
        const bool delivered = (co_await std::move(downloading)).has_value();
        // Carries a cancel made through the manager's token over to the control, so both agree.
        // The temp file is deleted here because downloadValidatedFileAtomically keeps an
        // identified partial when the download throws.
        if (token->isCancelled()) {
            auto cancelling = control->cancel();
            co_await std::move(cancelling);
            deleteIfExists(temp);
            throw SpeechModelDownloadCancelled();
        }
        // Once the bytes are delivered, the control needs a way to clean up if it is cancelled
        // while they are verified. Any other stop keeps the file for resuming.
        if (delivered)
            control->setStopHook([temp](bool cancelled) -> QCoro::Task<void> {
                if (cancelled) deleteIfExists(temp);
                co_return;
            });
        co_return delivered;
    };
    // Both addresses are part of the identity, so changing either one starts a new partial instead
    // of continuing bytes from another source.
    const QString identity = kLargeModelFileName + QLatin1Char('\n') + primary + QLatin1Char('\n') + fallback;
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        auto verified = downloadValidatedFileAtomically(finalPath, download, large, large, control, identity);
        result = co_await std::move(verified);
        if (!result) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
    } catch (...) {
        failure = std::current_exception();
    }
    // The state is released before the error is sorted, so the manager is free for a new run
    // whichever exception leaves this method.
    if (self) {
        setState([&] {
            isDownloading_ = false;
            if (cancelToken_ == token) cancelToken_.reset();
        });
    }
    if (!failure) co_return result;
    bool cancelled = control->isCancelled();
    std::exception_ptr mapped = failure;
    // Sorts the failure for the caller. A SpeechModelDownloadFailure keeps its reason, such as
    // Verify, hence the empty handler; file system errors become Disk and the remaining types
    // Network.
    try {
        std::rethrow_exception(failure);
    } catch (const SpeechModelDownloadCancelled &) {
        cancelled = true;
    } catch (const SpeechModelDownloadFailure &) {
    } catch (const std::filesystem::filesystem_error &) {
        mapped = std::make_exception_ptr(SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Disk));
    } catch (...) {
        mapped = std::make_exception_ptr(SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Network));
    }
    if (self) setState([&] {
        hasError_ = true;
        statusMessage_ = cancelled ? kDownloadCancelled : kDownloadFailed;
    });
    // A cancel on the control or the token outranks the mapped error, so the caller does not see a
    // deliberate stop as a Disk or Network failure.
    if (cancelled) throw SpeechModelDownloadCancelled();
    std::rethrow_exception(mapped);
}

// Answers from the size and the magic bytes alone. The digest is not compared, so true means the
// file looks like a complete model, not that its content was verified.
bool ModelDownloadManager::isLargeModelDownloaded(const QString &fileName) {
    const QString path = QDir(getModelsDirectory()).filePath(fileName);
    const ModelValidationResult result = validateModelFile(path);
    logger().i(QStringLiteral("Checking model file: ") + fileName + QStringLiteral(", valid: ") +
               (result.isValid ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", reason: ") +
               result.errorMessage.value_or(QStringLiteral("ok")));
    return result.isValid;
}

// Shows the cancelled state at once, without waiting for the transfer to stop. The coroutine ends
// later and resets the token itself; until then downloadFromUrl refuses to start the same file
// again, as its path is still in filesInFlight.
void ModelDownloadManager::cancelDownload() {
    if (cancelToken_ && !cancelToken_->isCancelled()) {
        logger().i(QStringLiteral("Cancelling download..."));
        cancelToken_->cancel(QStringLiteral("Download cancelled by user"));
    }
    setState([&] {
        isDownloading_ = false;
        hasError_ = true;
        statusMessage_ = kDownloadCancelled;
    });
}
