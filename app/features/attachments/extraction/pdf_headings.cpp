// Which lines of an orderly PDF page are headings, and at which level.
#include "pdf_layout_page.h"

#include "runtime/whitespace_sets.h"  // the layout's whitespace is the trim set, U+0085 (NEXT LINE) included

#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace pdf_layout;

// Level 2 with the text "Scope" gives "## Scope".
QString PdfHeading::marked() const { return QString(qsizetype(level), QLatin1Char('#')) + QLatin1Char(' ') + text; }

std::vector<PdfSourceRange> PdfHeadingContext::sourceRanges() const {
    std::vector<PdfSourceRange> out;
    for (const PdfHeading &h : headings) out.push_back(h.range);
    return out;
}

QString PdfHeadingContext::prefixText() const {
    QString out;
    for (const PdfHeading &h : headings) out += h.marked() + QLatin1Char('\n');
    return out;
}

namespace {

// Lets outline titles and page lines be compared despite different spacing: " 1.   Scope " becomes
// "1. Scope". Digits are kept, unlike in normalizedLine().
QString collapsed(const QString &text) {
    QString out;
    bool inSpace = false;
    for (QChar c : trimmed(text)) {
        if (isTrimWhitespace(c.unicode())) {
            if (!inSpace) out += QLatin1Char(' ');
            inSpace = true;
        } else {
            out += c;
            inSpace = false;
        }
    }
    return out;
}

// A digit must follow the word, so "Table 4" and "Abb. 2" are captions while "Table of contents"
// is not.
const QRegularExpression &captionPattern() {
    static const QRegularExpression pattern(QStringLiteral("^(?:figure|fig\\.|abbildung|abb\\.|table|tabelle)\\s*\\d"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

struct Trimmed {
    qint64 start = 0;
    QString text;
};

// Trimming only cuts the ends, so start plus the text's length is the end of the heading in the
// page text. For a blank line the text is empty and start is the line's end.
Trimmed trimmedLine(const PdfLayoutPage &page, const PdfLayoutLine &line) {
    const QString raw = page.text.mid(line.range.start, line.range.end - line.range.start);
    qsizetype a = 0;
    while (a < raw.size() && isTrimWhitespace(raw.at(a).unicode())) ++a;
    return {line.range.start + a, trimmed(raw)};
}

}  // namespace

// Structure tags are taken first, then untagged lines are judged by outline, size and weight. No
// value means that the page's headings cannot be decided and its layout must not be used, whereas
// an empty list means that it has none.
std::optional<std::vector<PdfHeading>> PdfLayoutPage::classify(CancelToken &token, const std::vector<PdfHeading> &stack,
                                                               const std::vector<PdfTableRegion> &tables) const {
    // The body size: the most frequent sampled size.
    size_t bodyBin = 0;
    for (size_t i = 1; i < sizeHistogram.size(); ++i)
        if (sizeHistogram[i] > sizeHistogram[bodyBin]) bodyBin = i;
    // Bins are half points, so bin 22 means 11 points. On a tie the smaller size wins, because the
    // search replaces its choice only for a higher count.
    const double bodySize = double(bodyBin) / 2;
    const quint32 bodyCount = sizeHistogram[bodyBin];

    std::vector<char> excluded(size_t(text.size()), 0);
    for (const PdfTableRegion &t : tables)
        for (qint64 u = t.start(); u < t.end() && u < text.size(); ++u) excluded[size_t(u)] = 1;

    QHash<QString, int> outlineCounts;
    for (size_t i = 0; i < outlineHints.size(); ++i) {
        if (i % 1024 == 0) turn(token);
        if (outlineHints[i].pageIndex == pageIndex) ++outlineCounts[collapsed(outlineHints[i].title)];
    }
    QHash<QString, int> lineCounts;
    // Sizes used by running headers, footers and captions, in half points. They are left out below
    // when larger sizes are counted as heading tiers.
    QSet<qint64> excludedSizes;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 1024 == 0) turn(token);
        const PdfLayoutLine &line = lines[i];
        const QString normal = collapsed(text.mid(line.range.start, line.range.end - line.range.start));
        ++lineCounts[normal];
        if (line.repeated || captionPattern().match(normal).hasMatch())
            excludedSizes.insert(std::llround(2 * double(sizes[size_t(line.range.start)])));
    }

    // Keyed by start offset, so tagged and untagged headings come out in page order although they
    // are found in separate passes.
    std::map<qint64, PdfHeading> recorded;
    bool hasTagged = false;
    for (size_t ci = 0; ci < structures.size(); ++ci) {
        if (ci % 1024 == 0) turn(token);
        const PdfStructureCandidate &cand = structures[ci];
        if (cand.tag == QLatin1String("TH") || cand.tag == QLatin1String("TD")) {
            for (const PdfSourceRange &r : cand.ranges)
                for (qint64 u = r.start; u < r.end && u < text.size(); ++u) excluded[size_t(u)] = 1;
            continue;
        }
        const bool isTitle = cand.tag == QLatin1String("Title");
        const bool isH = cand.tag.size() == 2 && cand.tag.at(0) == QLatin1Char('H') && cand.tag.at(1) >= QLatin1Char('1') &&
                         cand.tag.at(1) <= QLatin1Char('6');
        if (!isTitle && !isH) continue;
        if (cand.ranges.empty()) return std::nullopt;
        const qint64 first = cand.ranges.front().start;
        // Finds the first line that ends after the tag's first unit. The search relies on lines
        // being in ascending order.
        const auto it = std::upper_bound(lines.begin(), lines.end(), first,
                                         [](qint64 v, const PdfLayoutLine &l) { return v < l.range.end; });
        if (it == lines.end()) return std::nullopt;
        const Trimmed t = trimmedLine(*this, *it);
        if (it->repeated || captionPattern().match(t.text).hasMatch()) continue;
        if (t.text.size() < 3 || t.text.size() > 360) return std::nullopt;
        // A tagged heading must fill exactly one line. One that runs on to the next line, or owns
        // only "Scope" in "2 Scope", leaves the page undecided.
        if (cand.ranges.back().end > it->range.end) return std::nullopt;
        QString joined;
        for (const PdfSourceRange &r : cand.ranges) joined += text.mid(r.start, r.end - r.start);
        if (withoutSpace(joined) != withoutSpace(t.text)) return std::nullopt;
        PdfHeading h{{t.start, t.start + t.text.size(), pageIndex}, t.text,
                     isTitle ? 1 : qint64(cand.tag.at(1).unicode() - '0'), double(sizes[size_t(t.start)])};
        recorded[t.start] = h;
        hasTagged = true;
    }

    // Starts at -2 so that the first line, whose predecessor would be -1, never counts as
    // following a heading.
    qint64 lastLine = -2, lastLevel = 0;
    for (size_t j = 0; j < lines.size(); ++j) {
        if (j % 1024 == 0) turn(token);
        const PdfLayoutLine &line = lines[j];
        const Trimmed t = trimmedLine(*this, line);
        if (const auto found = recorded.find(t.start); found != recorded.end() && !t.text.isEmpty()) {
            lastLine = qint64(j);
            lastLevel = found->second.level;
            continue;
        }
        if (line.repeated || t.text.size() < 3 || captionPattern().match(t.text).hasMatch()) continue;
        const QChar last = t.text.back();
        if (last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?') || last == QLatin1Char(':'))
            continue;
        // With fewer than 20 samples of the most frequent size there is no reliable body size to
        // measure against.
        if (!(bodySize > 0) || bodyCount < 20) continue;
        double sum = 0, smallest = std::numeric_limits<double>::infinity(), largest = 0;
        bool allBold = true, touchesExcluded = false;
        qint64 n = 0;
        for (qint64 u = line.range.start; u < line.range.end; ++u) {
            if (u % 1024 == 0) turn(token);
            if (text.at(u).unicode() <= 0x20) continue;
            const double s = sizes[size_t(u)];
            sum += s;
            smallest = std::min(smallest, s);
            largest = std::max(largest, s);
            if (weights[size_t(u)] < 600) allBold = false;
            if (excluded[size_t(u)]) touchesExcluded = true;
            ++n;
        }
        // A line mixing sizes more than 10% apart is not a heading: 10 and 12 points fail because
        // 12 exceeds 11.
        if (touchesExcluded || n == 0 || smallest <= 0 || largest > 1.1 * smallest) continue;
        const double mean = sum / double(n);
        const double big = 1.2 * bodySize;
        if (t.text.size() > 120) {
            if (allBold || mean >= big) return std::nullopt;
            continue;
        }
        const QString normal = collapsed(t.text);
        // The title must be unique both among this page's outline entries and among its lines,
        // otherwise the match could point to the wrong line.
        const bool outlined = outlineCounts.value(normal) == 1 && lineCounts.value(normal) == 1;
        bool decided = false;
        // A heading needs body text beneath it within the next seven lines: at least 15 units
        // long, near body size and clearly lower. With a 10 point body, that line's top must be at
        // least 2.5 points below this line's bottom.
        for (size_t next = j + 1; next <= j + 7 && next < lines.size(); ++next) {
            const PdfLayoutLine &after = lines[next];
            if (after.repeated || after.range.end - after.range.start < 15) continue;
            if (sizes[size_t(after.range.start)] > 1.1 * bodySize) continue;
            if (after.top > line.bottom - 0.25 * bodySize) continue;
            decided = true;
            break;
        }
        if (!decided) continue;
        if (!outlined && !(mean >= big && allBold)) {
            // Only bold or only large is ambiguous. Without tagged headings that leaves the whole
            // page undecided, and with them the line just stays body text.
            if (!hasTagged && (allBold || mean >= big)) return std::nullopt;
            continue;
        }
        qint64 level = 0;
        bool larger = false;
        for (const PdfHeading &h : stack)
            if (h.size > 1.12 * mean) larger = true;
        for (const auto &[start, h] : recorded)
            if (start < t.start && h.size > 1.12 * mean) larger = true;
        if (outlined && !larger) {
            level = 1;
        } else {
            level = 1;
            double lastTier = std::numeric_limits<double>::infinity();
            // Each clearly larger size in the document's sample adds a level, and sizes within
            // about 10% count as one tier. For a 14 point line over a 10 point body, tiers of 24
            // and 18 points give level 3, while 23 points merges with 24.
            for (int bin = 255; bin >= 1; --bin) {
                const double size = double(bin) / 2;
                if (sizeHistogram[size_t(bin)] >= 3 && !excludedSizes.contains(bin) && size > 1.12 * mean && size >= big &&
                    size < lastTier / 1.1) {
                    ++level;
                    lastTier = size;
                }
            }
        }
        if (level > 6) continue;
        // Two adjacent lines of equal level may be one heading wrapped over two lines, so the page
        // is left undecided.
        if (lastLine == qint64(j) - 1 && lastLevel == level) return std::nullopt;
        recorded[t.start] = PdfHeading{{t.start, t.start + t.text.size(), pageIndex}, t.text, level, mean};
        lastLine = qint64(j);
        lastLevel = level;
    }
    std::vector<PdfHeading> out;
    for (auto &[start, h] : recorded) out.push_back(h);
    return out;
}
