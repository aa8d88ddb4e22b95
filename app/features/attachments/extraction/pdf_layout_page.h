#pragma once

#include "extraction_types.h"
#include "pdf_page_reader.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The layout reading of PDF pages: a page's text aligned with its characters' geometry, cut
// into lines, its headings and tables found, and its text re-cut into passages that start with
// the headings they belong to. Every step declines (none) rather than guess, and the page then
// keeps its plain passages.

// A stretch of one page's text: UTF-16 code units [start, end).
struct PdfSourceRange {
    qint64 start = 0;
    qint64 end = 0;
    qint64 pageIndex = 0;
    bool operator==(const PdfSourceRange &) const = default;
};

namespace pdf_layout {

// Trimmed by isTrimWhitespace.
QString trimmed(const QString &text);
// A box of unrotated page space (y up) turned into displayed page space.
std::array<double, 4> normalize(double left, double bottom, double right, double top, int rotation, double width,
                                double height);
// The yield point of every long walk: a pending cancel request is seen here.
inline void turn(CancelToken &token) { token.check(); }
QString withoutSpace(const QString &text);
// "\r\n" and lone "\r" become "\n".
QString newlines(const QString &text);
// Trimmed, whitespace runs made one space, digit runs made "#": running headers such as
// "Page 3 of 40" and "Page 4 of 40" compare equal.
QString normalizedLine(const QString &text);
// Length in code units plus one for every ASCII digit.
qint64 weight(const QString &text);

}  // namespace pdf_layout

struct PdfOutlineHint {
    qint64 pageIndex = 0;
    QString title;
};

// Facts about the whole document, sampled once when it is opened: the font sizes of its text,
// the lines that run as headers or footers, and the titles its outline names.
struct PdfDocumentLayout {
    std::array<quint32, 256> sizeHistogram{};
    QSet<QString> repeatedLines;
    std::vector<PdfOutlineHint> outlineHints;

    static constexpr int kSampledPages = 64;
    static constexpr int kSampledChars = 2048;
    static constexpr int kEdgeWindow = 1024;

    // At most 64 evenly spread pages (the first and the last among them), 2,048 characters a
    // page, and the outline. With `keep` the sampled pages are read whole (text, line work, image
    // coverage) and moved into it while their characters and edges together stay within
    // keepChars, so the pages need not be run again when they are served.
    static PdfDocumentLayout openReader(CancelToken &token, qint64 pageCount, PdfPageReader &reader,
                                        std::map<qint64, PdfPageContent> *keep = nullptr, qint64 keepChars = 0);
    // The sample of one page's text layer (added to this layout's counters).
    void samplePage(CancelToken &token, const PdfTextLayer &layer, QHash<QString, int> &edgeCounts);
    // The page sampled j-th of m from a document of `count` pages.
    static qint64 sampledPage(qint64 count, qint64 j, qint64 m);
};

struct PdfLayoutLine {
    PdfSourceRange range;
    double left = 0, bottom = 0, right = 0, top = 0;
    bool repeated = false;
};

// An axis-parallel ruling in displayed page space.
struct PdfRulingSegment {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct PdfStructureCandidate {
    QString tag;
    std::vector<PdfSourceRange> ranges;
    qint64 parentIndex = -1;
    qint64 elementIndex = 0;
};

struct PdfHeading {
    PdfSourceRange range;
    QString text;
    qint64 level = 1;
    double size = 0;
    // "#" repeated level times, a space and the text.
    QString marked() const;
};

// The headings in force from page to page of one document.
class PdfHeadingContext {
public:
    std::vector<PdfHeading> headings;
    // Every page since the start was read in order with its layout: the stack is complete.
    bool continuous = true;

    void reset() {
        headings.clear();
        continuous = true;
    }
    void clear() {
        headings.clear();
        continuous = false;
    }
    std::vector<PdfSourceRange> sourceRanges() const;
    // Each heading's mark on its own line; empty without headings.
    QString prefixText() const;
};

// One passage of a page's layout reading, with the page text it stands for.
struct PdfLayoutEmission {
    QString text;
    QString locator;
    std::vector<PdfSourceRange> bodyRanges;
    std::vector<PdfSourceRange> headingRanges;
    std::vector<PdfSourceRange> repeatedRanges;
    std::optional<qint64> number;
    bool isTable = false;
};

class PdfLayoutPage;

struct PdfTableCell {
    PdfSourceRange range;
    QString text;
    double left = 0, bottom = 0, right = 0, top = 0;
    bool bold = false;
};

struct PdfTableRegion {
    const PdfLayoutPage *page = nullptr;
    std::vector<std::vector<PdfTableCell>> rows;  // row 0 is the header
    qint64 start() const { return rows.front().front().range.start; }
    // The end of the last non-empty cell of the last row.
    qint64 end() const;
    qint64 cells() const { return qint64(rows.size()) * qint64(rows.front().size()); }
};

// Tables of a page: tagged in the structure tree, drawn as ruled grids, or aligned under a bold
// header line; and their passages through the table chunker.
class PdfTableLayout {
public:
    static constexpr qint64 kMaxCells = 4096;
    static constexpr qint64 kMaxSteps = 65536;

    static std::vector<PdfTableRegion> detect(const PdfLayoutPage &page, CancelToken &token);
    static std::optional<std::vector<PdfLayoutEmission>> serialize(const PdfTableRegion &region, CancelToken &token,
                                                                   const PdfHeadingContext &context,
                                                                   const QString &locator);

    // Exposed for the tests.
    static std::vector<PdfTableCell> runs(const PdfLayoutPage &page, CancelToken &token);
    static PdfTableCell cell(const PdfLayoutPage &page, qint64 start, qint64 end, CancelToken &token);
    static bool valid(const PdfLayoutPage &page, const std::vector<std::vector<PdfTableCell>> &rows, CancelToken &token,
                      bool boldHeader);

private:
    static std::vector<PdfTableRegion> tagged(const PdfLayoutPage &page, CancelToken &token);
    static std::vector<PdfTableRegion> ruled(const PdfLayoutPage &page, const std::vector<PdfTableCell> &runs,
                                             CancelToken &token);
    static std::vector<PdfTableRegion> borderless(const PdfLayoutPage &page, const std::vector<PdfTableCell> &runs,
                                                  CancelToken &token);
    static std::vector<PdfTableRegion> disjoint(std::vector<PdfTableRegion> regions);
};

// The layout model of one page.
class PdfLayoutPage {
public:
    static constexpr qsizetype kMaxUnits = 65536;

    QString text;
    qint64 pageIndex = 0;
    std::vector<float> boxes;   // left, bottom, right, top per code unit
    std::vector<float> sizes;   // effective font size per code unit
    std::vector<qint16> weights;
    std::vector<PdfLayoutLine> lines;
    std::vector<PdfStructureCandidate> structures;
    bool orderly = false;
    std::vector<PdfRulingSegment> rulings;
    bool rulingsIncomplete = false;
    std::vector<PdfHeading> headings;
    std::map<qint64, std::vector<PdfHeading>> headingsAt;
    std::map<qint64, PdfLayoutEmission> emissions;
    std::array<quint32, 256> sizeHistogram{};
    std::vector<PdfOutlineHint> outlineHints;

    double left(qsizetype k) const { return boxes[size_t(4 * k)]; }
    double bottom(qsizetype k) const { return boxes[size_t(4 * k + 1)]; }
    double right(qsizetype k) const { return boxes[size_t(4 * k + 2)]; }
    double top(qsizetype k) const { return boxes[size_t(4 * k + 3)]; }

    // The model of a page from its cleaned plain text and its text layer; none when the two do
    // not line up exactly or a character cannot be placed. `strokes` reads the page's line work
    // (asked only once the text has lined up).
    // `structure` reads the page's part of the structure tree (asked only for orderly pages).
    static std::optional<PdfLayoutPage> readFrom(CancelToken &token, const QString &text,
                                                 const PdfDocumentLayout &layout, const PdfTextLayer &layer,
                                                 qint64 pageIndex, const std::function<PdfStrokes()> &strokes,
                                                 const std::function<std::optional<PdfStructTree>()> &structure = {});
    // The headings and table elements of a tagged page mapped onto its text; empty when the
    // tree cannot be read in full or does not match the page. `marks` holds, per code unit of
    // the text, the marked-content id of its character on the page itself (-1 for none).
    static std::vector<PdfStructureCandidate> structuresOf(CancelToken &token, const QString &text,
                                                           const std::vector<qint32> &marks, const PdfTextLayer &layer,
                                                           const PdfStructTree &tree, qint64 pageIndex);
    // The rulings of a page's stroked edges, in displayed space.
    static std::vector<PdfRulingSegment> rulingsOf(const PdfStrokes &strokes, int rotation, double width,
                                                   double height);

    // The headings of this page, sorted by start; none when a line looks half like a heading or
    // a tagged heading cannot be placed on one line.
    std::optional<std::vector<PdfHeading>> classify(CancelToken &token, const std::vector<PdfHeading> &stack,
                                                    const std::vector<PdfTableRegion> &tables) const;
    // The page's passages, each opened by the marks of its headings; none when the page offers
    // nothing or its passages could not be proven to hold its text exactly (the context is then
    // cleared, except when the page simply has nothing to offer).
    std::optional<std::vector<PdfLayoutEmission>> headedPassages(CancelToken &token, PdfHeadingContext &context,
                                                                 const QString &locator);
    bool retainsCanonicalText(const std::vector<PdfLayoutEmission> &passages) const;
    bool splitsSurrogate(qint64 offset) const;

    // Whether [start, end) overlaps a repeated header or footer line.
    bool repeatedWithin(qint64 start, qint64 end) const;
    // Whether the text from `offset` on holds an asterisk or dagger, or a line that starts with
    // a note word: a table ending before it may be missing its footnotes.
    bool noteFollows(qint64 offset) const;

private:
    // Answers of the two questions above, worked out once per page.
    mutable std::vector<qint32> repeatedPrefix_;
    mutable std::optional<qint64> lastNote_;
};
