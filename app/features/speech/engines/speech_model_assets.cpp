#include "speech_model_assets.h"

#include "core/config/deployment_config.h"
#include "core/files/file_digest.h"
#include "core/downloads/model_download_manager.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {

const QString kTag = QStringLiteral("[SpeechModels] ");
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

std::optional<DeploymentConfig::SpeechModelFile> listed(const QString &fileName) {
    const auto &files = DeploymentConfig::current().speechModelFiles;
    const auto it = files.find(fileName);
    if (it == files.end()) return std::nullopt;
    return it->second;
}

// Size and GGML magic ("lmgg": the magic "ggml" stored little-endian): the quick part of the check.
std::optional<QString> shapeError(const QString &path, qint64 expectedBytes) {
    QFile f(path);
    if (!f.exists()) return QStringLiteral("Model file does not exist");
    if (f.size() != expectedBytes)
        return QStringLiteral("Model file size (%1 bytes) is not the expected %2 bytes").arg(f.size()).arg(expectedBytes);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("Model file cannot be read: ") + f.errorString();
    if (f.read(4) != QByteArrayLiteral("lmgg")) return QStringLiteral("Model file is not a GGML model");
    return std::nullopt;
}

QString stampOf(const QString &path) {
    const QFileInfo info(path);
    return QStringLiteral("%1|%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

}  // namespace

SpeechModelUnavailable::SpeechModelUnavailable(const QString &reason) : std::runtime_error(reason.toStdString()) {}

SpeechModelAssets::SpeechModelAssets(QObject *parent) : SpeechModelAssets(Options{}, parent) {}

SpeechModelAssets::SpeechModelAssets(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), progress_(new ToastProgressHolder(this)) {
    ModelDownloadManager::Options download;
    download.modelsDirectory = workingDirectory();
    download.network = options_.network;
    downloads_ = new ModelDownloadManager(download, this);
    connect(downloads_, &ModelDownloadManager::stateChanged, this, [this] {
        publishProgress();
        emit stateChanged();
    });
}

SpeechModelAssets::~SpeechModelAssets() = default;

bool SpeechModelAssets::provides(const QString &fileName) { return listed(fileName).has_value(); }

qint64 SpeechModelAssets::expectedBytes(const QString &fileName) {
    const auto file = listed(fileName);
    return file ? file->bytes : 0;
}

QString SpeechModelAssets::workingDirectory() {
    QString dir = options_.workingDirectory;
    if (dir.isEmpty())
        dir = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("rozi_models"));
    if (!QDir(dir).exists()) QDir().mkpath(dir);
    // Only this account may put a model here: the folder is owner-only, whatever made it.
    if ((QFile::permissions(dir) & kOthers) && !QFile::setPermissions(dir, kOwnerOnly))
        logger().w(kTag + QStringLiteral("Could not make the models folder owner-only"));
    return dir;
}

QString SpeechModelAssets::workingPath(const QString &fileName) { return QDir(workingDirectory()).filePath(fileName); }

bool SpeechModelAssets::isDownloading() const { return downloads_->isDownloading(); }

double SpeechModelAssets::downloadProgress() const { return downloads_->downloadProgress(); }

void SpeechModelAssets::publishProgress() {
    if (!downloads_->isDownloading()) return;
    const double value = downloads_->downloadProgress();
    progress_->publish({value, QStringLiteral("Downloading the speech model… %1%").arg(int(value * 100))});
}

std::optional<QString> SpeechModelAssets::installedAsset(const QString &fileName) const {
    QStringList folders;
    if (options_.installedFolders) {
        folders = *options_.installedFolders;
    } else {
        folders = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
        folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/rozi"));
    }
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(QStringLiteral("assets/models/") + fileName);
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

QCoro::Task<bool> SpeechModelAssets::verify(QString path, QString fileName) {
    QPointer<SpeechModelAssets> self(this);
    const auto file = listed(fileName);
    if (!file) co_return false;
    if (const auto error = shapeError(path, file->bytes)) {
        logger().w(kTag + fileName + QStringLiteral(": ") + *error);
        co_return false;
    }
    const QString stamp = stampOf(path);
    if (verified_.value(path) == stamp) co_return true;
    auto hashing = fileSha256(path);
    const std::optional<QString> digest = co_await std::move(hashing);
    const bool ok = digest && *digest == file->sha256;
    if (!ok) logger().w(kTag + fileName + QStringLiteral(": SHA-256 mismatch"));
    if (self) {
        if (ok) verified_.insert(path, stamp);
        else verified_.remove(path);
    }
    co_return ok;
}

QCoro::Task<bool> SpeechModelAssets::isPresent(QString fileName) {
    QPointer<SpeechModelAssets> self(this);
    auto checking = verify(workingPath(fileName), fileName);
    const bool present = co_await std::move(checking);
    // A file in place makes an earlier failure history.
    if (present && self) self->lastErrors_.remove(fileName);
    co_return present;
}

QCoro::Task<QString> SpeechModelAssets::ensure(QString fileName) {
    QPointer<SpeechModelAssets> self(this);
    auto shared = pending_.value(fileName);
    if (!shared) {
        shared = std::make_shared<SharedTask<QString>>(prepare(fileName));
        pending_.insert(fileName, shared);
    }
    std::exception_ptr failure;
    QString path;
    try {
        auto waiting = shared->get();
        path = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The assets may have gone (quit) while the preparation ran.
    if (self && self->pending_.value(fileName) == shared && shared->isReady()) self->pending_.remove(fileName);
    if (failure) std::rethrow_exception(failure);
    co_return path;
}

QCoro::Task<QString> SpeechModelAssets::prepare(QString fileName) {
    QPointer<SpeechModelAssets> self(this);
    const auto file = listed(fileName);
    if (!file) throw SpeechModelUnavailable(QStringLiteral("No source is configured for ") + fileName);
    const QString path = workingPath(fileName);
    auto fail = [self, fileName](const QString &reason) {
        logger().e(kTag + QStringLiteral("%1 unavailable: %2").arg(fileName, reason));
        if (self) {
            self->lastErrors_.insert(fileName, reason);
            emit self->presenceChanged(fileName);
        }
        return SpeechModelUnavailable(reason);
    };

    if (QFileInfo::exists(path)) {
        auto checking = verify(path, fileName);
        if (co_await std::move(checking)) {
            if (self) self->lastErrors_.remove(fileName);
            co_return path;
        }
        if (!self) throw SpeechModelUnavailable(QStringLiteral("Closed"));
        // A copy in the App's own folder that fails its checks is unusable: it is replaced.
        logger().w(kTag + QStringLiteral("Replacing a working copy that fails its checks: ") + fileName);
        QFile::remove(path);
    }

    if (const std::optional<QString> installed = installedAsset(fileName)) {
        const QString temp = path + QStringLiteral(".install");
        QFile::remove(temp);
        bool copied = QFile::copy(*installed, temp);
        if (copied) {
            QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            auto checking = verify(temp, fileName);
            copied = co_await std::move(checking);
        }
        if (!self) throw SpeechModelUnavailable(QStringLiteral("Closed"));
        if (copied && QFile::rename(temp, path)) {
            verified_.insert(path, stampOf(path));
            lastErrors_.remove(fileName);
            logger().i(kTag + QStringLiteral("Copied %1 from the installed assets").arg(fileName));
            emit presenceChanged(fileName);
            co_return path;
        }
        QFile::remove(temp);
        logger().w(kTag + QStringLiteral("The installed %1 fails its checks; downloading it instead").arg(fileName));
    }

    const QString url = DeploymentConfig::current().speechModelUrl(fileName);
    if (url.isEmpty()) throw fail(QStringLiteral("No download source is configured for ") + fileName);
    logger().i(kTag + QStringLiteral("Downloading ") + fileName);
    progress_->publish({0.0, QStringLiteral("Downloading the speech model… 0%")});
    QPointer<ModelDownloadManager> downloads(downloads_);
    downloadingFile_ = fileName;
    emit stateChanged();
    auto downloading = downloads_->downloadFromUrl(url, fileName, file->sha256, file->bytes);
    const std::optional<QString> delivered = co_await std::move(downloading);
    if (!self || !downloads) throw SpeechModelUnavailable(QStringLiteral("Closed"));
    downloadingFile_.clear();
    emit stateChanged();
    if (!delivered) {
        const QString status = downloads->statusMessage();
        throw fail(status.isEmpty() ? QStringLiteral("Download failed") : status);
    }
    // The digest was checked before the file took its name; the shape check guards the rest.
    if (const auto error = shapeError(*delivered, file->bytes)) {
        QFile::remove(*delivered);
        throw fail(*error);
    }
    QFile::setPermissions(*delivered, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    verified_.insert(*delivered, stampOf(*delivered));
    lastErrors_.remove(fileName);
    logger().i(kTag + QStringLiteral("Downloaded ") + fileName);
    emit presenceChanged(fileName);
    co_return *delivered;
}
