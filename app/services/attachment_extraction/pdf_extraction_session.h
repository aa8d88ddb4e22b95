#pragma once

#include "document_extractor.h"
#include "pdf_page_reader.h"

#include <deque>
#include <memory>
#include <utility>

// PDF documents: one unit per page ("p. 3"). A page gives the passages of its text layer and,
// when it has almost no text or images cover much of it, an OCR request for a gray rendering
// written to the scratch directory as "page-N.png".
class PdfExtractionSession : public ExtractionSession {
public:
    static constexpr int kMinNonSpace = 20;
    static constexpr double kImageHeavy = 0.4;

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
    void fillPage(qint64 index, CancelToken &token);

    QString path_;
    NativeScratchStore scratch_;
    PdfPageReader reader_;
    CancelToken *linked_ = nullptr;
    qint64 pageCount_ = 0;
    qint64 streamingPage_ = -1;
    std::deque<UnitBatch> queue_;
};
