#include "sherpa_onnx_model_repository.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/shared_task.h"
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
    std::shared_ptr<int> id;
    SharedTask<void> task;
};
QHash<QString, RunningInstall> &assetInstalls() {
    static QHash<QString, RunningInstall> installs;
    return installs;
}


void removeTree(const QString &path) {
    if (QFileInfo(path).isDir()) QDir(path).removeRecursively();
}

void writeFlushed(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fsync(file.handle()) != 0)
        throw std::runtime_error("could not write " + QFileInfo(path).fileName().toStdString() + ": " + file.errorString().toStdString());
}

bool isDigest(const QString &text) {
    if (text.size() != 64) return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

}  // namespace

const SherpaModelDescriptor &SherpaOnnxModelRepository::diarizerDescriptor() {
    // The digests are those of the model files as they ship with the application. This build ships
    // no diarizer models, so none is known and no installation can validate until they are added.
    static const SherpaModelDescriptor descriptor{
        QStringLiteral("sherpa-diarizer-pyannote-campplus-v1"),
        QString(),
        {{QStringLiteral("segmentation.onnx"), 5'992'913, QString(), QString()},
         {QStringLiteral("embedding.onnx"), 28'281'164, QString(), QString()}},
    };
    return descriptor;
}

SherpaOnnxModelRepository::Operations SherpaOnnxModelRepository::defaultOperations() {
    Operations ops;
    // The download manager's default models folder, which is the one the App's own manager uses.
    ops.modelsDirectory = [] {
        ModelDownloadManager manager;
        return manager.getModelsDirectory();
    };
    ops.renameDirectory = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
    return ops;
}

SherpaOnnxModelRepository::SherpaOnnxModelRepository() : SherpaOnnxModelRepository(diarizerDescriptor(), defaultOperations()) {}

SherpaOnnxModelRepository::SherpaOnnxModelRepository(SherpaModelDescriptor descriptor, Operations operations)
    : descriptor_(std::move(descriptor)), operations_(std::move(operations)) {}

QString SherpaOnnxModelRepository::modelDirPath() const { return QDir(operations_.modelsDirectory()).filePath(descriptor_.dirName); }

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
        if (bytes == found->end() || !bytes->is_number_integer() || bytes->get<qint64>() != entry.bytes) return false;
        if (sha == found->end() || !sha->is_string() || QString::fromStdString(sha->get<std::string>()) != entry.sha256) return false;
    }
    return true;
}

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
    if (QFileInfo::exists(finalDir)) throw SherpaModelStateError("partial_existing_diarizer");

    const QString staging = finalDir + QStringLiteral(".seed");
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
        writeFlushed(QDir(staging).filePath(QStringLiteral("manifest.json")), QByteArray::fromStdString(marker.dump()));
        promote(operations, staging, finalDir);
    } catch (...) {
        error = std::current_exception();
    }
    removeTree(staging);
    if (error) std::rethrow_exception(error);
}

void SherpaOnnxModelRepository::promote(const Operations &operations, const QString &staging, const QString &finalDir) {
    const QString backup = finalDir + QStringLiteral(".backup");
    removeTree(backup);
    bool moved = false;
    if (QFileInfo::exists(finalDir)) {
        if (!operations.renameDirectory(finalDir, backup)) throw std::runtime_error("could not move the installed models aside");
        moved = true;
    }
    if (!operations.renameDirectory(staging, finalDir)) {
        if (moved && QFileInfo::exists(backup) && !operations.renameDirectory(backup, finalDir))
            logger().e(QString::fromLatin1(kTag) + QStringLiteral("failed to restore model backup"));
        throw std::runtime_error("could not move the staged models into place");
    }
    if (moved) removeTree(backup);
}
