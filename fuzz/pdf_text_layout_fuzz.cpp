// The layout reading of PDF pages over text layers made from the input instead of a PDF: the
// characters, fonts, marked content, line work and structure tree MuPDF's structured text would
// give, built as the page reader builds them (a generated line break between lines, each font
// listed once), so that mutations reach the page model, headings, table detection and headed
// passages directly. Every passage fits one attachment chunk and the passages hold the page's
// text exactly.
//
// Input: a header (rotation and flags, page width and height, fonts), then up to four pages, each
// its line work, its structure tree and its characters up to a 0xFE byte. One character takes
// four bytes (code, advance, size and font, marked content and flags); 0xFF starts a new line
// (two bytes: line gap and indent).
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/extraction/pdf_extraction_session.h"
#include "features/attachments/extraction/pdf_layout_page.h"

#include <QSet>

#include <array>
#include <optional>
#include <vector>

namespace {

constexpr uint8_t kPageEnd = 0xFE;
constexpr uint8_t kNewLine = 0xFF;

// Characters below 0x20 stand for the ones the layout treats apart.
constexpr char32_t kSpecial[32] = {
    0x00AD, 0xFFFE, 0x2020, 0x2021, 0x2022, 0x05D0, 0x1F600, 0xFFFD, U'\t', U'\n', U'\r', U'-', U'*', U'•', 0x0085,
    0x00A0, U'é', U'ß', 0x03A9, 0x4E2D, 0x2013, 0x2014, U'|', U'#', U':', U'.', U'0', U'1', U'9', U' ', U'A', U'a'};

const char *const kFontNames[8] = {"Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Black",
                                   "ArialMT",   "Arial-HeavyItalic", "Courier", "NotoSans-BlackCond"};

const char *const kTypes[24] = {"Document", "Part", "Sect", "Div",   "P",     "Span",   "H1",    "H2",
                                "H3",       "H4",   "H5",   "H6",    "Title", "Table",  "TR",    "TH",
                                "TD",       "THead", "TBody", "TFoot", "Figure", "L",    "LI",    "P"};

struct Page {
    PdfTextLayer layer;
    PdfStrokes strokes;
    std::optional<PdfStructTree> tree;
};

PdfStrokes readStrokes(rozi_fuzz::FuzzInput &in, double width, double height) {
    PdfStrokes out;
    const uint8_t head = in.byte();
    out.incomplete = head & 0x80;
    for (int i = 0; i < (head & 0x7F); ++i) {
        const uint8_t a = in.byte(), b = in.byte(), c = in.byte();
        if (a & 1) {  // vertical
            const double x = b * width / 255.0, y = (a >> 1) * height / 127.0;
            out.edges.push_back({x, y, x, y + c * height / 255.0});
        } else {
            const double x = (a >> 1) * width / 127.0, y = b * height / 255.0;
            out.edges.push_back({x, y, x + c * width / 255.0, y});
        }
    }
    if (out.incomplete) out.edges.clear();
    return out;
}

std::optional<PdfStructTree> readTree(rozi_fuzz::FuzzInput &in) {
    const uint8_t head = in.byte();
    if (head == 0) return std::nullopt;  // not tagged
    PdfStructTree tree;
    tree.unreadable = head & 0x80;
    for (int e = 0; e < (head & 0x7F); ++e) {
        const uint8_t type = in.byte(), text = in.byte(), kids = in.byte();
        PdfStructElementFacts facts;
        facts.type = QString::fromLatin1(kTypes[type % 24]);
        facts.attributeCount = type >> 7;
        if (text == 1) facts.actualText = std::nullopt;  // longer than the reader keeps
        else if (text >= 0x80) facts.actualText = QString(QChar(u'A' + text % 26));
        else facts.actualText = QString();
        for (int k = 0; k < kids; ++k) {
            const uint8_t kid = in.byte();
            if (kid == 0x7F) facts.kids.push_back({});  // neither marked content nor an element
            else if (kid & 0x80) facts.kids.push_back({-1, qint32(kid & 0x7F)});
            else facts.kids.push_back({qint32(kid & 0x3F), -1});
        }
        tree.elements.push_back(std::move(facts));
    }
    const uint8_t roots = in.byte();
    for (int r = 0; r < roots; ++r) tree.roots.push_back(qint32(in.byte() & 0x7F));
    return tree;
}

// The characters of one page, laid out left to right and top to bottom.
void readCharacters(rozi_fuzz::FuzzInput &in, PdfTextLayer &layer, int fonts) {
    QSet<qint32> pageIds, formIds;
    double x = 36, y = layer.unrotatedHeight - 36;
    bool lineOpen = false, newLine = false;
    PdfTextChar previous;
    while (!in.empty()) {
        const uint8_t code = in.byte();
        if (code == kPageEnd) break;
        if (code == kNewLine) {
            y -= 1 + in.byte() % 64;
            x = in.byte() * layer.unrotatedWidth / 255.0;
            newLine = true;
            continue;
        }
        const uint8_t advance = in.byte(), sizeAndFont = in.byte(), marks = in.byte();
        const char32_t c = code < 0x20 ? kSpecial[code] : code < 0x80 ? char32_t(code) : char32_t(0xC0 + code - 0x80);
        const float size = float(4 + (sizeAndFont & 31));
        const float glyphWidth = float(1 + (advance & 31)) * size / 32.f;
        x += (advance >> 5) * 4.0;
        if (newLine && lineOpen) {
            // The reader's generated break: at the end of the line before, without extent.
            layer.appendLineBreakAfter(previous);
        }
        newLine = false;
        lineOpen = true;
        PdfTextChar glyph;
        glyph.left = float(x);
        glyph.right = (marks & 0x40) ? float(x) : float(x + glyphWidth);
        glyph.bottom = float(y - 0.2 * size);
        glyph.top = float(y + 0.8 * size);
        glyph.size = size;
        if (marks & 0x20) glyph.dirX = 0, glyph.dirY = 1;
        glyph.font = (marks & 0x80) ? -1 : qint32((sizeAndFont >> 5) % fonts);
        glyph.mapError = c == 0xFFFD;
        glyph.inForm = marks & 0x10;
        glyph.mcid = (marks & 0x0F) == 0x0F ? -1 : qint32(marks & 0x0F);
        if (glyph.mcid >= 0) (glyph.inForm ? formIds : pageIds).insert(glyph.mcid);
        x += glyphWidth;
        layer.chars.push_back(glyph);
        layer.appendUnitsOfLastChar(c);
        previous = glyph;
    }
    layer.pageMcids.assign(pageIds.begin(), pageIds.end());
    layer.formMcids.assign(formIds.begin(), formIds.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const double width = 100 + in.byte() * 4.0, height = 100 + in.byte() * 4.0;
    const uint8_t fontByte = in.byte();
    const int fonts = 1 + (fontByte & 7);
    std::vector<PdfFontFacts> fontFacts;
    for (int f = 0; f < fonts; ++f) {
        const uint8_t font = in.byte();
        fontFacts.push_back({QString::fromLatin1(kFontNames[(font >> 1) & 7]), bool(font & 1)});
    }

    std::vector<Page> pages;
    while (!in.empty() && pages.size() < 4) {
        Page page;
        PdfTextLayer &layer = page.layer;
        layer.rotation = flags & 3;
        layer.unrotatedWidth = width;
        layer.unrotatedHeight = height;
        layer.width = layer.rotation % 2 ? height : width;
        layer.height = layer.rotation % 2 ? width : height;
        layer.fonts = fontFacts;
        page.strokes = readStrokes(in, width, height);
        page.tree = readTree(in);
        readCharacters(in, layer, fonts);
        pages.push_back(std::move(page));
    }

    CancelToken token;
    PdfDocumentLayout layout;
    QHash<QString, int> edgeCounts;
    for (const Page &page : pages) layout.samplePage(token, page.layer, edgeCounts);
    for (auto it = edgeCounts.cbegin(); it != edgeCounts.cend(); ++it)
        if (it.value() >= 2) layout.repeatedLines.insert(it.key());
    // Outline titles: the first line of each page when asked for.
    if (flags & 0x04)
        for (size_t p = 0; p < pages.size(); ++p)
            layout.outlineHints.push_back({qint64(p), pages[p].layer.text.section(QLatin1Char('\n'), 0, 0)});

    PdfHeadingContext context;
    for (size_t p = 0; p < pages.size(); ++p) {
        const Page &page = pages[p];
        const QString text = PdfExtractionSession::clean(page.layer.text);
        if (text.size() > PdfLayoutPage::kMaxUnits) {
            context.clear();
            continue;
        }
        std::optional<PdfLayoutPage> model = PdfLayoutPage::readFrom(
            token, text, layout, page.layer, qint64(p), [&] { return page.strokes; }, [&] { return page.tree; });
        if (!model) {
            context.clear();
            continue;
        }
        const auto passages = model->headedPassages(token, context, QStringLiteral("p. %1").arg(p + 1));
        if (!passages) continue;
        for (const PdfLayoutEmission &passage : *passages)
            if (pdf_layout::weight(passage.text) > AttachmentChunker::kMaxWeight) __builtin_trap();
        if (!model->retainsCanonicalText(*passages)) __builtin_trap();
    }
    return 0;
}
