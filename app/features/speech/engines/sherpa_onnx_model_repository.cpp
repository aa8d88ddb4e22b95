/*
 * Installs a set of model files into one final directory and tells whether that directory is
 * complete. A download goes into a ".download" sibling and is then fed through the same
 * installation as application files. That installation copies each file into a ".seed" sibling,
 * checks size and SHA-256, writes manifest.json last and renames the whole directory into place.
 * Validity is later judged from that manifest and the file sizes. Two process-wide maps, keyed by
 * the final directory, let callers that overlap await one running task instead of starting a
 * second.
 */
#include "sherpa_onnx_model_repository.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/shared_task.h"
#include "core/config/deployment_config.h"
#include "core/downloads/model_download_manager.h"
#include "core/files/file_digest.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include <unistd.h>

namespace {

const char *kTag = "[SherpaOnnxModelRepository] ";

// The running installation of each final directory, shared by every repository of the process.
struct RunningInstall {
    // Only the pointer's identity matters: a finishing installation compares it to be sure that it
    // removes its own entry and not another's.
    std::shared_ptr<int> id;
    SharedTask<void> task;
};
// No lock guards the map, so installations have to be started and resumed on one thread.
QHash<QString, RunningInstall> &assetInstalls() {
    static QHash<QString, RunningInstall> installs;
    return installs;
}


// A missing path or a plain file is left alone, and a failed removal is not reported.
void removeTree(const QString &path) {
    if (QFileInfo(path).isDir()) QDir(path).removeRecursively();
}

// flush() hands Qt's buffer to the system and fsync() asks for it to be written to storage, so the
// content is pushed out before the directory is renamed into place. A short write counts as a
// failure.
void writeFlushed(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fsync(file.handle()) != 0)
        throw std::runtime_error("could not write " + QFileInfo(path).fileName().toStdString() + ": " + file.errorString().toStdString());
}

// Uppercase digits are refused because digests are compared as exact text elsewhere; 64 hex digits
// are the 256 bits of a SHA-256.
bool isDigest(const QString &text) {
    if (text.size() != 64) return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

}  // namespace

// A file without a pin keeps its built-in size but an empty digest and address. Such a set can
// neither be downloaded nor pass isValid().
SherpaModelDescriptor SherpaOnnxModelRepository::diarizerDescriptor() {
    SherpaModelDescriptor descriptor{
        QStringLiteral("sherpa-diarizer-pyannote-campplus-v1"),
        QString(),
        {{QStringLiteral("segmentation.onnx"), 5'992'913, QString(), QString()},
         {QStringLiteral("embedding.onnx"), 28'281'164, QString(), QString()}},
    };
    // The deployment's pins give each file its digest and address; they take the sizes they pin.
    const auto &pins = DeploymentConfig::current().diarizationModels;
    for (SherpaModelManifestEntry &entry : descriptor.files) {
        const auto pin = pins.find(entry.file);
        if (pin == pins.end()) continue;
        entry.bytes = pin->second.bytes;
        entry.sha256 = pin->second.sha256;
        entry.url = pin->second.url();
    }
    // Keeps what comes before the first "/resolve/", so "a/resolve/b" gives "a"; an address
    // without that part is kept whole. The value is only recorded in the manifest.
    if (!descriptor.files.isEmpty() && !descriptor.files[0].url.isEmpty())
        descriptor.baseUrl = descriptor.files[0].url.section(QStringLiteral("/resolve/"), 0, 0);
    return descriptor;
}

SherpaOnnxModelRepository::Operations SherpaOnnxModelRepository::defaultOperations() {
    Operations ops;
    // The download manager's default models folder, which is the one the App's own manager uses.
    ops.modelsDirectory = [] {
        // The manager is created just to ask for its folder, and this happens anew each time
        // modelDirPath() is called.
        ModelDownloadManager manager;
        return manager.getModelsDirectory();
    };
    ops.renameDirectory = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
    return ops;
}

SherpaOnnxModelRepository::SherpaOnnxModelRepository() : SherpaOnnxModelRepository(diarizerDescriptor(), defaultOperations()) {}

SherpaOnnxModelRepository::SherpaOnnxModelRepository(SherpaModelDescriptor descriptor, Operations operations)
    : descriptor_(std::move(descriptor)), operations_(std::move(operations)) {}

QString sherpaDownloadDirectory(const QString &finalDir) { return finalDir + QStringLiteral(".download"); }

// All or nothing: one entry without an address, a proper digest or a positive size rules out the
// whole set.
bool SherpaOnnxModelRepository::canDownload() const {
    if (descriptor_.files.isEmpty()) return false;
    for (const SherpaModelManifestEntry &entry : descriptor_.files)
        if (entry.url.isEmpty() || !isDigest(entry.sha256) || entry.bytes <= 0) return false;
    return true;
}

qint64 SherpaOnnxModelRepository::totalBytes() const {
    qint64 total = 0;
    for (const SherpaModelManifestEntry &entry : descriptor_.files) total += entry.bytes;
    return total;
}

namespace {

// The running download of each final directory, shared like the installations.
QHash<QString, SharedTask<void>> &setDownloads() {
    static QHash<QString, SharedTask<void>> downloads;
    return downloads;
}

// Permissions are set even when the directory already exists, so a leftover one is narrowed to its
// owner too.
bool makeOwnerOnly(const QString &dir) {
    if (!QDir().mkpath(dir)) return false;
    return QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The descriptor, operations, path and callback are taken by value since the coroutine can outlive
// its caller's arguments. network is a plain pointer and must stay alive until the download ends.
QCoro::Task<void> downloadSet(SherpaModelDescriptor descriptor, SherpaOnnxModelRepository::Operations operations, QString finalDir,
                              QNetworkAccessManager *network, std::function<void(qint64, qint64)> onProgress) {
    const QString downloads = sherpaDownloadDirectory(finalDir);
    if (!makeOwnerOnly(downloads)) throw SherpaModelStateError("Unable to access storage for AI models");
    qint64 total = 0;
    for (const SherpaModelManifestEntry &entry : descriptor.files) total += entry.bytes;
    logger().i(QString::fromLatin1(kTag) + QStringLiteral("Downloading the speaker-separation models (%1 bytes)").arg(total));
    ModelDownloadManager::Options options;
    options.modelsDirectory = downloads;
    options.network = network;
    qint64 done = 0;
    for (const SherpaModelManifestEntry &entry : descriptor.files) {
        const QString path = QDir(downloads).filePath(entry.file);
        // A file fetched by an earlier run stays when it is still the pinned one.
        if (QFileInfo(path).size() == entry.bytes) {
            // The size was compared first because it is cheap; only a file of the right length is
            // worth hashing. One with the wrong digest is deleted and fetched again.
            auto checking = ModelDownloadManager::validateSha256(path, entry.sha256);
            if ((co_await std::move(checking)).isValid) {
                done += entry.bytes;
                if (onProgress) onProgress(done, total);
                continue;
            }
            QFile::remove(path);
        }
        ModelDownloadManager manager(options);
        // Progress counts across the set. With the built-in sizes, the second file at one half
        // reports 5992913 + 14140582 = 20133495 of 34274077 bytes.
        const qint64 before = done;
        QObject::connect(&manager, &ModelDownloadManager::stateChanged, &manager, [&manager, &onProgress, before, total, &entry] {
            if (onProgress) onProgress(before + qint64(manager.downloadProgress() * double(entry.bytes)), total);
        });
        auto downloading = manager.downloadFromUrl(entry.url, entry.file, entry.sha256, entry.bytes);
        const std::optional<QString> delivered = co_await std::move(downloading);
        if (!delivered) {
            const QString why = manager.statusMessage().isEmpty() ? QStringLiteral("Download failed") : manager.statusMessage();
            throw SherpaModelStateError((entry.file + QStringLiteral(": ") + why).toStdString());
        }
        if (QFileInfo(*delivered).size() != entry.bytes) {
            QFile::remove(*delivered);
            throw SherpaModelStateError(
                QStringLiteral("Downloaded file size mismatch for %1: %2 != %3").arg(entry.file).arg(QFileInfo(*delivered).size()).arg(entry.bytes).toStdString());
        }
        done += entry.bytes;
        if (onProgress) onProgress(done, total);
    }
    // Installed as from application files: each file is checked again as it is staged.
    SherpaOnnxModelRepository repository(descriptor, operations);
    auto installing = repository.installFromAssets([downloads](QString file) -> QCoro::Task<QByteArray> {
        QFile in(QDir(downloads).filePath(file));
        if (!in.open(QIODevice::ReadOnly)) throw SherpaModelStateError(("Downloaded file missing: " + file).toStdString());
        co_return in.readAll();
    });
    co_await std::move(installing);
    // Reached only after a successful installation. After a failure the folder stays, so the next
    // attempt can reuse the files that still match.
    removeTree(downloads);
    logger().i(QString::fromLatin1(kTag) + QStringLiteral("Speaker-separation models installed"));
}

}  // namespace

QCoro::Task<void> SherpaOnnxModelRepository::installFromDownload(QNetworkAccessManager *network,
                                                                 std::function<void(qint64, qint64)> onProgress) {
    if (!canDownload()) throw SherpaModelStateError("no download source is configured for the speaker-separation models");
    const QString finalDir = modelDirPath();
    if (isValid(descriptor_, finalDir)) co_return;
    auto &running = setDownloads();
    if (const auto it = running.find(finalDir); it != running.end()) {
        // Copied out of the map, because the entry is removed when the download finishes. A caller
        // who joins gets the shared success or exception, but its own onProgress is not called.
        const SharedTask<void> shared = it.value();
        co_await shared.get();
        co_return;
    }
    // The lambda captures nothing and takes all it needs as parameters, which live in the
    // coroutine frame; captures would be lost with the lambda object while the task is suspended.
    auto tracked = [](SherpaModelDescriptor descriptor, Operations operations, QString finalDir, QNetworkAccessManager *network,
                      std::function<void(qint64, qint64)> onProgress) -> QCoro::Task<void> {
        // Holding the exception lets the map entry be removed on success and failure alike before
        // the error reaches those waiting.
        std::exception_ptr error;
        try {
            co_await downloadSet(std::move(descriptor), std::move(operations), finalDir, network, std::move(onProgress));
        } catch (...) {
            error = std::current_exception();
        }
        setDownloads().remove(finalDir);
        if (error) std::rethrow_exception(error);
    };
    const SharedTask<void> shared(tracked(descriptor_, operations_, finalDir, network, std::move(onProgress)));
    // A task that finished without suspending has already done its removal, so inserting it now
    // would leave an entry that nothing takes out and that later calls would join.
    if (!shared.isReady()) running.insert(finalDir, shared);
    co_await shared.get();
}
QString SherpaOnnxModelRepository::modelDirPath() const { return QDir(operations_.modelsDirectory()).filePath(descriptor_.dirName); }

// Order does not matter, but the counts must agree: two manifest files against three in the marker
// is a mismatch. The first marker entry with a file's name decides for it. Text that does not
// parse counts as no match.
bool SherpaOnnxModelRepository::markerMatches(const QByteArray &markerText, const QList<SherpaModelManifestEntry> &manifest) {
    const nlohmann::json marker = JsonVariant::parseText<nlohmann::json>(markerText).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (marker.is_discarded() || !marker.is_object()) return false;
    const auto files = marker.find("files");
    if (files == marker.end() || !files->is_array() || files->size() != size_t(manifest.size())) return false;
    for (const SherpaModelManifestEntry &entry : manifest) {
        if (!isDigest(entry.sha256)) return false;  // a set without a known digest never validates
        const std::string name = entry.file.toStdString();
        const nlohmann::json *found = nullptr;
        for (const auto &f : *files) {
            const auto file = f.is_object() ? f.find("file") : f.end();
            if (f.is_object() && file != f.end() && file->is_string() && file->get<std::string>() == name) {
                found = &f;
                break;
            }
        }
        if (!found) return false;
        const auto bytes = found->find("bytes");
        const auto sha = found->find("sha256");
        // The size must be stored as an integer; 5992913.0 would be refused.
        if (bytes == found->end() || !bytes->is_number_integer() || bytes->get<qint64>() != entry.bytes) return false;
        if (sha == found->end() || !sha->is_string() || QString::fromStdString(sha->get<std::string>()) != entry.sha256) return false;
    }
    return true;
}

// Quick enough to ask often: digests are compared with those recorded in the marker, and the model
// files themselves are checked for presence and size, not hashed again.
bool SherpaOnnxModelRepository::isValid(const SherpaModelDescriptor &descriptor, const QString &finalDir) {
    const QDir dir(finalDir);
    if (!dir.exists()) return false;
    QFile marker(dir.filePath(QStringLiteral("manifest.json")));
    if (!marker.exists() || !marker.open(QIODevice::ReadOnly)) return false;
    if (!markerMatches(marker.readAll(), descriptor.files)) return false;
    for (const SherpaModelManifestEntry &entry : descriptor.files) {
        const QFileInfo file(dir.filePath(entry.file));
        if (!file.isFile() || file.size() != entry.bytes) return false;
    }
    return true;
}

// Finding the models directory can throw; that is logged and answered as not downloaded.
bool SherpaOnnxModelRepository::isModelDownloaded() const {
    try {
        return isValid(descriptor_, modelDirPath());
    } catch (const std::exception &e) {
        logger().e(QString::fromLatin1(kTag) + QStringLiteral("isModelDownloaded failed: ") + QString::fromStdString(e.what()));
        return false;
    }
}

QCoro::Task<void> SherpaOnnxModelRepository::installFromAssets(ReadAsset readAsset) {
    const QString finalDir = modelDirPath();
    auto &installs = assetInstalls();
    if (const auto running = installs.find(finalDir); running != installs.end()) {
        const SharedTask<void> shared = running->task;
        co_await shared.get();
        co_return;
    }
    auto id = std::make_shared<int>(0);
    // The entry leaves the map when its installation ends, success or failure.
    auto tracked = [](SherpaModelDescriptor descriptor, Operations operations, QString finalDir, ReadAsset readAsset,
                      std::shared_ptr<int> id) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            co_await install(std::move(descriptor), std::move(operations), finalDir, std::move(readAsset));
        } catch (...) {
            error = std::current_exception();
        }
        auto &map = assetInstalls();
        // The entry may be absent, when the task ended before it was inserted, so both its
        // presence and its id are checked.
        if (const auto it = map.find(finalDir); it != map.end() && it->id == id) map.erase(it);
        if (error) std::rethrow_exception(error);
    };
    const SharedTask<void> shared(tracked(descriptor_, operations_, finalDir, std::move(readAsset), id));
    if (!shared.isReady()) installs.insert(finalDir, {id, shared});
    co_await shared.get();
}

QCoro::Task<void> SherpaOnnxModelRepository::install(SherpaModelDescriptor descriptor, Operations operations, QString finalDir,
                                                     ReadAsset readAsset) {
    if (isValid(descriptor, finalDir)) co_return;
    // An existing directory that is not valid is refused and left untouched; it has to be removed
    // before an installation can succeed.
    if (QFileInfo::exists(finalDir)) throw SherpaModelStateError("partial_existing_diarizer");

    const QString staging = finalDir + QStringLiteral(".seed");
    // Clears what an interrupted installation left behind. Staging sits beside the final directory
    // so that a plain rename can move it there.
    removeTree(staging);
    if (!QDir().mkpath(staging)) throw std::runtime_error("could not create the staging directory");
    std::exception_ptr error;
    try {
        for (const SherpaModelManifestEntry &entry : descriptor.files) {
            const QString path = QDir(staging).filePath(entry.file);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QCoro::Task<QByteArray> reading = readAsset(entry.file);
            const QByteArray bytes = co_await std::move(reading);
            writeFlushed(path, bytes);
            const QFileInfo written(path);
            if (!written.isFile()) throw SherpaModelStateError(("Downloaded file missing: " + entry.file).toStdString());
            if (written.size() != entry.bytes)
                throw SherpaModelStateError(
                    QStringLiteral("Downloaded file size mismatch for %1: %2 != %3").arg(entry.file).arg(written.size()).arg(entry.bytes).toStdString());
            // Hashes the file as written to disk, not the bytes in memory, so a fault in writing
            // is noticed as well.
            auto hashing = fileSha256(path);
            const std::optional<QString> digest = co_await std::move(hashing);
            if (!digest) throw SherpaModelStateError(("Downloaded file missing: " + entry.file).toStdString());
            if (*digest != entry.sha256)
                throw SherpaModelStateError(
                    QStringLiteral("Downloaded file hash mismatch for %1: %2 != %3").arg(entry.file, *digest, entry.sha256).toStdString());
        }
        nlohmann::ordered_json marker;
        marker["dirName"] = descriptor.dirName.toStdString();
        marker["baseUrl"] = descriptor.baseUrl.toStdString();
        marker["verifiedAt"] = Clock::instance().now().toUTC().toString(Qt::ISODateWithMs).toStdString();
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const SherpaModelManifestEntry &entry : descriptor.files)
            files.push_back({{"file", entry.file.toStdString()}, {"bytes", entry.bytes}, {"sha256", entry.sha256.toStdString()}});
        marker["files"] = std::move(files);
        // The marker comes last, after every file has passed its checks, so a directory that holds
        // it was fully staged.
        writeFlushed(QDir(staging).filePath(QStringLiteral("manifest.json")), QByteArray::fromStdString(marker.dump()));
        promote(operations, staging, finalDir);
    } catch (...) {
        error = std::current_exception();
    }
    // After a successful promote() the staging directory has been renamed away and this does
    // nothing; after a failure it clears the partial copy.
    removeTree(staging);
    if (error) std::rethrow_exception(error);
}

// Moves an existing directory aside first, because the rename needs a free name. install() refuses
// one at its start, so from there this matters only if a directory appears while files are being
// staged.
void SherpaOnnxModelRepository::promote(const Operations &operations, const QString &staging, const QString &finalDir) {
    const QString backup = finalDir + QStringLiteral(".backup");
    removeTree(backup);
    bool moved = false;
    if (QFileInfo::exists(finalDir)) {
        if (!operations.renameDirectory(finalDir, backup)) throw std::runtime_error("could not move the installed models aside");
        moved = true;
    }
    if (!operations.renameDirectory(staging, finalDir)) {
        // Puts the previous directory back. If that fails as well, it is only logged, and the
        // caller gets the error of the failed move in either case.
        if (moved && QFileInfo::exists(backup) && !operations.renameDirectory(backup, finalDir))
            logger().e(QString::fromLatin1(kTag) + QStringLiteral("failed to restore model backup"));
        throw std::runtime_error("could not move the staged models into place");
    }
    // The backup goes only once the new directory is in place.
    if (moved) removeTree(backup);
}
