#include "pdf_extraction_session.h"

#include "gray_png.h"
#include "unit_text_builder.h"

#include "runtime/whitespace_sets.h"

#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace {

constexpr qsizetype kTextWindow = 32768;
constexpr qsizetype kCarry = 1024;

[[noreturn]] void pageFailed() { throwExtraction(AttachmentFailureReason::extractFailed, false); }

}  // namespace

PdfExtractionSession::PdfExtractionSession(const QString &path, StagedDir dir)
    : path_(path), scratch_(dir.path(), [dir] { dir.release(); }) {}

PdfExtractionSession::~PdfExtractionSession() {
    if (linked_) linked_->linkAbortFlag(nullptr);
}

std::pair<int, int> PdfExtractionSession::rasterSize(double width, double height) {
    const double scale = std::min({4096.0 / std::max(width, height), 200.0 / 72.0, std::sqrt(16777216.0 / (width * height))});
    return {std::max(1, int(std::floor(width * scale))), std::max(1, int(std::floor(height * scale)))};
}

QString PdfExtractionSession::clean(const QString &text) {
    QString out = text;
    out.remove(QChar(0xFFFE));
    out.remove(QChar(0x00AD));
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
    headings_.reset();
    scopedThrough_ = -1;
    sampledPages_.clear();
    layout_ = PdfDocumentLayout::openReader(token, pageCount_, reader_, &sampledPages_, kKeptSampleChars);
    token.check();
    return {pageCount_, QStringLiteral("pages")};
}

std::optional<std::vector<PdfLayoutEmission>> PdfExtractionSession::layoutPassages(qint64 index,
                                                                                  const QString &pageText,
                                                                                  const PdfPageContent &content,
                                                                                  const QString &locator,
                                                                                  CancelToken &token) {
    const int page = int(index);
    std::optional<PdfLayoutPage> model = PdfLayoutPage::readFrom(
        token, pageText, layout_, content.layer, index, [&] { return content.strokes; },
        [&] { return reader_.structTree(page); });
    if (!model) {
        headings_.clear();
        return std::nullopt;
    }
    return model->headedPassages(token, headings_, locator);
}

// Everything one page gives, in order: its text batches, then its OCR request if it needs one.
void PdfExtractionSession::fillPage(qint64 index, CancelToken &token, bool scopeOnly) {
    const int page = int(index);
    const QString locator = QStringLiteral("p. ") + QString::number(index + 1);
    // The page is run once: its text, line work and image coverage come together.
    std::optional<PdfPageContent> content;
    if (const auto kept = sampledPages_.find(index); kept != sampledPages_.end()) {
        content = std::move(kept->second);
        sampledPages_.erase(kept);
    } else {
        content = reader_.readPage(page);
    }
    token.check();
    if (!content) pageFailed();
    const PdfTextLayer *layer = &content->layer;
    const double width = layer->width;
    const double height = layer->height;
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) pageFailed();
    const QString &text = layer->text;

    int nonSpace = 0;
    std::vector<PassageBatch> buffered;
    qsizetype total = 0;
    UnitTextBuilder builder(locator);
    auto take = [&](PassageBatch batch) {
        for (const ExtractedPassage &p : batch.passages()) {
            total += p.text.size();
            // Counted as the script's \s counts: U+0085 (NEXT LINE) is text here, not space.
            for (QChar c : p.text)
                if (nonSpace < kMinNonSpace && !isPatternWhitespace(c.unicode())) ++nonSpace;
        }
        buffered.push_back(std::move(batch));
    };
    auto drain = [&] {
        while (std::optional<PassageBatch> batch = builder.drainOne()) {
            token.check();
            take(std::move(*batch));
        }
    };
    // Windows of the page text, the last 1,024 code units of each cleaned with the next one so a
    // word hyphenated across the boundary is still joined.
    QString carry;
    for (qsizetype offset = 0; offset < text.size(); offset += kTextWindow) {
        token.check();
        const QString s = carry + text.mid(offset, kTextWindow);
        qsizetype cut = s.size();
        if (offset + kTextWindow < text.size()) {
            cut = std::max<qsizetype>(0, s.size() - kCarry);
            if (cut > 0 && s.at(cut - 1).isHighSurrogate()) --cut;
        }
        carry = s.mid(cut);
        builder.append(clean(s.left(cut)));
        drain();
    }
    if (!carry.isEmpty()) builder.append(clean(carry));
    drain();
    if (std::optional<PassageBatch> rest = builder.takeRest()) take(std::move(*rest));

    std::optional<bool> imageHeavy;
    auto heavy = [&] {
        if (!imageHeavy) {
            if (!content->imageCoverage) pageFailed();
            imageHeavy = *content->imageCoverage >= kImageHeavy;
        }
        return *imageHeavy;
    };

    // A page within one batch's size may be read for its layout; a longer one keeps its plain
    // passages and breaks the chain of headings.
    const bool withinLimit = qsizetype(layer->chars.size()) <= PdfLayoutPage::kMaxUnits && total <= PdfLayoutPage::kMaxUnits;
    std::optional<std::vector<PdfLayoutEmission>> emissions;
    if (!withinLimit) {
        headings_.clear();
    } else if (!buffered.empty()) {
        if (nonSpace >= kMinNonSpace && !heavy()) {
            QString pageText;
            pageText.reserve(total);
            for (const PassageBatch &b : buffered)
                for (const ExtractedPassage &p : b.passages()) pageText += p.text;
            emissions = layoutPassages(index, pageText, *content, locator, token);
        } else {
            headings_.clear();
        }
    }
    if (!scopeOnly) {
        if (emissions) {
            for (const PdfLayoutEmission &e : *emissions) queue_.push_back(PassageBatch({ExtractedPassage{e.text, e.locator}}));
        } else {
            for (PassageBatch &b : buffered) queue_.push_back(std::move(b));
        }
    }
    token.check();
    scopedThrough_ = index;

    const bool needsOcr = nonSpace < kMinNonSpace || heavy();
    if (!needsOcr) return;
    headings_.clear();
    if (scopeOnly) return;
    const auto [rasterWidth, rasterHeight] = rasterSize(width, height);
    const std::optional<QImage> raster = reader_.renderGray(page, rasterWidth, rasterHeight);
    token.check();
    if (!raster) pageFailed();
    const QByteArray png = fastGrayPng(*raster);
    if (png.isEmpty()) pageFailed();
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
        streamingPage_ = -1;
        if (index != scopedThrough_ + 1) {
            // Out of order: follow the headings of every earlier page first.
            headings_.reset();
            scopedThrough_ = -1;
            for (qint64 p = 0; p < index; ++p) {
                token.check();
                try {
                    fillPage(p, token, true);
                } catch (const ExtractionException &e) {
                    if (e.fatal()) throw;
                    headings_.clear();
                    scopedThrough_ = p;
                }
            }
        }
        streamingPage_ = index;
        try {
            fillPage(index, token);
        } catch (...) {
            queue_.clear();
            headings_.clear();
            scopedThrough_ = -2;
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
    scopedThrough_ = -1;
    headings_.reset();
    layout_ = PdfDocumentLayout();
    sampledPages_.clear();
    if (linked_) {
        linked_->linkAbortFlag(nullptr);
        linked_ = nullptr;
    }
    reader_.closeDocument();
    try {
        scratch_.release();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}
