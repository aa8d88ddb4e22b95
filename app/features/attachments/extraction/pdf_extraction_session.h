#pragma once

#include "document_extractor.h"
#include "pdf_layout_page.h"
#include "pdf_page_reader.h"

#include <deque>
#include <map>
#include <memory>
#include <utility>

// PDF documents: one unit per page ("p. 3"). A page gives the passages of its text layer (laid
// out into passages under their headings, with tables as their own passages, where the page's
// layout can be trusted) and, when it has almost no text or images cover much of it, an OCR
// request for a gray rendering written to the scratch directory as "page-N.png". Headings carry
// over from page to page; a page asked out of order first reads the earlier pages' headings.
class PdfExtractionSession : public ExtractionSession {
public:
    static constexpr int kMinNonSpace = 20;
    static constexpr double kImageHeavy = 0.4;
    // Characters and stroke edges of sampled pages held for their pages (about 40 bytes each).
    static constexpr qint64 kKeptSampleChars = 262144;

    PdfExtractionSession(const QString &path, StagedDir dir);
    ~PdfExtractionSession() override;
    ExtractionOpenResult open(CancelToken &token) override;
    UnitBatch next(qint64 index, CancelToken &token) override;
    void close() override;

    // The rendering size of a page of width × height points: at most 200 pixels an inch, 4,096
    // pixels a side and 2^24 pixels in all.
    static std::pair<int, int> rasterSize(double width, double height);
    // Soft hyphens and U+FFFE removed; a word hyphenated across a line break joined.
    static QString clean(const QString &text);

private:
    // Queues what page `index` gives; with scopeOnly it only follows the page's headings.
    void fillPage(qint64 index, CancelToken &token, bool scopeOnly = false);
    // The page's layout passages, or none (the heading context then says what the page did).
    std::optional<std::vector<PdfLayoutEmission>> layoutPassages(qint64 index, const QString &pageText,
                                                                 const PdfPageContent &content, const QString &locator,
                                                                 CancelToken &token);

    QString path_;
    NativeScratchStore scratch_;
    PdfPageReader reader_;
    CancelToken *linked_ = nullptr;
    qint64 pageCount_ = 0;
    qint64 streamingPage_ = -1;
    qint64 scopedThrough_ = -1;
    PdfDocumentLayout layout_;
    // Pages read while sampling the document, each used once when its page is served.
    std::map<qint64, PdfPageContent> sampledPages_;
    PdfHeadingContext headings_;
    std::deque<UnitBatch> queue_;
};
