// Shared conventions of the PDF layout reading, the document-wide sampling and the page model.
#include "pdf_layout_page.h"

#include "runtime/whitespace_sets.h"  // the layout's whitespace is the trim set, U+0085 (NEXT LINE) included

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace pdf_layout {

QString trimmed(const QString &text) {
    qsizetype a = 0, b = text.size();
    while (a < b && isTrimWhitespace(text.at(a).unicode())) ++a;
    while (b > a && isTrimWhitespace(text.at(b - 1).unicode())) --b;
    return text.mid(a, b - a);
}

// Maps a box from the unturned page to the page as displayed, where rotation counts clockwise
// quarter turns and width and height are the unturned sizes. On a 600 × 800 page turned once, the
// box 100, 700, 200, 720 becomes 700, 400, 720, 500. Left stays below right and bottom below top.
std::array<double, 4> normalize(double l, double b, double r, double t, int rotation, double width, double height) {
    switch (rotation) {
    case 1: return {b, width - r, t, width - l};
    case 2: return {width - r, height - t, width - l, height - b};
    case 3: return {height - t, l, height - b, r};
    default: return {l, b, r, t};
    }
}

// Used to compare two texts that may differ only in spacing or line breaks.
QString withoutSpace(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isTrimWhitespace(c.unicode())) out += c;
    return out;
}

QString newlines(const QString &text) {
    QString out = text;
    // The pair has to be replaced first, otherwise "\r\n" would turn into two line breaks.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// Gives lines that differ only in their numbers the same form, so that running headers and footers
// match across pages: "Page 12 of 300" and "Page 3 of 300" both become "Page # of #".
QString normalizedLine(const QString &text) {
    const QString t = trimmed(text);
    QString out;
    out.reserve(t.size());
    bool inSpace = false, inDigits = false;
    for (QChar c : t) {
        const char16_t u = c.unicode();
        if (isTrimWhitespace(u)) {
            if (!inSpace) out += QLatin1Char(' ');
            inSpace = true;
            inDigits = false;
        } else if (u >= '0' && u <= '9') {
            if (!inDigits) out += QLatin1Char('#');
            inDigits = true;
            inSpace = false;
        } else {
            out += c;
            inSpace = inDigits = false;
        }
    }
    return out;
}

// Digits count twice: "2024 report" has 11 units and weighs 15.
qint64 weight(const QString &text) {
    qint64 w = text.size();
    for (QChar c : text)
        if (c.unicode() >= '0' && c.unicode() <= '9') ++w;
    return w;
}

}  // namespace pdf_layout

using namespace pdf_layout;

// ---- document sampling ----

qint64 PdfDocumentLayout::sampledPage(qint64 count, qint64 j, qint64 m) {
    // A single sample is the first page, and returning here also avoids dividing by zero below.
    if (m <= 1) return 0;
    // Spreads the samples evenly from the first page to the last: 5 samples of 100 pages give 0,
    // 25, 50, 74 and 99. As long as m does not exceed count, no page comes up twice.
    return qint64(std::llround(double(count - 1) * double(j) / double(m - 1)));
}

namespace {

// Characters and UTF-16 units are numbered separately, so the unit is looked up first and a
// surrogate pair is joined. An unpaired surrogate is returned as it is.
char32_t codePointAt(const PdfTextLayer &layer, qsizetype charIndex) {
    const qsizetype unit = layer.unitOfChar[size_t(charIndex)];
    const QChar c = layer.text.at(unit);
    if (c.isHighSurrogate() && unit + 1 < layer.text.size() && layer.text.at(unit + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, layer.text.at(unit + 1));
    return c.unicode();
}

}  // namespace

// Adds the page's font sizes to the document's histogram and counts its topmost and bottommost
// edge line. The caller keeps edgeCounts across pages and decides from it which lines repeat.
void PdfDocumentLayout::samplePage(CancelToken &token, const PdfTextLayer &layer, QHash<QString, int> &edgeCounts) {
    const qint64 chars = qint64(layer.chars.size());
    const qint64 n = std::clamp<qint64>(chars, 0, kSampledChars);
    for (qint64 i = 0; i < n; ++i) {
        if (i % 1024 == 0) turn(token);
        // Picks characters at even distances, so a long page is represented from start to end. The
        // case of one character avoids a division by zero.
        const qint64 index = n == 1 ? 0 : qint64(std::llround(double(chars - 1) * double(i) / double(n - 1)));
        if (codePointAt(layer, index) <= 32) continue;
        const double size = layer.chars[size_t(index)].size;
        // Sizes are binned in half points: 12.3 gives bin 25, and everything from 127.5 points up
        // shares bin 255.
        if (std::isfinite(size) && size > 0)
            ++sizeHistogram[size_t(std::clamp<qint64>(std::llround(2 * size), 0, 255))];
    }
    if (chars < 1) return;
    std::optional<QString> header, footer;
    double highestTop = -std::numeric_limits<double>::infinity();
    double lowestBottom = std::numeric_limits<double>::infinity();
    // Only the beginning and end of the text are searched for edge lines. When the whole text fits
    // in one window, both starts are 0 and the loop runs once.
    const qint64 starts[] = {0, std::max<qint64>(chars - kEdgeWindow, 0)};
    const double height = layer.height;
    for (int w = 0; w < (starts[1] == 0 ? 1 : 2); ++w) {
        turn(token);
        const qint64 start = starts[w];
        const qint64 end = std::min(chars, start + kEdgeWindow);
        const qsizetype o = layer.unitOfChar[size_t(start)];
        // The window is bounded in characters but cut in UTF-16 units, so both ends are converted,
        // and the text's size stands in where no character follows.
        const qsizetype e = end < chars ? layer.unitOfChar[size_t(end)] : layer.text.size();
        const QString window = layer.text.mid(o, e - o);
        if (window.isEmpty()) continue;
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i <= window.size(); ++i) {
            const bool brk = i == window.size() || window.at(i) == QLatin1Char('\n') || window.at(i) == QLatin1Char('\r');
            if (!brk) continue;
            if (i > lineStart) {
                const QString normal = normalizedLine(window.mid(lineStart, i - lineStart));
                if (!normal.isEmpty() && normal.size() <= 180) {
                    const qint64 first = layer.charOfUnit[size_t(o + lineStart)];
                    if (first >= 0 && first < chars) {
                        const PdfTextChar &c = layer.chars[size_t(first)];
                        // The line's first character decides: on a page 800 points high its top
                        // must lie above 704 for a header, or its bottom below 96 for a footer.
                        // The outermost such line wins.
                        if (c.top > 0.88 * height && c.top > highestTop) {
                            header = normal;
                            highestTop = c.top;
                        }
                        if (c.bottom < 0.12 * height && c.bottom < lowestBottom) {
                            footer = normal;
                            lowestBottom = c.bottom;
                        }
                    }
                }
            }
            lineStart = i + 1;
        }
    }
    // A page adds at most one to a line's count, even when header and footer read the same, so the
    // count is the number of sampled pages that show the line.
    if (header) ++edgeCounts[*header];
    if (footer && footer != header) ++edgeCounts[*footer];
}

// Samples pages across the document and collects the outline. With keep set, whole pages are read
// and handed over for later use as long as they fit the allowance; without it, only text layers
// are read. A sampled page that cannot be read is skipped.
PdfDocumentLayout PdfDocumentLayout::openReader(CancelToken &token, qint64 pageCount, PdfPageReader &reader,
                                                std::map<qint64, PdfPageContent> *keep, qint64 keepChars) {
    PdfDocumentLayout layout;
    QHash<QString, int> edgeCounts;
    qint64 kept = 0;
    const qint64 m = std::min<qint64>(pageCount, kSampledPages);
    for (qint64 j = 0; j < m; ++j) {
        turn(token);
        const qint64 page = sampledPage(pageCount, j, m);
        if (!keep) {
            std::optional<PdfTextLayer> layer = reader.textLayer(int(page));
            token.check();
            if (layer) layout.samplePage(token, *layer, edgeCounts);
            continue;
        }
        std::optional<PdfPageContent> content = reader.readPage(int(page));
        token.check();
        if (!content) continue;
        // Must come before the content is moved into the map below, which leaves it without its
        // data.
        layout.samplePage(token, content->layer, edgeCounts);
        const qint64 size = qint64(content->layer.chars.size()) + qint64(content->strokes.edges.size());
        // A page that does not fit is passed over, but a smaller one later may still be kept: with
        // 200,000 of 262,144 used, 70,000 is too much and 50,000 fits.
        if (kept + size <= keepChars) {
            kept += size;
            (*keep)[page] = std::move(*content);
        }
    }
    for (const PdfOutlineEntry &entry : reader.outline())
        if (entry.pageIndex >= 0 && entry.pageIndex < pageCount) layout.outlineHints.push_back({entry.pageIndex, entry.title});
    token.check();
    // A line must stand at the edge of at least two sampled pages to count as repeated, so a
    // document of one page has no repeated lines.
    for (auto it = edgeCounts.cbegin(); it != edgeCounts.cend(); ++it)
        if (it.value() >= 2) layout.repeatedLines.insert(it.key());
    return layout;
}

// ---- page model ----

std::vector<PdfRulingSegment> PdfLayoutPage::rulingsOf(const PdfStrokes &strokes, int rotation, double width,
                                                       double height) {
    std::vector<PdfRulingSegment> out;
    out.reserve(strokes.edges.size());
    for (const PdfStrokeEdge &e : strokes.edges) {
        // Strokes go through the same turn as the character boxes, so rulings and text can be
        // compared in one coordinate system.
        const auto n = normalize(e.x1, e.y1, e.x2, e.y2, rotation, width, height);
        out.push_back({n[0], n[1], n[2], n[3]});
    }
    return out;
}

// Builds the page model by walking the raw layer text beside the cleaned text and giving each
// cleaned unit its box, size, weight and mark. It returns nothing when the two cannot be aligned.
// A page that aligns but has a doubtful reading order is still returned, with orderly false.
// Strokes are read only after the alignment has succeeded.
std::optional<PdfLayoutPage> PdfLayoutPage::readFrom(CancelToken &token, const QString &text,
                                                     const PdfDocumentLayout &layout, const PdfTextLayer &layer,
                                                     qint64 pageIndex, const std::function<PdfStrokes()> &strokes,
                                                     const std::function<std::optional<PdfStructTree>()> &structure) {
    turn(token);
    const qint64 count = qint64(layer.chars.size());
    if (count > kMaxUnits || text.size() > kMaxUnits) return std::nullopt;
    const QString &raw = layer.text;
    // A character gives at most two UTF-16 units, so a longer text cannot belong to these
    // characters.
    if (raw.size() > 2 * count + 1) return std::nullopt;
    if (layer.rotation < 0 || layer.rotation > 3 || !std::isfinite(layer.width) || !std::isfinite(layer.height))
        return std::nullopt;
    const double uw = layer.unrotatedWidth, uh = layer.unrotatedHeight;

    PdfLayoutPage page;
    page.text = text;
    page.pageIndex = pageIndex;
    const size_t n = size_t(text.size());
    // Four values per text unit, in the order left, bottom, right, top.
    page.boxes.assign(4 * n, 0.f);
    page.sizes.assign(n, 0.f);
    page.weights.assign(n, 0);
    std::vector<qint32> objects(n, 0);
    // The marked-content id of each unit, with -1 for none. structuresOf() uses it to find the
    // element that owns the text.
    std::vector<qint32> marks(n, -1);
    bool orderly = true;
    qint32 lastFallbackObject = 0;
    qint16 lastFallbackWeight = 0;
    static const QRegularExpression boldName(QStringLiteral("bold|black|heavy"),
                                             QRegularExpression::CaseInsensitiveOption);

    // Align the cleaned text with the layer's text: the cleaning only removed U+FFFE, soft
    // hyphens and hyphens that end a line together with the line break.
    qsizetype k = 0;
    bool afterHyphen = false;
    for (qsizetype j = 0; j < raw.size(); ++j) {
        if (j % 1024 == 0) turn(token);
        const char16_t r = raw.at(j).unicode();
        if (r == 0xFFFE || r == 0x00AD) continue;
        if ((r == '\n' || r == '\r') && afterHyphen) continue;
        if (k < text.size() && r == text.at(k).unicode()) {
            const qint64 t = layer.charOfUnit[size_t(j)];
            if (t < 0 || t >= count) return std::nullopt;
            const PdfTextChar &c = layer.chars[size_t(t)];
            if (c.mapError) return std::nullopt;
            // A unit must be the first of its character. The one exception is a low surrogate,
            // whose character begins one unit earlier.
            if (layer.unitOfChar[size_t(t)] != j) {
                if (!(j > 0 && r >= 0xDC00 && r <= 0xDFFF && layer.unitOfChar[size_t(t)] == j - 1)) return std::nullopt;
            }
            if (!(std::isfinite(c.left) && std::isfinite(c.bottom) && std::isfinite(c.right) && std::isfinite(c.top)))
                return std::nullopt;
            auto box = normalize(c.left, c.bottom, c.right, c.top, layer.rotation, uw, uh);
            // A character without area takes the box of the unit before it, so that it does not
            // stretch the bounds of its line.
            if (k > 0 && (box[0] == box[2] || box[1] == box[3]))
                box = {page.left(k - 1), page.bottom(k - 1), page.right(k - 1), page.top(k - 1)};
            for (int i = 0; i < 4; ++i) page.boxes[size_t(4 * k + i)] = float(box[size_t(i)]);
            // The character's matrix is its baseline direction, the font size its scale.
            const double a = c.dirX, b = c.dirY, cc = -c.dirY, d = c.dirX;
            // The font size is scaled by the length of the direction vector, so a vector of length
            // 1 leaves it unchanged.
            page.sizes[size_t(k)] = float(c.size * std::sqrt(cc * cc + d * d));
            if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(cc) && std::isfinite(d))) orderly = false;
            // Text has to run along the horizontal axis. A slanted direction such as 0.7, 0.7
            // fails the first two tests, and a vertical one with dirX 0 fails the third.
            if (std::abs(a) > 0.01 && std::abs(b) > 0.01) orderly = false;
            if (std::abs(cc) > 0.01 && std::abs(d) > 0.01) orderly = false;
            if (std::abs(a) < 0.01 || std::abs(d) < 0.01) orderly = false;
            // These code points cover Hebrew, Arabic and neighbouring right-to-left scripts, for
            // which the left-to-right layout rules do not hold.
            if (r >= 0x0590 && r <= 0x08FF) orderly = false;
            // Shifted by one so that 0 means no font. Such a character keeps weight 0 and
            // therefore never counts as bold.
            const qint32 object = c.font + 1;
            objects[size_t(k)] = object;
            // Marked-content ids are numbered per content stream, so an id inside a form could be
            // confused with an equal one on the page. Those characters stay at -1.
            if (!c.inForm) marks[size_t(k)] = c.mcid;
            if (object != 0) {
                // Neighbouring characters mostly share a font, so the name is matched again only
                // when the font changes.
                if (object == lastFallbackObject) {
                    page.weights[size_t(k)] = lastFallbackWeight;
                } else {
                    const PdfFontFacts &font = layer.fonts[size_t(c.font)];
                    // Only these two weights are assigned, and classify() treats 600 and above as
                    // bold.
                    const qint16 w = boldName.match(font.name).hasMatch() || font.bold ? 700 : 400;
                    page.weights[size_t(k)] = w;
                    lastFallbackObject = object;
                    lastFallbackWeight = w;
                }
            }
            ++k;
            afterHyphen = false;
        } else if (r == '-' && j + 1 < raw.size() && (raw.at(j + 1) == QLatin1Char('\n') || raw.at(j + 1) == QLatin1Char('\r'))) {
            // For raw "exam-\nple" and cleaned "example", the hyphen does not match "p" but stands
            // before a line break, so both are skipped and the walk goes on at "p". A hyphen that
            // the cleaning kept has already matched above.
            afterHyphen = true;
        } else {
            return std::nullopt;
        }
    }
    // Cleaned text left over at the end means that the two texts do not belong together.
    if (k != text.size()) return std::nullopt;

    // Lines: every run between line breaks.
    qsizetype lineStart = 0;
    // Runs one step past the last unit so that a final line without a line break is closed too.
    // The empty run inside "\r\n" makes no line.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i % 1024 == 0) turn(token);
        const bool brk = i == text.size() || text.at(i) == QLatin1Char('\n') || text.at(i) == QLatin1Char('\r');
        if (!brk) continue;
        if (i > lineStart) {
            PdfLayoutLine line;
            line.range = {lineStart, i, pageIndex};
            // Starting from infinities lets the first character set all four bounds.
            line.left = line.bottom = std::numeric_limits<double>::infinity();
            line.right = line.top = -std::numeric_limits<double>::infinity();
            for (qsizetype u = lineStart; u < i; ++u) {
                line.left = std::min(line.left, page.left(u));
                line.bottom = std::min(line.bottom, page.bottom(u));
                line.right = std::max(line.right, page.right(u));
                line.top = std::max(line.top, page.top(u));
            }
            line.repeated = layout.repeatedLines.contains(normalizedLine(text.mid(lineStart, i - lineStart)));
            page.lines.push_back(line);
        }
        lineStart = i + 1;
    }

    // Two columns of long lines: the text order cannot be trusted.
    int rightHalf = 0, leftHalf = 0;
    for (size_t i = 0; i < page.lines.size(); ++i) {
        if (i % 1024 == 0) turn(token);
        const PdfLayoutLine &line = page.lines[i];
        if (line.repeated || line.range.end - line.range.start < 20) continue;
        // On a page 600 points wide, a line counts as right if it starts beyond 306 and as left if
        // it ends before 294. Two long lines on each side mark the page as columns, while a narrow
        // block on one side alone does not.
        if (line.left > 0.51 * layer.width) ++rightHalf;
        if (line.right < 0.49 * layer.width) ++leftHalf;
    }
    if (rightHalf >= 2 && leftHalf >= 2) orderly = false;
    page.orderly = orderly;

    // Tags are read only for an orderly page, because headedPassages() rejects other pages before
    // it looks at them.
    if (orderly && structure) {
        const std::optional<PdfStructTree> tree = structure();
        token.check();
        if (tree) page.structures = structuresOf(token, text, marks, layer, *tree, pageIndex);
    }
    const PdfStrokes drawn = strokes();
    token.check();
    page.rulings = rulingsOf(drawn, layer.rotation, uw, uh);
    page.rulingsIncomplete = drawn.incomplete;
    page.sizeHistogram = layout.sizeHistogram;
    page.outlineHints = layout.outlineHints;
    return page;
}

// Offsets at either end of the text are never inside a pair, so a range may start at 0 and end at
// the text's size.
bool PdfLayoutPage::splitsSurrogate(qint64 offset) const {
    return offset > 0 && offset < text.size() && text.at(offset - 1).isHighSurrogate() && text.at(offset).isLowSurrogate();
}

// ---- structure tags ----

std::vector<PdfStructureCandidate> PdfLayoutPage::structuresOf(CancelToken &token, const QString &text,
                                                               const std::vector<qint32> &marks,
                                                               const PdfTextLayer &layer, const PdfStructTree &tree,
                                                               qint64 pageIndex) {
    // The tree is taken whole or not at all: any element that breaks a rule below gives an empty
    // list, and the page is then read without tags.
    if (tree.unreadable || qint64(tree.roots.size()) > 8192) return {};
    static const QSet<QString> accepted = {
        QStringLiteral("Document"), QStringLiteral("Part"), QStringLiteral("Sect"), QStringLiteral("Div"),
        QStringLiteral("P"), QStringLiteral("Span"), QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("H3"),
        QStringLiteral("H4"), QStringLiteral("H5"), QStringLiteral("H6"), QStringLiteral("Title"), QStringLiteral("Table"),
        QStringLiteral("TR"), QStringLiteral("TH"), QStringLiteral("TD"), QStringLiteral("THead"), QStringLiteral("TBody"),
        QStringLiteral("TFoot")};
    // An id used on the page and also inside a form is ambiguous, so the walk rejects a tree that
    // refers to one.
    const QSet<qint32> pageIds(layer.pageMcids.begin(), layer.pageMcids.end());
    const QSet<qint32> formIds(layer.formMcids.begin(), layer.formMcids.end());

    // The parent is an index into the list of accepted elements, or -1 for a root. Parents are
    // added before their children and so have the smaller index.
    struct Accepted {
        QString type;
        qint64 parent;
        QString actualText;
        qint64 children = 0;
    };
    std::vector<Accepted> elements;
    QHash<qint32, qint64> owner;  // marked-content id -> element
    struct Entry {
        qint32 element;
        qint64 depth;
        qint64 parent;
    };
    std::vector<Entry> stack;
    // Roots, and later children, are pushed in reverse so that the stack hands them out in
    // document order.
    for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back({*it, 0, -1});
    QSet<qint32> seen;
    qint64 ownerships = 0;
    while (!stack.empty()) {
        if (qint64(seen.size()) % 1024 == 0) turn(token);
        const Entry entry = stack.back();
        stack.pop_back();
        // Meeting an element twice means a cycle or a shared child, and either would make
        // ownership ambiguous. The limits on depth and number bound the work for damaged trees.
        if (entry.element < 0 || size_t(entry.element) >= tree.elements.size() || entry.depth > 128 ||
            seen.contains(entry.element) || seen.size() >= 8192)
            return {};
        seen.insert(entry.element);
        const PdfStructElementFacts &facts = tree.elements[size_t(entry.element)];
        if (!accepted.contains(facts.type)) return {};
        const QString parentType = entry.parent >= 0 ? elements[size_t(entry.parent)].type : QString();
        // Rows may stand only in a table or one of its sections, and cells only in a row, so a
        // table's shape can be followed through the parent indexes.
        if (facts.type == QLatin1String("TR") && parentType != QLatin1String("Table") && parentType != QLatin1String("THead") &&
            parentType != QLatin1String("TBody") && parentType != QLatin1String("TFoot"))
            return {};
        if ((facts.type == QLatin1String("TH") || facts.type == QLatin1String("TD")) && parentType != QLatin1String("TR"))
            return {};
        const bool tableType = facts.type == QLatin1String("Table") || facts.type == QLatin1String("TR") ||
                               facts.type == QLatin1String("TH") || facts.type == QLatin1String("TD");
        // Table attributes can carry row and column spans, which are not interpreted here, so a
        // table part that has any attribute rejects the tree.
        if (tableType && facts.attributeCount > 0) return {};
        // An unset value rejects the tree, whereas an empty one passes and merely skips the
        // comparison of texts further down.
        if (!facts.actualText) return {};
        const qint64 index = qint64(elements.size());
        elements.push_back({facts.type, entry.parent, *facts.actualText, 0});
        if (entry.parent >= 0) ++elements[size_t(entry.parent)].children;
        if (facts.kids.size() > 8192 || stack.size() + facts.kids.size() > 8192) return {};
        for (auto kid = facts.kids.rbegin(); kid != facts.kids.rend(); ++kid) {
            if (kid->mcid >= 0) {
                // Each piece of marked content must exist on the page and belong to exactly one
                // element.
                if (!pageIds.contains(kid->mcid) || formIds.contains(kid->mcid) || owner.contains(kid->mcid) ||
                    ++ownerships > 65536)
                    return {};
                owner.insert(kid->mcid, index);
            } else if (kid->element >= 0) {
                stack.push_back({kid->element, entry.depth + 1, index});
            } else {
                return {};
            }
        }
    }

    // Ranges: maximal runs of code units whose characters one element owns.
    std::vector<std::vector<PdfSourceRange>> ranges(elements.size());
    // If the units of a four-unit text belong to elements 3, 3, 5, 5, element 3 gets the range 0
    // to 2 and element 5 gets 2 to 4. The extra step at the text's size has no owner and so closes
    // the last run.
    qint64 runOwner = -1, runStart = 0;
    for (qint64 u = 0; u <= text.size(); ++u) {
        if (u % 1024 == 0) turn(token);
        qint64 o = -1;
        if (u < text.size() && marks[size_t(u)] >= 0) o = owner.value(marks[size_t(u)], -1);
        if (o != runOwner) {
            if (runOwner >= 0) ranges[size_t(runOwner)].push_back({runStart, u, pageIndex});
            runOwner = o;
            runStart = u;
        }
    }

    std::vector<PdfStructureCandidate> out;
    bool bodyText = false;
    for (size_t e = 0; e < elements.size(); ++e) {
        if (e % 1024 == 0) turn(token);
        const Accepted &el = elements[e];
        const QString &t = el.type;
        if (t == QLatin1String("Table") || t == QLatin1String("TR") || t == QLatin1String("THead") ||
            t == QLatin1String("TBody") || t == QLatin1String("TFoot")) {
            // A table, section or row without child elements has no usable structure.
            if (el.children == 0) return {};
            // Containers are kept even without text of their own, because the parent indexes of
            // rows and cells refer to them. These indexes count all accepted elements, not the
            // positions in this output.
            out.push_back({t, ranges[e], el.parent, qint64(e)});
            continue;
        }
        const bool cell = t == QLatin1String("TH") || t == QLatin1String("TD");
        // A cell without text on this page rejects the tree, since its place in the row could not
        // be located. Other elements without text are passed over.
        if (ranges[e].empty()) {
            if (cell) return {};
            continue;
        }
        QString own;
        for (const PdfSourceRange &r : ranges[e]) own += text.mid(r.start, r.end - r.start);
        // Replacement text must say the same as the page apart from spacing, otherwise the tag
        // describes something other than the extracted text.
        if (!el.actualText.isEmpty() && withoutSpace(el.actualText) != withoutSpace(own)) return {};
        if (t == QLatin1String("P") || t == QLatin1String("TD")) bodyText = true;
        const bool heading = t == QLatin1String("Title") ||
                             (t.size() == 2 && t.at(0) == QLatin1Char('H') && t.at(1) >= QLatin1Char('1') && t.at(1) <= QLatin1Char('6'));
        if (heading || cell) {
            if (trimmed(own).isEmpty()) return {};
            if (heading && own.size() > 360) return {};
            out.push_back({t, ranges[e], el.parent, qint64(e)});
        }
    }
    // Tags that mark no paragraph or data cell with text do not describe the body of the page, so
    // their headings are not used either.
    if (!bodyText) return {};
    return out;
}

// Answers from running totals built on the first call, so the text and the lines' repeated flags
// must be final by then. If units 4 and 5 of 8 are repeated, the totals at 5, 6 and 8 are 1, 2 and
// 2: the range 5 to 8 contains repeated text, the range 6 to 8 does not.
bool PdfLayoutPage::repeatedWithin(qint64 start, qint64 end) const {
    if (repeatedPrefix_.size() != size_t(text.size()) + 1) {
        repeatedPrefix_.assign(size_t(text.size()) + 1, 0);
        std::vector<qint32> marks(size_t(text.size()) + 1, 0);
        for (const PdfLayoutLine &line : lines)
            if (line.repeated)
                for (qint64 u = line.range.start; u < line.range.end && u < text.size(); ++u) marks[size_t(u)] = 1;
        for (qint64 u = 0; u < text.size(); ++u) repeatedPrefix_[size_t(u + 1)] = repeatedPrefix_[size_t(u)] + marks[size_t(u)];
    }
    start = std::clamp<qint64>(start, 0, text.size());
    // The end is held at or behind the start, so a reversed range counts as empty and gives false.
    end = std::clamp<qint64>(end, start, text.size());
    return repeatedPrefix_[size_t(end)] > repeatedPrefix_[size_t(start)];
}

// Tells whether a footnote mark or a line beginning with a note word occurs at or after the
// offset. The last such position is searched from the end once and cached, after which most calls
// need one comparison, so the text must not change after the first call.
bool PdfLayoutPage::noteFollows(qint64 offset) const {
    // The word must end there, so "Note 1" matches and "Notebook" does not.
    static const QRegularExpression noteWord(QStringLiteral("\\s*(?:note|notes|footnote|anmerkung|hinweis)\\b"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::UseUnicodePropertiesOption);
    if (!lastNote_) {
        // The last position at which a mark stands or after which a line starts with a note word.
        qint64 last = -1;
        for (qint64 u = text.size() - 1; u >= 0 && last < 0; --u) {
            const char16_t c = text.at(u).unicode();
            if (c == u'*' || c == u'\u2020' || c == u'\u2021') last = u;
            else if ((c == '\r' || c == '\n') &&
                     noteWord.match(text, u + 1, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption).hasMatch())
                last = u;
        }
        // Earlier marks matter only as far back as the last one; positions before it all see it.
        lastNote_ = last;
    }
    if (*lastNote_ >= offset) return true;
    // The text from offset itself may start with a note word.
    return offset <= text.size() &&
           noteWord.match(text, offset, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption).hasMatch();
}
