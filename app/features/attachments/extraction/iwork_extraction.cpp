#include "features/attachments/extraction/iwork_extraction.h"

#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace {

const QString kPreview = QStringLiteral("QuickLook/Preview.pdf");

[[noreturn]] void noPreview() { throwExtraction(AttachmentFailureReason::iworkNoPreview); }

}  // namespace

IworkExtractionSession::IworkExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits)
    : path_(path), dir_(dir), store_(dir.path(), [dir] { dir.release(); }), source_(path), inflater_(limits) {
    store_.limitWrites(limits.zipMaxDocumentBytes);
}

IworkExtractionSession::~IworkExtractionSession() = default;

ExtractionOpenResult IworkExtractionSession::open(CancelToken &token) {
    token.check();
    // A bundle saved as a directory, a missing path or anything but a regular file has no preview.
    if (!path_.isEmpty() && !QFileInfo(path_).isFile()) noPreview();
    std::optional<ZipPart> preview;
    try {
        const BoundedZip zip = BoundedZip::openSource(source_, inflater_.limits());
        for (const ZipPart &part : zip.parts)
            if (part.name == kPreview) {
                preview = part;
                break;
            }
    } catch (const ExtractionCancelled &) {
        throw;
    } catch (const std::exception &) {
        noPreview();
    }
    if (!preview) noPreview();

    const QString copy = store_.root() + QStringLiteral("/preview.pdf");
    const std::shared_ptr<IoScratchFile> file = store_.createFile(copy);
    try {
        const std::unique_ptr<ZipEntryStream> entry = inflatePartFrom(source_, *preview, inflater_, token);
        while (std::optional<QByteArray> chunk = entry->next()) file->append(*chunk);
    } catch (...) {
        file->close();
        throw;
    }
    file->close();
    token.check();
    core_ = std::make_unique<PdfExtractionSession>(copy, dir_);
    return core_->open(token);
}

UnitBatch IworkExtractionSession::next(qint64 index, CancelToken &token) {
    if (!core_) throw std::logic_error("Open the document before asking for its units");
    return core_->next(index, token);
}

void IworkExtractionSession::close() {
    std::exception_ptr failure;
    const auto step = [&](const std::function<void()> &fn) {
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (core_) {
        step([this] { core_->close(); });  // releases the scratch directory
    } else {
        step([this] { store_.release(); });
    }
    step([this] { source_.close(); });
    if (failure) std::rethrow_exception(failure);
}
