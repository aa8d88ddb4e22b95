/*
 * Turns a PDF into a stream of text batches and page images for OCR, one page at a time. open()
 * reads the page count, next() checks its index against that count, and close() lets the document
 * and the scratch folder go. The first next() for an index fills queue_ with the whole page; each
 * call then hands out one entry until UnitEnd says the page is done. The cancel token is linked to
 * the reader's abort flag, so cancelling can reach a read in progress.
 */
#include "pdf_extraction_session.h"

#include "unit_text_builder.h"

#include <QBuffer>
#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace {

constexpr qsizetype kTextWindow = 32768;
constexpr qsizetype kCarry = 1024;

bool isScriptSpace(char16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

[[noreturn]] void pageFailed() { throwExtraction(AttachmentFailureReason::extractFailed, false); }

}  // namespace

PdfExtractionSession::PdfExtractionSession(const QString &path, StagedDir dir)
    : path_(path), scratch_(dir.path(), [dir] { dir.release(); }) {}

PdfExtractionSession::~PdfExtractionSession() {
    // The flag comes from reader_, which dies with the session, so the token must let go of it.
    // The last linked token has to be alive here unless close() ran first.
    if (linked_) linked_->linkAbortFlag(nullptr);
}

std::pair<int, int> PdfExtractionSession::rasterSize(double width, double height) {
    // The smallest of three limits wins: longest side 4096, 200 dpi from 72 points per inch, and
    // 16777216 pixels in all. A page of 8192 by 1 gets 0.5; its height floors to 0 and is raised
    // to 1. Both sides must be above zero, which fillPage() checks.
    const double scale = std::min({4096.0 / std::max(width, height), 200.0 / 72.0, std::sqrt(16777216.0 / (width * height))});
    return {std::max(1, int(std::floor(width * scale))), std::max(1, int(std::floor(height * scale)))};
}

QString PdfExtractionSession::clean(const QString &text) {
    QString out = text;
    out.remove(QChar(0xFFFE));
    out.remove(QChar(0x00AD));
    // The second letter is only looked at, not consumed, so it can start the next match.
    // "exam-\nple" becomes "example", while "well-known" on one line and "3-\n4" keep their
    // hyphens.
    static const QRegularExpression hyphenated(QStringLiteral("(\\p{L})-[\\r\\n]+(?=\\p{L})"));
    out.replace(hyphenated, QStringLiteral("\\1"));
    return out;
}

ExtractionOpenResult PdfExtractionSession::open(CancelToken &token) {
    token.check();
    if (linked_ != &token) {
        token.linkAbortFlag(reader_.abortFlag());
        linked_ = &token;
    }
    switch (reader_.open(path_)) {
    case PdfPageReader::OpenStatus::passwordProtected:
        throwExtraction(AttachmentFailureReason::passwordProtected);
    case PdfPageReader::OpenStatus::failed:
        throwExtraction(AttachmentFailureReason::extractFailed);
    case PdfPageReader::OpenStatus::ok:
        break;
    }
    pageCount_ = reader_.pageCount();
    token.check();
    return {pageCount_, QStringLiteral("pages")};
}

// Everything one page gives, in order: its text batches, then its OCR request if it needs one.
void PdfExtractionSession::fillPage(qint64 index, CancelToken &token) {
    const int page = int(index);
    const QString locator = QStringLiteral("p. ") + QString::number(index + 1);
    const auto size = reader_.pageSize(page);
    if (!size || !(std::isfinite(size->width) && std::isfinite(size->height) && size->width > 0 && size->height > 0))
        pageFailed();
    token.check();
    const std::optional<QString> text = reader_.pageText(page);
    // Checked before looking at the result, so a read cut short by a cancel is reported as a
    // cancel and not as a failed page.
    token.check();
    if (!text) pageFailed();

    int nonSpace = 0;
    UnitTextBuilder builder(locator);
    auto drain = [&] {
        while (std::optional<PassageBatch> batch = builder.drainOne()) {
            token.check();
            for (const ExtractedPassage &p : batch->passages())
                for (QChar c : p.text)
                    if (nonSpace < kMinNonSpace && !isScriptSpace(c.unicode())) ++nonSpace;
            queue_.push_back(std::move(*batch));
        }
    };
    // Windows of the page text, the last 1,024 code units of each cleaned with the next one so a
    // word hyphenated across the boundary is still joined.
    QString carry;
    for (qsizetype offset = 0; offset < text->size(); offset += kTextWindow) {
        token.check();
        const QString s = carry + text->mid(offset, kTextWindow);
        qsizetype cut = s.size();
        // Only a window that is not the last holds text back. For 40000 code units the first pass
        // appends 31744 and carries 1024; the second adds the remaining 7232 and appends all 8256.
        if (offset + kTextWindow < text->size()) {
            cut = std::max<qsizetype>(0, s.size() - kCarry);
            // Keeps a surrogate pair whole by moving its first half into the carry.
            if (cut > 0 && s.at(cut - 1).isHighSurrogate()) --cut;
        }
        carry = s.mid(cut);
        builder.append(clean(s.left(cut)));
        drain();
    }
    if (!carry.isEmpty()) builder.append(clean(carry));
    drain();
    if (std::optional<PassageBatch> rest = builder.takeRest()) {
        for (const ExtractedPassage &p : rest->passages())
            for (QChar c : p.text)
                if (nonSpace < kMinNonSpace && !isScriptSpace(c.unicode())) ++nonSpace;
        queue_.push_back(std::move(*rest));
    }

    // A page with little text goes to OCR outright, without asking for its image coverage. One
    // with enough text goes too if images cover at least kImageHeavy of it.
    bool needsOcr = nonSpace < kMinNonSpace;
    if (!needsOcr) {
        const std::optional<double> coverage = reader_.imageCoverage(page);
        token.check();
        if (!coverage) pageFailed();
        needsOcr = *coverage >= kImageHeavy;
    }
    if (!needsOcr) return;
    const auto [width, height] = rasterSize(size->width, size->height);
    const std::optional<QImage> raster = reader_.renderGray(page, width, height);
    token.check();
    if (!raster) pageFailed();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!raster->save(&buffer, "PNG")) pageFailed();
    const QString file = scratch_.root() + QStringLiteral("/page-") + QString::number(index + 1) + QStringLiteral(".png");
    scratch_.writeBytes(file, png);
    queue_.push_back(OcrRequest{file, locator});
}

UnitBatch PdfExtractionSession::next(qint64 index, CancelToken &token) {
    token.check();
    if (index < 0 || index >= pageCount_)
        throw std::out_of_range("Page index " + std::to_string(index) + " outside the document");
    if (linked_ != &token) {
        if (linked_) linked_->linkAbortFlag(nullptr);
        token.linkAbortFlag(reader_.abortFlag());
        linked_ = &token;
    }
    if (index != streamingPage_) {
        queue_.clear();
        streamingPage_ = index;
        try {
            fillPage(index, token);
        } catch (...) {
            queue_.clear();
            // Forgetting the page lets a retry fill it again; otherwise the empty queue would read
            // as a finished page.
            streamingPage_ = -1;
            throw;
        }
    }
    if (queue_.empty()) return UnitEnd{};
    UnitBatch out{UnitEnd{}};
    out.swap(queue_.front());
    queue_.pop_front();
    return out;
}

void PdfExtractionSession::close() {
    std::exception_ptr failure;
    queue_.clear();
    streamingPage_ = -1;
    if (linked_) {
        linked_->linkAbortFlag(nullptr);
        linked_ = nullptr;
    }
    // The scratch folder goes last, so an error in releasing it still leaves the token unlinked
    // and the document closed.
    reader_.closeDocument();
    try {
        scratch_.release();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}
