// Tables of a PDF page (tagged, ruled or aligned under a bold header) and their passages.
#include "pdf_layout_page.h"

#include "features/attachments/attachment_chunker.h"
#include "runtime/whitespace_sets.h"  // the layout's whitespace is the trim set, U+0085 (NEXT LINE) included
#include "table_chunker.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

using namespace pdf_layout;

namespace {

// Finds the tables in a page's text and rewrites them as Markdown passages tied to stretches of
// that text. Detection cuts the text into runs, then tries structure tags, ruled grids and
// bold-headed alignment in that order; the first way that yields tables wins. Candidates pass
// through valid and then disjoint, and a failed check drops a table or the whole result. serialize
// feeds the data rows to the table chunker and matches the result against the page text, relying
// on the cell order valid established. A region points at its page, which must outlive it.
constexpr double kInf = std::numeric_limits<double>::infinity();

bool isBlank(QChar c) { return isTrimWhitespace(c.unicode()); }

// True for an empty stretch too, so cells that touch count as having nothing between them.
bool onlySpace(const QString &text, qint64 from, qint64 to) {
    for (qint64 u = from; u < to; ++u)
        if (!isTrimWhitespace(text.at(u).unicode())) return false;
    return true;
}

// Proves that pieces joined in order make up the whole stretch they span: "Net" and "sales" match
// "Net sales", but not "Net 12 sales", where foreign text lies between them.
bool sameWithoutSpace(const QString &joined, const QString &pageText, qint64 from, qint64 to) {
    return withoutSpace(joined) == withoutSpace(pageText.mid(from, to - from));
}

double cy(const PdfTableCell &c) { return (c.bottom + c.top) / 2; }

}  // namespace

// Empty cells carry no usable range, hence the search from the right. Tables accepted by valid
// have text in the first cell of every row, so the fallback to start() does not arise for them.
qint64 PdfTableRegion::end() const {
    const auto &last = rows.back();
    for (auto it = last.rbegin(); it != last.rend(); ++it)
        if (!it->text.isEmpty()) return it->range.end;
    return start();
}

// Trims the stretch, then takes the union of the boxes of its non-blank characters. A stretch
// without any keeps an inverted infinite box and stays bold, so test for empty text before using
// either.
PdfTableCell PdfTableLayout::cell(const PdfLayoutPage &page, qint64 start, qint64 end, CancelToken &token) {
    while (start < end && isBlank(page.text.at(start))) ++start;
    while (end > start && isBlank(page.text.at(end - 1))) --end;
    PdfTableCell out;
    out.left = out.bottom = kInf;
    out.right = out.top = -kInf;
    out.bold = true;
    for (qint64 u = start; u < end; ++u) {
        if ((u - start) % 1024 == 0) turn(token);
        if (isBlank(page.text.at(u))) continue;
        out.left = std::min(out.left, page.left(u));
        out.bottom = std::min(out.bottom, page.bottom(u));
        out.right = std::max(out.right, page.right(u));
        out.top = std::max(out.top, page.top(u));
        // One lighter character is enough to make the whole cell not bold.
        if (page.weights[size_t(u)] < 600) out.bold = false;
    }
    // The range counts page units while the text below has each run of line breaks folded into one
    // space, so the two can differ in length; serialize allows for that when it walks the page.
    out.range = {start, end, page.pageIndex};
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    out.text = page.text.mid(start, end - start);
    out.text.replace(breaks, QStringLiteral(" "));
    return out;
}

// Cuts the text where neighbouring characters are not side by side on one line. a and b are the
// first and last non-blank units of the open run, -1 when none is open; blanks neither open,
// extend nor close one.
std::vector<PdfTableCell> PdfTableLayout::runs(const PdfLayoutPage &page, CancelToken &token) {
    std::vector<PdfTableCell> out;
    qint64 a = -1, b = -1;
    // Moves forward only, so page.lines must be in text order.
    size_t line = 0;
    auto close = [&] {
        if (a >= 0) out.push_back(cell(page, a, b + 1, token));
        a = b = -1;
    };
    auto centre = [&](qint64 u) { return (page.bottom(u) + page.top(u)) / 2; };
    for (qint64 j = 0; j < page.text.size(); ++j) {
        if (j % 1024 == 0) turn(token);
        while (line < page.lines.size() && page.lines[line].range.end <= j) ++line;
        // Running headers and footers yield no runs, and closing here keeps the text before and
        // after such a line from merging.
        if (line < page.lines.size() && page.lines[line].repeated && page.lines[line].range.start <= j) {
            close();
            continue;
        }
        if (isBlank(page.text.at(j))) continue;
        if (b >= 0) {
            // At size 10 a run ends when the centre shifts by more than 4.5, the gap to the right
            // exceeds 15, or the next character starts more than 10 further left. The floor of 1
            // keeps tiny or zero sizes from splitting at every character.
            const double s = std::max(1.0, double(page.sizes[size_t(j)]));
            if (std::abs(centre(j) - centre(b)) > 0.45 * s || page.left(j) - page.right(b) > 1.5 * s ||
                page.left(j) < page.left(b) - s)
                close();
        }
        b = j;
        if (a < 0) a = j;
    }
    close();
    return out;
}

// The last gate for all three detectors. It checks shape, wording, reading order and geometry
// together, and boldHeader adds the one demand that only borderless makes, since there nothing
// else marks the header.
bool PdfTableLayout::valid(const PdfLayoutPage &page, const std::vector<std::vector<PdfTableCell>> &rows,
                           CancelToken &token, bool boldHeader) {
    if (rows.size() < 2) return false;
    const size_t columns = rows.front().size();
    if (columns < 2 || columns > 12 || qint64(rows.size()) * qint64(columns) > kMaxCells) return false;
    for (const auto &row : rows)
        if (row.size() != columns) return false;
    static const QRegularExpression letter(QStringLiteral("\\p{L}"), QRegularExpression::UseUnicodePropertiesOption);
    // A header made of figures alone, such as "2020", is turned down because it holds no letter.
    for (const PdfTableCell &h : rows.front())
        if (h.text.isEmpty() || !letter.match(h.text).hasMatch() || (boldHeader && !h.bold)) return false;
    // Matches a backslash directly before a bar. escapeCell writes a bar in just that form, so
    // such text could no longer be told apart from an escaped bar.
    static const QRegularExpression escapedBar(QStringLiteral("\\\\\\|"));
    static const QRegularExpression marks(QStringLiteral("[*†‡]|\\b(?:note|notes|footnote|continued|fortsetzung)\\b"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
    // Takes prose for a sign that this is no table: "approx. 5" and "Done." match, "3.5" does not.
    static const QRegularExpression sentence(QStringLiteral("[.!?](?:\\s|$)"));
    std::vector<double> colLeft(columns, kInf), colRight(columns, -kInf);
    // Cells must follow one another in the page text, row by row, with nothing but whitespace
    // between them. serialize depends on this, as its body ranges run straight through from the
    // first cell to the last.
    qint64 cursor = rows.front().front().range.start;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r % 64 == 0) turn(token);
        const auto &row = rows[r];
        // The first cell serves as the row's label in split passages and as the reference for the
        // vertical order below, so it may not be empty. Other cells of a data row may.
        if (row.front().text.isEmpty()) return false;
        double largestBottom = -kInf, smallestTop = kInf;
        for (size_t c = 0; c < columns; ++c) {
            const PdfTableCell &cell = row[c];
            if (!cell.text.isEmpty()) {
                // Ranges and boxes are read only for cells with text; the placeholders of ruled
                // have a zero range that would break the order check.
                if (page.repeatedWithin(cell.range.start, cell.range.end)) return false;
                if (cell.range.start < cursor || !onlySpace(page.text, cursor, cell.range.start)) return false;
                cursor = cell.range.end;
                colLeft[c] = std::min(colLeft[c], cell.left);
                colRight[c] = std::max(colRight[c], cell.right);
                largestBottom = std::max(largestBottom, cell.bottom);
                smallestTop = std::min(smallestTop, cell.top);
            }
            if (escapedBar.match(cell.text).hasMatch() || marks.match(cell.text).hasMatch() ||
                sentence.match(cell.text).hasMatch())
                return false;
        }
        // With y pointing up, the filled cells of a row must share a common band, give or take 2
        // units. Cells spanning 100 to 110 and 111 to 121 pass; were the second to start at 113,
        // the row would fail.
        if (largestBottom > smallestTop + 2) return false;
        // Rows must go down the page: after a first cell with its bottom at 700, the next first
        // cell needs a top below 702.
        if (r > 0 && !(row.front().top < rows[r - 1].front().bottom + 2)) return false;
    }
    for (size_t c = 1; c < columns; ++c) {
        if (colLeft[c] == kInf || colRight[c - 1] == -kInf) continue;
        // Columns may not touch over the whole height of the table. If one reaches right to 150,
        // the next must start beyond 152 in every row.
        if (!(colLeft[c] > colRight[c - 1] + 2)) return false;
    }
    // Built just to ask for the end of the table, so that one whose footnotes may follow is
    // declined.
    PdfTableRegion probe{&page, rows};
    return !page.noteFollows(probe.end());
}

// All or nothing: a single overlap, or more than kMaxCells cells in total, discards every region
// instead of choosing between them. After the sort, comparing neighbours is enough; tables that
// merely touch are kept.
std::vector<PdfTableRegion> PdfTableLayout::disjoint(std::vector<PdfTableRegion> regions) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const PdfTableRegion &a, const PdfTableRegion &b) { return a.start() < b.start(); });
    qint64 cells = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        cells += regions[i].cells();
        if (cells > kMaxCells) return {};
        if (i > 0 && regions[i].start() < regions[i - 1].end()) return {};
    }
    return regions;
}

std::vector<PdfTableRegion> PdfTableLayout::detect(const PdfLayoutPage &page, CancelToken &token) {
    turn(token);
    if (!page.orderly || page.text.size() > PdfLayoutPage::kMaxUnits) return {};
    // Computed before the tags are tried, so a page without runs stops here even if it is tagged.
    const std::vector<PdfTableCell> found = runs(page, token);
    if (found.empty()) return {};
    if (auto t = tagged(page, token); !t.empty()) return t;
    if (auto r = ruled(page, found, token); !r.empty()) return r;
    // Alignment is trusted only on a page known to have no line work. Rulings that form no
    // acceptable grid, or that were not read in full, leave the page without tables.
    if (page.rulings.empty() && !page.rulingsIncomplete) return borderless(page, found, token);
    return {};
}

std::vector<PdfTableRegion> PdfTableLayout::tagged(const PdfLayoutPage &page, CancelToken &token) {
    // Groups elements under their parent's index. The lookups below can insert empty entries while
    // another entry is being looped over; std::map keeps references to existing entries valid,
    // which a QHash would not.
    std::map<qint64, std::vector<const PdfStructureCandidate *>> children;
    for (const PdfStructureCandidate &c : page.structures) children[c.parentIndex].push_back(&c);
    std::vector<PdfTableRegion> regions;
    qint64 cellCount = 0;
    for (const PdfStructureCandidate &table : page.structures) {
        turn(token);
        if (table.tag != QLatin1String("Table")) continue;
        std::vector<const PdfStructureCandidate *> rows;
        bool rejected = false;
        for (const PdfStructureCandidate *child : children[table.elementIndex]) {
            if (child->tag == QLatin1String("TR")) {
                rows.push_back(child);
            } else if (child->tag == QLatin1String("THead") || child->tag == QLatin1String("TBody")) {
                for (const PdfStructureCandidate *grand : children[child->elementIndex]) rows.push_back(grand);
            } else {
                // Any other direct child, a caption for instance, rules the table out, as its text
                // would have no place in the grid.
                rejected = true;
            }
        }
        if (rejected || rows.size() < 2) continue;
        std::vector<std::vector<PdfTableCell>> grid;
        bool rowsRejected = false;
        for (size_t r = 0; r < rows.size(); ++r) {
            turn(token);
            const auto &cells = children[rows[r]->elementIndex];
            // Counts over the whole page and before a row is judged, so cells of rejected tables
            // use up the limit too. Past it, no tagged table is returned at all.
            cellCount += qint64(cells.size());
            if (cellCount > kMaxCells) return {};
            if (rowsRejected) continue;
            if (cells.size() < 2 || cells.size() > 12) {
                rowsRejected = true;
                continue;
            }
            std::vector<PdfTableCell> row;
            for (const PdfStructureCandidate *c : cells) {
                // The first row must be TH throughout and later rows TD throughout, so a table
                // with row headers is not taken from its tags.
                const QLatin1String want = r == 0 ? QLatin1String("TH") : QLatin1String("TD");
                if (c->tag != want || c->ranges.empty()) {
                    rowsRejected = true;
                    break;
                }
                QString joined;
                for (const PdfSourceRange &range : c->ranges) joined += page.text.mid(range.start, range.end - range.start);
                // A cell may come in several ranges but is stored as a single stretch. The
                // comparison below makes sure that the stretch picks up no text from outside the
                // cell.
                const qint64 from = c->ranges.front().start, to = c->ranges.back().end;
                if (!sameWithoutSpace(joined, page.text, from, to)) {
                    rowsRejected = true;
                    break;
                }
                row.push_back(cell(page, from, to, token));
            }
            if (!rowsRejected) grid.push_back(std::move(row));
        }
        if (!rowsRejected && valid(page, grid, token, false)) regions.push_back({&page, std::move(grid)});
    }
    return disjoint(std::move(regions));
}

std::vector<PdfTableRegion> PdfTableLayout::ruled(const PdfLayoutPage &page, const std::vector<PdfTableCell> &runs,
                                                  CancelToken &token) {
    if (page.rulings.empty() || page.rulingsIncomplete) return {};
    std::vector<double> heights;
    for (const PdfTableCell &r : runs)
        if (r.top - r.bottom > 0) heights.push_back(r.top - r.bottom);
    std::sort(heights.begin(), heights.end());
    // The tolerance for all line matching here is a fifth of the median run height, kept within
    // 0.25 to 3: runs 12 high give 2.4, runs 20 high give 3 instead of 4.
    const double tau = heights.empty() ? 1.0 : std::clamp(0.2 * heights[heights.size() / 2], 0.25, 3.0);

    struct Rule {
        double pos, from, to;
    };
    std::vector<Rule> horizontal, vertical;
    for (size_t i = 0; i < page.rulings.size(); ++i) {
        if (i % 1024 == 0) turn(token);
        const PdfRulingSegment &s = page.rulings[i];
        const double dx = std::abs(s.x2 - s.x1), dy = std::abs(s.y2 - s.y1);
        if (dy <= tau && dx > tau) horizontal.push_back({(s.y1 + s.y2) / 2, std::min(s.x1, s.x2), std::max(s.x1, s.x2)});
        else if (dx <= tau && dy > tau) vertical.push_back({(s.x1 + s.x2) / 2, std::min(s.y1, s.y2), std::max(s.y1, s.y2)});
        else return {};
    }
    // Lines are often drawn in pieces. Positions within tau of the first in a cluster become one,
    // and pieces that overlap or lie at most tau apart are fused: with tau 1, 0 to 50 and 50.5 to
    // 90 become 0 to 90. The output is ordered by position, which the binary search over vs needs.
    auto join = [&](std::vector<Rule> rules) {
        std::sort(rules.begin(), rules.end(),
                  [](const Rule &a, const Rule &b) { return a.pos != b.pos ? a.pos < b.pos : a.from < b.from; });
        std::vector<Rule> out;
        for (size_t i = 0; i < rules.size();) {
            if (i % 1024 == 0) turn(token);
            const double p = rules[i].pos;
            size_t j = i;
            while (j < rules.size() && rules[j].pos - p <= tau) ++j;
            std::vector<Rule> cluster(rules.begin() + qsizetype(i), rules.begin() + qsizetype(j));
            std::sort(cluster.begin(), cluster.end(), [](const Rule &a, const Rule &b) { return a.from < b.from; });
            // Marks where this cluster's output begins, so its first piece is not fused with a
            // rule at another position.
            const size_t first = out.size();
            for (const Rule &r : cluster) {
                if (out.size() > first && r.from <= out.back().to + tau) out.back().to = std::max(out.back().to, r.to);
                else out.push_back({p, r.from, r.to});
            }
            i = j;
        }
        return out;
    };
    const std::vector<Rule> hs = join(std::move(horizontal));
    const std::vector<Rule> vs = join(std::move(vertical));
    std::vector<double> ends;
    for (const Rule &r : hs) {
        ends.push_back(r.from);
        ends.push_back(r.to);
    }
    std::sort(ends.begin(), ends.end());
    std::vector<double> reps;
    for (double v : ends)
        if (reps.empty() || v > reps.back() + tau) reps.push_back(v);
    // Maps an end to its representative, so that nearly equal ends become exactly equal and can
    // serve as map keys. With tau 1, the ends 50, 50.6 and 400 leave 50 and 400, and 50.6 snaps to
    // 50.
    auto snap = [&](double v) {
        const auto it = std::lower_bound(reps.begin(), reps.end(), v - tau);
        return it == reps.end() ? v : *it;
    };
    // Horizontal rules with the same left and right ends form one candidate grid. The vector keeps
    // them in the order found; the map just locates a group.
    std::vector<std::pair<std::pair<double, double>, std::vector<double>>> groups;
    std::map<std::pair<double, double>, size_t> groupOf;
    for (const Rule &r : hs) {
        const std::pair<double, double> key{snap(r.from), snap(r.to)};
        const auto [it, added] = groupOf.emplace(key, groups.size());
        if (added) groups.push_back({key, {r.pos}});
        else groups[it->second].second.push_back(r.pos);
    }
    // Orders the runs by horizontal centre so that each grid can pick out its own by binary
    // search.
    std::vector<size_t> byCentre(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) byCentre[i] = i;
    auto cx = [&](size_t i) { return (runs[i].left + runs[i].right) / 2; };
    std::sort(byCentre.begin(), byCentre.end(), [&](size_t a, size_t b) { return cx(a) < cx(b); });
    std::vector<double> centres;
    for (size_t i : byCentre) centres.push_back(cx(i));

    // Both counters run across all groups, which bounds the work for the page as a whole; passing
    // either limit gives up every ruled table.
    qint64 steps = 0, cellCount = 0;
    std::vector<PdfTableRegion> regions;
    for (const auto &[key, positions] : groups) {
        turn(token);
        const double left = key.first, right = key.second;
        if (positions.size() < 3 || positions.size() > 4097) continue;
        std::vector<double> ys = positions;
        // Descending, so ys.front() is the table's top edge, ys.back() its bottom, and the index
        // grows downwards with the rows.
        std::sort(ys.begin(), ys.end(), std::greater<>());
        std::vector<double> rules;
        bool rejected = false;
        auto vIt = std::lower_bound(vs.begin(), vs.end(), left - tau, [](const Rule &r, double v) { return r.pos < v; });
        for (; vIt != vs.end() && vIt->pos <= right + tau; ++vIt) {
            if (++steps > kMaxSteps) return {};
            // Every vertical between the side edges must run the full height. One that stops
            // short, as beside a merged cell, rejects the group.
            if (!(vIt->from <= ys.back() + tau && vIt->to >= ys.front() - tau)) {
                rejected = true;
                break;
            }
            rules.push_back(vIt->pos);
        }
        // Three to 13 verticals mean 2 to 12 columns, and the outermost two must lie on the ends
        // of the horizontals, or the grid is open at a side.
        if (rejected || rules.size() < 3 || rules.size() > 13 || std::abs(rules.front() - left) > tau ||
            std::abs(rules.back() - right) > tau)
            continue;
        const qint64 rowCount = qint64(ys.size()) - 1, colCount = qint64(rules.size()) - 1;
        if (rowCount * colCount > kMaxCells) continue;
        cellCount += rowCount * colCount;
        if (cellCount > kMaxCells) return {};
        std::vector<std::vector<std::vector<size_t>>> grid(static_cast<size_t>(rowCount));
        for (auto &gridRow : grid) gridRow.resize(size_t(colCount));
        for (auto it = std::lower_bound(centres.begin(), centres.end(), left); it != centres.end() && *it <= right; ++it) {
            if (++steps > kMaxSteps) return {};
            const size_t i = byCentre[size_t(it - centres.begin())];
            const PdfTableCell &run = runs[i];
            const double y = cy(run), x = *it;
            if (y < ys.back() || y > ys.front()) continue;
            // Finds the first rule right of the centre; the column is the one before it. With
            // rules 50, 200 and 400, x = 120 gives column 0 and x = 200 gives column 1.
            const auto cIt = std::upper_bound(rules.begin(), rules.end(), x);
            const qint64 c = qint64(cIt - rules.begin()) - 1;
            // Rows run top to bottom: ys[r + 1] <= y < ys[r].
            const qint64 below = qint64(std::lower_bound(ys.begin(), ys.end(), y, std::greater<>()) - ys.begin());
            // With ys 700, 680 and 660, y = 690 finds index 1 and so row 0. A centre exactly on
            // the top edge finds index 0, belongs to no row and rejects the grid.
            const qint64 r = below >= 1 && below <= rowCount ? below - 1 : -1;
            // The whole run, not just its centre, must fit its cell within tau. Text crossing a
            // line rejects the grid.
            if (c < 0 || c >= colCount || r < 0 || run.left < rules[size_t(c)] - tau || run.right > rules[size_t(c + 1)] + tau ||
                run.top > ys[size_t(r)] + tau || run.bottom < ys[size_t(r + 1)] - tau) {
                rejected = true;
                break;
            }
            grid[size_t(r)][size_t(c)].push_back(i);
        }
        if (rejected) continue;
        std::vector<std::vector<PdfTableCell>> rows;
        for (auto &gridRow : grid) {
            std::vector<PdfTableCell> row;
            for (auto &members : gridRow) {
                // An empty cell still needs an entry to keep the columns aligned; its empty text
                // tells later code to ignore the range and box.
                if (members.empty()) {
                    PdfTableCell placeholder;
                    placeholder.range = {0, 0, page.pageIndex};
                    row.push_back(placeholder);
                    continue;
                }
                // Members arrived by horizontal centre. They must be in text order before their
                // texts are joined and the outer ends of the range taken.
                std::sort(members.begin(), members.end(),
                          [&](size_t a, size_t b) { return runs[a].range.start < runs[b].range.start; });
                QString joined;
                for (size_t m : members) joined += runs[m].text;
                const qint64 from = runs[members.front()].range.start, to = runs[members.back()].range.end;
                if (!sameWithoutSpace(joined, page.text, from, to)) rejected = true;
                row.push_back(cell(page, from, to, token));
            }
            rows.push_back(std::move(row));
        }
        if (!rejected && valid(page, rows, token, false)) regions.push_back({&page, std::move(rows)});
    }
    return disjoint(std::move(regions));
}

std::vector<PdfTableRegion> PdfTableLayout::borderless(const PdfLayoutPage &page, const std::vector<PdfTableCell> &runs,
                                                       CancelToken &token) {
    std::vector<const PdfTableCell *> sorted;
    for (const PdfTableCell &r : runs) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const PdfTableCell *a, const PdfTableCell *b) { return a->top > b->top; });
    std::vector<std::vector<const PdfTableCell *>> lines;
    for (const PdfTableCell *r : sorted) {
        // Compares with the first run of the line, not the latest, so small offsets cannot add up.
        // For a run 10 high the tolerance is 4.5.
        if (lines.empty() || std::abs(lines.back().front()->top - r->top) > std::max(2.0, 0.45 * (r->top - r->bottom)))
            lines.push_back({r});
        else
            lines.back().push_back(r);
    }
    // From here on a run's place in its line is its column number.
    for (auto &line : lines)
        std::stable_sort(line.begin(), line.end(), [](const PdfTableCell *a, const PdfTableCell *b) { return a->left < b->left; });

    std::vector<PdfTableRegion> regions;
    qint64 steps = 0, cellCount = 0;
    for (size_t a = 0; a < lines.size();) {
        turn(token);
        const auto &header = lines[a];
        const size_t columns = header.size();
        const bool candidate = columns >= 2 && columns <= 12 &&
                               std::all_of(header.begin(), header.end(), [](const PdfTableCell *c) { return c->bold; });
        if (!candidate) {
            ++a;
            continue;
        }
        std::vector<size_t> rowLines{a};
        for (size_t b = a + 1; b < lines.size(); ++b) {
            if (++steps > kMaxSteps) return {};
            if (steps % 128 == 0) turn(token);
            // Rows must have as many runs as the header, so a row with a blank cell ends the
            // table.
            if (lines[b].size() != columns) break;
            if (lines[rowLines.back()].front()->bottom - lines[b].front()->top > 100) break;
            if (qint64(rowLines.size() + 1) * qint64(columns) + cellCount > kMaxCells) return {};
            rowLines.push_back(b);
        }
        // A header and at least two rows are needed, since alignment alone is weak evidence. On
        // failure the search resumes one line further down, where another bold line may start a
        // table.
        if (rowLines.size() < 3) {
            ++a;
            continue;
        }
        bool aligned = true;
        for (size_t c = 0; c < columns && aligned; ++c) {
            double minL = kInf, maxL = -kInf, minR = kInf, maxR = -kInf, minC = kInf, maxC = -kInf;
            for (size_t l : rowLines) {
                const PdfTableCell *cellRun = lines[l][c];
                minL = std::min(minL, cellRun->left), maxL = std::max(maxL, cellRun->left);
                minR = std::min(minR, cellRun->right), maxR = std::max(maxR, cellRun->right);
                const double centre = (cellRun->left + cellRun->right) / 2;
                minC = std::min(minC, centre), maxC = std::max(maxC, centre);
            }
            // A column is aligned if its left edges, right edges or centres vary by no more than
            // 3. Figures with lefts 100, 104, 108 and rights 150, 150.5, 151 pass on the right
            // edge.
            if (std::min({maxL - minL, maxR - minR, maxC - minC}) > 3) aligned = false;
        }
        if (!aligned) {
            ++a;
            continue;
        }
        std::vector<std::vector<PdfTableCell>> rows;
        for (size_t l : rowLines) {
            std::vector<PdfTableCell> row;
            for (const PdfTableCell *c : lines[l]) row.push_back(*c);
            rows.push_back(std::move(row));
        }
        if (valid(page, rows, token, true)) {
            cellCount += qint64(rows.size() * columns);
            regions.push_back({&page, std::move(rows)});
            // Accepted lines are used up, so a bold row within the table cannot open a second one.
            a = rowLines.back() + 1;
        } else {
            ++a;
        }
    }
    return disjoint(std::move(regions));
}

namespace {

// Each bar grows to two units and each run of line breaks shrinks to one. The walk over the page
// text in serialize counts by the same rules, so the two must change together.
QString escapeCell(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    out.replace(breaks, QStringLiteral(" "));
    return out;
}

}  // namespace

// Gives every data row its own chunker, then accounts for each passage: its text must have the
// expected form and its source must continue where the last one ended. Any mismatch declines the
// whole table.
std::optional<std::vector<PdfLayoutEmission>> PdfTableLayout::serialize(const PdfTableRegion &region, CancelToken &token,
                                                                        const PdfHeadingContext &context,
                                                                        const QString &locator) {
    const PdfLayoutPage &page = *region.page;
    const QString prefix = context.prefixText();
    const auto &headerRow = region.rows.front();
    const qint64 n = qint64(headerRow.size());
    // The heading marks are paid for first. Without them maxTokens is 480 and budget 1440; a
    // prefix of weight 100 leaves 446 and 1338.
    const qint64 maxTokens = (1440 - weight(prefix)) / 3;
    const qint64 budget = maxTokens * 3;
    // Four columns and a budget of 1440 allow (720 - 36 - 4) / 4 = 170 per header cell. A long
    // prefix or many columns push this below 32, and the table is declined.
    const qint64 headerLimit = (budget / 2 - 9 * n - 4) / n;
    if (headerLimit < 32) return std::nullopt;
    QStringList escapedHeader;
    for (const PdfTableCell &h : headerRow) {
        if (h.text.isEmpty() || weight(escapeCell(h.text)) > headerLimit) return std::nullopt;
        escapedHeader.append(escapeCell(h.text));
    }
    // Must equal the chunker's own header output character for character, because passages are
    // compared with it below.
    const QString headerBlock = QStringLiteral("| ") + escapedHeader.join(QStringLiteral(" | ")) + QStringLiteral(" |\n| ") +
                                QStringList(qsizetype(n), QStringLiteral("---")).join(QStringLiteral(" | ")) +
                                QStringLiteral(" |\n");
    const qint64 labelLimit = std::min<qint64>(budget / 12, 120);
    // The end of the page text covered so far. Starting at the table's start puts the header row
    // into the first passage's body.
    qint64 d = region.start();
    std::vector<PdfLayoutEmission> out;
    std::vector<TableCell> headerCells;
    for (const PdfTableCell &h : headerRow) headerCells.emplace_back(h.text);
    const auto header = std::make_shared<const TableRow>(TableRow::memory(headerCells));

    for (size_t i = 1; i < region.rows.size(); ++i) {
        turn(token);
        const auto &row = region.rows[i];
        const QString label = escapeCell(row.front().text);
        if (weight(label) > labelLimit) return std::nullopt;
        QStringList escapedRow;
        for (const PdfTableCell &c : row) escapedRow.append(escapeCell(c.text));
        const QString line = QStringLiteral("| ") + escapedRow.join(QStringLiteral(" | ")) + QStringLiteral(" |");
        std::vector<TableCell> cells;
        for (const PdfTableCell &c : row) cells.emplace_back(c.text);
        bool given = false;
        TableChunker chunker(
            token, qint64(i) + 1, header,
            [&](qint64 first, qint64 last) {
                return locator + QStringLiteral(", rows ") + QString::number(first) + QChar(0x2013) + QString::number(last);
            },
            [&]() -> std::optional<TableRow> {
                // Hands over the single row once, then signals the end.
                if (given) return std::nullopt;
                given = true;
                return TableRow::memory(cells);
            },
            int(maxTokens));
        std::vector<ExtractedPassage> passages;
        while (std::optional<ExtractedPassage> p = chunker.next()) passages.push_back(std::move(*p));

        const qint64 count = qint64(row.size());
        auto nextNonEmpty = [&](qint64 from) {
            qint64 c = from;
            while (c < count && row[size_t(c)].text.isEmpty()) ++c;
            return c;
        };
        // k is the column being consumed, g the units of its escaped text already matched, and j
        // the matching place in the page text. All three carry over from one passage of a split
        // row to the next.
        qint64 k = nextNonEmpty(1);
        qint64 g = 0;
        qint64 j = k < count ? row[size_t(k)].range.start : (count > 1 ? row[1].range.start : row[0].range.end);
        for (const ExtractedPassage &p : passages) {
            turn(token);
            qint64 l = 0;
            std::vector<PdfSourceRange> repeated;
            // After the first passage the header is a repetition, so its ranges are recorded apart
            // from the body.
            if (!out.empty())
                for (const PdfTableCell &h : headerRow) repeated.push_back(h.range);
            // The row fitted in one passage, so its source ends with its last filled cell.
            if (p.text == headerBlock + line) {
                l = region.end();
                for (auto it = row.rbegin(); it != row.rend(); ++it)
                    if (!it->text.isEmpty()) {
                        l = it->range.end;
                        break;
                    }
            } else {
                if (k >= count) return std::nullopt;
                // The label belongs to the body in the first passage of a split row and is a
                // repetition in the later ones, where d has already moved past it.
                if (!out.empty() && row.front().range.start < d) repeated.push_back(row.front().range);
                repeated.push_back(headerRow[size_t(k)].range);
                const QString expected = headerBlock + QStringLiteral("| ") + label + QStringLiteral(" | ") +
                                         escapeCell(headerRow[size_t(k)].text) + QStringLiteral(": ");
                const QString continuedTail = QStringLiteral(" \u2026(continued) |");
                const QString tail = p.text.endsWith(continuedTail) ? continuedTail : QStringLiteral(" |");
                // The length check stops the opening and the tail from sharing a character: a text
                // ending in ": |" would otherwise satisfy both through the same space.
                if (!p.text.startsWith(expected) || !p.text.endsWith(tail) ||
                    p.text.size() < expected.size() + tail.size())
                    return std::nullopt;
                const QString piece = p.text.mid(expected.size(), p.text.size() - expected.size() - tail.size());
                const QString w = escapeCell(row[size_t(k)].text);
                // The piece must be the very next part of the escaped cell, so nothing is lost,
                // repeated or reordered between passages.
                if (piece.isEmpty() || QStringView(w).mid(g, piece.size()) != piece) return std::nullopt;
                const qint64 target = g + piece.size();
                const qint64 cellEnd = row[size_t(k)].range.end;
                qint64 steps = 0;
                // Translates escaped length back into page units. For "a|b" the escaped text has
                // four units and the page three; the bar moves g by 2 and j by 1.
                while (j < cellEnd && g < target) {
                    if (++steps % 1024 == 0) turn(token);
                    const QChar c = page.text.at(j);
                    ++j;
                    if (c == QLatin1Char('|')) {
                        g += 2;
                    } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                        while (j < cellEnd && (page.text.at(j) == QLatin1Char('\r') || page.text.at(j) == QLatin1Char('\n'))) ++j;
                        ++g;
                    } else {
                        ++g;
                    }
                }
                // A piece cut between a backslash and its bar overshoots the target and is
                // declined, because no page position corresponds to it.
                if (g != target) return std::nullopt;
                l = j;
                if (g == w.size()) {
                    k = nextNonEmpty(k + 1);
                    g = 0;
                    if (k < count) j = row[size_t(k)].range.start;
                }
            }
            // Every passage must cover some new page text, or its body range would be empty.
            if (!(d < l)) return std::nullopt;
            const QString text = prefix + p.text;
            // The text with its prefix must come back from the chunker as one unchanged chunk; a
            // passage that would be cut or altered there declines the table.
            const QList<AttachmentChunker::Chunk> chunks = AttachmentChunker::chunk(text);
            if (chunks.size() != 1 || chunks.front().text != text) return std::nullopt;
            PdfLayoutEmission e;
            e.text = text;
            e.locator = p.locator;
            if (!out.empty() && !e.locator.endsWith(QStringLiteral(" (cont.)"))) e.locator += QStringLiteral(" (cont.)");
            // Begins where the previous body ended, so the whitespace between cells is included
            // and the bodies join without gaps.
            e.bodyRanges = {{d, l, page.pageIndex}};
            e.headingRanges = context.sourceRanges();
            e.repeatedRanges = std::move(repeated);
            e.isTable = true;
            out.push_back(std::move(e));
            d = l;
        }
        // A passage holding the whole row leaves k and g untouched, so the completeness check
        // below applies to split rows alone.
        if (passages.size() == 1 && passages.front().text == headerBlock + line) continue;
        if (!(k >= count && g == 0)) return std::nullopt;
    }
    // The bodies must together reach exactly the end of the table.
    if (d != region.end()) return std::nullopt;
    return out;
}
