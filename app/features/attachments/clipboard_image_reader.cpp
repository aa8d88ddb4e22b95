#include "features/attachments/clipboard_image_reader.h"

#include "core/files/background_worker.h"
#include "features/attachments/attachment_cloud_forms.h"
#include "features/attachments/attachment_staging.h"
#include "runtime/shared_task.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <stdexcept>

namespace {

bool isBitmap(const QByteArray &bytes) { return bytes.size() >= 2 && bytes.at(0) == 'B' && bytes.at(1) == 'M'; }

}  // namespace

ClipboardImageReader::ClipboardImageReader(std::shared_ptr<Clipboard> clipboard) : clipboard_(std::move(clipboard)) {
    if (!clipboard_) throw std::invalid_argument("a clipboard image reader needs a clipboard");
}

ClipboardImageReader::~ClipboardImageReader() = default;

QByteArray ClipboardImageReader::bitmapToPng(const QByteArray &bitmap) {
    QImage image;
    if (!image.loadFromData(bitmap, "BMP") || image.isNull()) throw AttachmentFormatError("Invalid clipboard bitmap");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw AttachmentFormatError("Invalid clipboard bitmap");
    return png;
}

QCoro::Task<bool> ClipboardImageReader::hasImage() {
    lastRead_ = std::make_shared<SharedTask<std::optional<QByteArray>>>(
        clipboard_->readImage());
    const std::shared_ptr<SharedTask<std::optional<QByteArray>>> read = lastRead_;
    QCoro::Task<std::optional<QByteArray>> reading = read->get();
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    co_return bytes && !bytes->isEmpty();
}

QCoro::Task<std::optional<QString>> ClipboardImageReader::readToStaged(AttachmentStaging *staging, std::function<bool()> isCurrent) {
    const auto current = [isCurrent] { return !isCurrent || isCurrent(); };
    std::shared_ptr<SharedTask<std::optional<QByteArray>>> read = std::move(lastRead_);
    lastRead_.reset();
    if (!current() || !staging) co_return std::nullopt;
    QCoro::Task<StagedFile> creating = staging->create();
    const StagedFile staged = co_await std::move(creating);
    const QString path = staged.path();
    bool keep = false;
    std::exception_ptr failure;
    try {
        if (current()) {
            if (!read)
                read = std::make_shared<SharedTask<std::optional<QByteArray>>>(
                    clipboard_->readImage());
            QCoro::Task<std::optional<QByteArray>> reading = read->get();
            std::optional<QByteArray> bytes = co_await std::move(reading);
            if (current() && bytes && !bytes->isEmpty()) {
                if (isBitmap(*bytes)) {
                    // Decoded apart from the window, on a copy of the bytes.
                    const QByteArray bitmap = *bytes;
                    QCoro::Task<QByteArray> converting = runInBackground<QByteArray>([bitmap] { return bitmapToPng(bitmap); });
                    bytes = co_await std::move(converting);
                }
                if (current()) {
                    QFile file(path);
                    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*bytes) != bytes->size() || !file.flush())
                        throw std::runtime_error("Could not write the pasted image");
                    file.close();
                    keep = true;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!keep) {
        QCoro::Task<void> releasing = staging->release(path);
        co_await std::move(releasing);
    }
    if (failure) std::rethrow_exception(failure);
    if (!keep) co_return std::nullopt;
    co_return path;
}

QStringList ClipboardImageReader::readFilePaths() {
    if (const std::optional<QString> text = clipboard_->readText()) {
        const QUrl url(text->trimmed(), QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) return {};
    }
    QStringList paths;
    for (const QString &path : clipboard_->readFilePaths())
        if (!path.isEmpty() && QFileInfo(path).isAbsolute() && QFileInfo::exists(path)) paths << path;
    return paths;
}

namespace {

const QMimeData *systemMimeData() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

class SystemClipboard final : public ClipboardImageReader::Clipboard {
public:
    QCoro::Task<std::optional<QByteArray>> readImage() override {
        const QMimeData *data = systemMimeData();
        if (!data) co_return std::nullopt;
        if (data->hasFormat(QStringLiteral("image/png"))) co_return data->data(QStringLiteral("image/png"));
        for (const QString &format : {QStringLiteral("image/bmp"), QStringLiteral("image/x-bmp")})
            if (data->hasFormat(format)) co_return data->data(format);
        if (!data->hasImage()) co_return std::nullopt;
        // Any other image is staged as PNG too.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) co_return std::nullopt;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) co_return std::nullopt;
        co_return png;
    }
    QStringList readFilePaths() override {
        QStringList paths;
        const QMimeData *data = systemMimeData();
        if (!data || !data->hasUrls()) return paths;
        // Local files only.
        for (const QUrl &url : data->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        return paths;
    }
    std::optional<QString> readText() override {
        const QMimeData *data = systemMimeData();
        if (!data || !data->hasText()) return std::nullopt;
        return data->text();
    }
};

}  // namespace

std::shared_ptr<ClipboardImageReader::Clipboard> ClipboardImageReader::systemClipboard() { return std::make_shared<SystemClipboard>(); }
