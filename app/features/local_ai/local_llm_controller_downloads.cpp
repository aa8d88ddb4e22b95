// The local model controller's catalogue downloads: the free-space check, the verified transfer
// with its progress (in the panel and, for the first model, in a toast), and which catalogue files
// are present.
#include "features/local_ai/local_llm_controller.h"

#include "core/downloads/model_download_manager.h"
#include "features/local_ai/local_llm_catalog.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <stdexcept>

// The coroutine can resume after the controller has been destroyed, so a QPointer to it is taken
// before the await and tested before members are touched again. Each refusal below returns before
// isDownloading_ is raised, so there is nothing to undo.
QCoro::Task<void> LocalLlmController::downloadSelectedModel() {
    QPointer<LocalLlmController> self(this);
    // A second Download while one runs changes nothing: the running one keeps its state and toast.
    if (isDownloading_) {
        logger().i(QStringLiteral("[LocalLlmController] A download is already running"));
        co_return;
    }
    // A selection that names no catalogue entry stops here, since the address, file name and
    // digest used below all come from the entry.
    const std::optional<CatalogEntry> entry = LlmModelCatalog::findByName(selectedModel_);
    if (!entry) {
        setStatus(QStringLiteral("No model selected"));
        co_return;
    }
    const QString name = entry->model.name;
    if (entry->archived) {
        setStatus(QStringLiteral("This model is archived and can no longer be downloaded"));
        logger().w(QStringLiteral("[LocalLlmController] Refusing to download archived model ") + name);
        co_return;
    }
    // A model file is run by native code: without a pinned size and digest to check it against,
    // nothing is fetched.
    if (!entry->isDownloadable()) {
        setStatus(local_llm_download_texts::noVerifiedDownload());
        logger().w(QStringLiteral("[LocalLlmController] Refusing to download a model without a pinned file: ") + name);
        co_return;
    }
    auto *downloads = services_.downloads();
    if (!downloads) {
        setStatus(local_llm_download_texts::failed());
        co_return;
    }
    // The whole file must fit beside what an interrupted download of it already holds.
    if (const auto shortfall = downloads->freeSpaceShortfallFor(entry->filename(), entry->sha256, entry->fileBytes)) {
        // Bytes are shown in units of 1024³ with two decimals: 1610612736 bytes become "1.50".
        const auto gb = [](qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2); };
        setStatus(local_llm_download_texts::notEnoughSpace(gb(shortfall->neededBytes), gb(shortfall->freeBytes)));
        logger().w(QStringLiteral("[LocalLlmController] Not enough free space to download ") + name);
        co_return;
    }
    // Nothing suspends between the check at the top and this line, so a second call on the same
    // thread finds the flag already set.
    isDownloading_ = true;
    setStatus(QString());
    // The first model this machine fetches shows its progress in a toast as well.
    const bool firstModel = std::none_of(downloadedModels_.begin(), downloadedModels_.end(), [](const auto &d) { return d.second; }) &&
                            customModels_.isEmpty();
    // The coroutine frame owns this holder and the toast options receive a plain pointer to it, so
    // it must stay alive for as long as the toast is shown.
    std::unique_ptr<ToastProgressHolder> toastProgress;
    std::optional<QString> toastId;
    QMetaObject::Connection toastFeed;
    if (firstModel) {
        toastProgress = std::make_unique<ToastProgressHolder>();
        ToastService::Options options;
        options.progress = toastProgress.get();
        options.persistent = true;
        toastId = ToastService::showProgress(local_llm_download_texts::downloading(name), ToastType::Info, options);
        ToastProgressHolder *holder = toastProgress.get();
        holder->publish({std::nullopt, QString()});
        // The holder is the context object, so the connection ends with it at the latest. A
        // progress of 0.4 is published as 0.4, while 0 and 1 are published as no value.
        toastFeed = connect(this, &LocalLlmController::changed, holder, [this, holder] {
            holder->publish({downloadProgress_ > 0 && downloadProgress_ < 1 ? std::optional(downloadProgress_) : std::nullopt, downloadDetail()});
        });
    }
    try {
        // The manager may also go away during the transfer; its message is read afterwards through
        // this guarded pointer.
        QPointer<ModelDownloadManager> manager(downloads);
        QCoro::Task<std::optional<QString>> downloading = downloads->downloadFromUrl(entry->url, entry->filename(), entry->sha256);
        const std::optional<QString> path = co_await std::move(downloading);
        // The toast id lives in the coroutine frame, so the toast can be dismissed without
        // touching the destroyed controller.
        if (!self) {
            if (toastId) ToastService::dismiss(*toastId);
            co_return;
        }
        if (!path) {
            // The manager's own explanation is preferred, with the general text as fallback when
            // it is gone or silent. The member is written directly here, and the signal at the end
            // announces it.
            statusMessage_ = manager && !manager->statusMessage().isEmpty() ? manager->statusMessage() : local_llm_download_texts::failed();
        } else {
            // Matching the digest is not the last test: the file must also pass as GGUF with at
            // least the entry's minimum size. One that fails is deleted and the model path is left
            // as it was.
            const ModelValidationResult valid = validateGgufFile(*path, entry->expectedMinBytes());
            if (!valid.isValid) {
                QFile::remove(*path);
                statusMessage_ = QStringLiteral("Downloaded file is not a valid model");
                logger().e(QStringLiteral("[LocalLlmController] GGUF validation failed: ") + valid.errorMessage.value_or(QString()));
            } else {
                setModelPath(*path, true);
                statusMessage_.clear();
                downloadedModels_[name] = true;
                logger().i(QStringLiteral("[LocalLlmController] Model downloaded and validated"));
            }
        }
    } catch (const std::exception &e) {
        if (self) statusMessage_ = local_llm_download_texts::failed();
        logger().e(QStringLiteral("[LocalLlmController] Download error (type=%1)").arg(LogError::typeNameOf(e)));
    }
    if (!self) co_return;
    // The feed is cut before the toast goes, so the final changed signal no longer publishes to
    // the holder.
    disconnect(toastFeed);
    if (toastId) {
        ToastService::dismiss(*toastId);
        // Whoever watched the toast is told why the model did not arrive.
        if (!statusMessage_.isEmpty()) ToastService::showError(local_llm_download_texts::failed(), ToastService::described(statusMessage_));
    }
    isDownloading_ = false;
    emit changed();
}

QString LocalLlmController::downloadDetail() const {
    // A total of 0 or 1 counts as an unknown size and gives an empty text. The rate is appended
    // just when it is above zero.
    if (downloadTotalBytes_ <= 1) return {};
    QString text = local_llm_download_texts::received(downloadedBytes_, downloadTotalBytes_);
    if (downloadBytesPerSecond_ > 0) text += QStringLiteral(" \u00b7 ") + local_llm_download_texts::rate(downloadBytesPerSecond_);
    return text;
}

void LocalLlmController::cancelDownload() {
    if (auto *downloads = services_.downloads()) downloads->cancelDownload();
    // The flag drops at once, so screens do not wait for the transfer's coroutine to wind up.
    isDownloading_ = false;
    emit changed();
}

// Nothing is awaited here: the files are validated one after another before control returns to the
// caller.
QCoro::Task<void> LocalLlmController::refreshDownloadedStatus() {
    auto *downloads = services_.downloads();
    if (!downloads) co_return;
    try {
        const QString directory = downloads->getModelsDirectory();
        std::map<QString, bool> map;
        std::vector<CatalogEntry> entries = LlmModelCatalog::desktopModels();
        // Archived models can no longer be fetched, but a valid file already on disk still counts
        // as present.
        for (CatalogEntry &e : LlmModelCatalog::archivedEntries()) entries.push_back(std::move(e));
        for (const CatalogEntry &e : entries)
            map[e.model.name] = validateGgufFile(directory + QLatin1Char('/') + e.filename(), e.expectedMinBytes()).isValid;
        // The finished map replaces the old one in one step, so an exception during the scan
        // leaves the previous answers in place.
        downloadedModels_ = std::move(map);
        emit changed();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[LocalLlmController] Could not refresh downloaded status (type=%1)").arg(LogError::typeNameOf(e)));
    }
}

