#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One character of a page's text layer. Boxes are in the page's unrotated space, in points,
// origin at the bottom-left of the page box and y growing upwards.
struct PdfTextChar {
    float left = 0, bottom = 0, right = 0, top = 0;
    float size = 0;             // effective font size in points
    float dirX = 1, dirY = 0;   // unit baseline direction (y up)
    qint32 font = -1;           // index into PdfTextLayer::fonts; -1 for a generated line break
    qint32 mcid = -1;           // outermost marked-content id in force, -1 for none
    bool inForm = false;        // drawn by a form XObject
    bool generated = false;     // a line break the reader inserted
    bool mapError = false;      // the glyph has no Unicode mapping
};

struct PdfFontFacts {
    QString name;
    bool bold = false;
};

// The text layer of one page: the text (characters in reading order, lines separated by "\n") and,
// per character, its geometry and font. `charOfUnit` maps each UTF-16 code unit of `text` to its
// character; `unitOfChar` each character to its first code unit.
struct PdfTextLayer {
    QString text;
    std::vector<PdfTextChar> chars;
    std::vector<qint32> charOfUnit;
    std::vector<qint32> unitOfChar;
    std::vector<PdfFontFacts> fonts;
    std::vector<qint32> pageMcids;    // marked-content ids opened on the page itself
    std::vector<qint32> formMcids;    // marked-content ids opened inside forms, or around them
    int rotation = 0;                 // quarter turns clockwise, 0 to 3
    double width = 0, height = 0;     // displayed size in points
    double unrotatedWidth = 0, unrotatedHeight = 0;

    // Appends the code units of `c`, the character last pushed onto `chars`, and maps them both ways.
    void appendUnitsOfLastChar(char32_t c) {
        const qint32 charIndex = qint32(chars.size() - 1);
        unitOfChar.push_back(qint32(text.size()));
        if (c >= 0x10000) {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
            charOfUnit.push_back(charIndex);
        } else {
            text += QChar(char16_t(c));
        }
        charOfUnit.push_back(charIndex);
    }

    // Appends the generated line break that ends the line whose last character is `previous`: at
    // that character's end, without extent, font or marked content.
    void appendLineBreakAfter(const PdfTextChar &previous) {
        PdfTextChar lineBreak = previous;
        lineBreak.left = lineBreak.right;
        lineBreak.bottom = lineBreak.top;
        lineBreak.font = -1;
        lineBreak.generated = true;
        lineBreak.mapError = false;
        lineBreak.mcid = -1;
        lineBreak.inForm = false;
        chars.push_back(lineBreak);
        appendUnitsOfLastChar(U'\n');
    }
};

// An axis-parallel piece of a stroked, unfilled path, in unrotated page space (y up).
struct PdfStrokeEdge {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The stroked line work of a page: the edges of every stroked, unfilled path made only of
// straight axis-parallel pieces. `incomplete`: some stroked path was left out (curves, oblique
// pieces, filled and stroked, unreadable points) or the page passed the bounds of 65,536 drawn
// objects or 16,384 path points, in which case `edges` is empty.
struct PdfStrokes {
    std::vector<PdfStrokeEdge> edges;
    bool incomplete = false;
};

// The part of a tagged PDF's structure tree that reaches one page: every element with content
// on the page, its ancestors, and their kids on the page. Elements are in walk order.
struct PdfStructKid {
    qint32 mcid = -1;     // marked content of the page
    qint32 element = -1;  // a child element
    // neither: an object reference or a kid that cannot be read
};

struct PdfStructElementFacts {
    QString type;
    std::optional<QString> actualText;  // "" when absent; none when longer than 360 code units
    int attributeCount = 0;
    std::vector<PdfStructKid> kids;
};

struct PdfStructTree {
    std::vector<PdfStructElementFacts> elements;
    std::vector<qint32> roots;
    // Deeper than 128 levels, more than 8,192 elements on the page (262,144 in the walk), or an
    // element reached twice.
    bool unreadable = false;
};

// What one run of a page gives: its text layer, its stroked line work and the share of a 64 × 64
// grid over the displayed page that images touch, in [0, 1] (none when the page box is empty).
struct PdfPageContent {
    PdfTextLayer layer;
    PdfStrokes strokes;
    std::optional<double> imageCoverage;
};

struct PdfOutlineEntry {
    int pageIndex = -1;
    QString title;
};

// The one gateway to the PDF library (MuPDF): opens one document and reads its pages (text, line
// work and image coverage from one run of a page), outline, structure and gray renderings. Every
// call that reads a page loads it afresh and reports failure as an empty result. Not thread-safe:
// one reader belongs to one thread.
class PdfPageReader {
public:
    enum class OpenStatus { ok, passwordProtected, failed };

    PdfPageReader();
    ~PdfPageReader();
    PdfPageReader(const PdfPageReader &) = delete;
    PdfPageReader &operator=(const PdfPageReader &) = delete;

    OpenStatus open(const QString &path);
    int pageCount() const;
    // The text of the page, visible or not: characters in reading order, lines separated by "\n".
    std::optional<QString> pageText(int index);
    // The text layer with per-character geometry (the same text as pageText).
    std::optional<PdfTextLayer> textLayer(int index);
    // The text layer, the line work and the image coverage of the page, from one run of it.
    std::optional<PdfPageContent> readPage(int index);
    // The structure tree's elements that reach the page; none when the document is not tagged.
    std::optional<PdfStructTree> structTree(int index);
    // The stroked line work of a page, read within fixed bounds (objects, points).
    std::optional<PdfStrokes> strokes(int index);
    // The document outline in walk order (children before later siblings); empty when the
    // outline is missing, cyclic, deeper than 128 levels or longer than 4,096 entries.
    std::vector<PdfOutlineEntry> outline();
    // The page rendered to exactly width × height 8-bit gray pixels on white.
    std::optional<QImage> renderGray(int index, int width, int height);
    void closeDocument();

    // Work in progress stops soon after *flag becomes non-zero (set from any thread).
    int *abortFlag();

private:
    struct State;
    std::unique_ptr<State> state_;
};
