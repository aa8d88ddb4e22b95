// A PDF page's passages opened by the headings they belong to, and the proof that they hold
// the page's text exactly once.
#include "pdf_layout_page.h"

#include "runtime/whitespace_sets.h"  // the layout's whitespace is the trim set, U+0085 (NEXT LINE) included

#include <algorithm>

using namespace pdf_layout;

namespace {

// The limit is in weight() units, where an ASCII digit counts twice, so a prose passage holds up
// to 1,440 letters but only 720 digits, its heading lines included.
constexpr qint64 kBudget = 1440;

QString prefixOf(const std::vector<PdfHeading> &headings) {
    QString out;
    for (const PdfHeading &h : headings) out += h.marked() + QLatin1Char('\n');
    return out;
}

bool hasNonBlank(const QString &text, qint64 from, qint64 to) {
    for (qint64 u = from; u < to; ++u)
        if (!isTrimWhitespace(text.at(u).unicode())) return true;
    return false;
}

}  // namespace

// There are two ways to return nothing. A failure clears the caller's context, while a page with
// no headings, no tables and no inherited headings leaves it as it was. Headings are gathered on a
// copy, and the context receives them only after the finished passages pass
// retainsCanonicalText().
std::optional<std::vector<PdfLayoutEmission>> PdfLayoutPage::headedPassages(CancelToken &token,
                                                                            PdfHeadingContext &context,
                                                                            const QString &locator) {
    headings.clear();
    headingsAt.clear();
    emissions.clear();
    auto fail = [&]() -> std::optional<std::vector<PdfLayoutEmission>> {
        context.clear();
        return std::nullopt;
    };
    if (!orderly) return fail();
    // Tables are found before headings because classify() needs their ranges to keep table text
    // from being taken for headings.
    const std::vector<PdfTableRegion> tables = PdfTableLayout::detect(*this, token);
    const std::optional<std::vector<PdfHeading>> classified = classify(token, context.headings, tables);
    if (!classified) return fail();
    if (classified->empty() && tables.empty() && context.headings.empty()) return std::nullopt;

    std::vector<PdfHeading> stack = context.headings;
    bool inSync = context.continuous;
    std::vector<PdfLayoutEmission> passages;
    // The pending passage covers the source range from start to pos, and body holds the same
    // stretch with its headings marked and its line breaks unified.
    qint64 start = 0, pos = 0;
    bool continued = false, hasContent = false;
    // The snapshot heads the pending passage as its prefix, while the stack already includes
    // headings met inside the body. Using the stack as prefix would print those headings twice.
    std::vector<PdfHeading> snapshot = stack;
    QString body;
    int tableNumber = 0;

    auto flush = [&] {
        if (pos == start) return;
        const QString t = trimmed(prefixOf(snapshot) + body);
        if (!t.isEmpty()) {
            // retainsCanonicalText() looks the headings up by the passage's first source offset,
            // so this key must equal the start of the first body range.
            headingsAt[start] = snapshot;
            PdfLayoutEmission e;
            e.text = t;
            e.locator = continued ? locator + QStringLiteral(" (cont.)") : locator;
            e.bodyRanges = {{start, pos, pageIndex}};
            for (const PdfHeading &h : snapshot) e.headingRanges.push_back(h.range);
            passages.push_back(std::move(e));
        }
        start = pos;
        body.clear();
        hasContent = false;
        snapshot = stack;
    };
    auto bodyUntil = [&](qint64 end) {
        while (pos < end) {
            turn(token);
            // What is left after the prefix and the text already pending. It can be zero or less
            // when a heading has just filled the passage, which the i == pos branch below handles.
            const qint64 budget = kBudget - weight(prefixOf(snapshot) + body);
            qint64 sum = 0, i = pos, lastBreak = -1, lastSpace = -1;
            for (; i < end; ++i) {
                if ((i - pos) % 1024 == 0) turn(token);
                const char16_t c = text.at(i).unicode();
                sum += (c >= '0' && c <= '9') ? 2 : 1;
                if (sum > budget) break;
                if (c == '\n' || c == '\r') lastBreak = i + 1;
                if (c <= 0x20) lastSpace = i + 1;
            }
            if (i < end) {
                // The cut prefers the last line break, then the last space, and takes either only
                // if something readable stands before it. With 10 units left in "alpha beta gamma"
                // the scan stops at offset 10 and the cut falls back to 6, after "alpha ".
                qint64 cut = i;
                if (lastBreak >= 0 && hasNonBlank(text, pos, lastBreak)) cut = lastBreak;
                else if (lastSpace >= 0 && hasNonBlank(text, pos, lastSpace)) cut = lastSpace;
                if (splitsSurrogate(cut)) --cut;
                i = cut;
            }
            // Nothing more fits beside the pending text, so it is closed and the same position is
            // tried again with an empty body.
            if (i == pos) {
                flush();
                continue;
            }
            // Headings do not set this flag, so a heading directly followed by another stays in
            // the same passage instead of being emitted alone.
            hasContent = hasContent || hasNonBlank(text, pos, i);
            body += newlines(text.mid(pos, i - pos));
            pos = i;
            if (i < end) {
                flush();
                continued = true;
            }
        }
    };

    struct Item {
        qint64 key;
        const PdfHeading *heading;
        const PdfTableRegion *table;
    };
    std::vector<Item> items;
    for (const PdfHeading &h : *classified) items.push_back({h.range.start, &h, nullptr});
    for (const PdfTableRegion &t : tables) items.push_back({t.start(), nullptr, &t});
    // Headings and tables are merged into page order, because the source ranges must ascend for
    // the final check.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.key < b.key; });

    for (const Item &item : items) {
        turn(token);
        if (item.table) {
            bodyUntil(item.table->start());
            flush();
            // A table cannot establish a heading path itself, so one that comes before the path is
            // known fails the page.
            if (!inSync) return fail();
            ++tableNumber;
            PdfHeadingContext tableContext;
            tableContext.headings = stack;
            tableContext.continuous = inSync;
            const auto serialised = PdfTableLayout::serialize(*item.table, token, tableContext,
                                                              locator + QStringLiteral(", table ") + QString::number(tableNumber));
            if (!serialised) return fail();
            for (const PdfLayoutEmission &e : *serialised) {
                turn(token);
                PdfLayoutEmission copy = e;
                // The number is the key under which the table passage is registered, and
                // retainsCanonicalText() later compares the passage with that record.
                copy.number = qint64(emissions.size());
                copy.isTable = true;
                emissions[*copy.number] = copy;
                headingsAt[copy.bodyRanges.front().start] = stack;
                passages.push_back(std::move(copy));
            }
            // The table's emissions account for this source text, so the body resumes behind it.
            // Text that follows under the same heading is labelled as continued.
            start = pos = item.table->end();
            body.clear();
            hasContent = false;
            snapshot = stack;
            continued = true;
            inSync = true;
            continue;
        }
        const PdfHeading &h = *item.heading;
        bodyUntil(h.range.start);
        if (hasContent) flush();
        continued = false;
        // A heading closes those of its own level and deeper: after levels 1, 2 and 3, a new level
        // 2 leaves only level 1 before it is pushed.
        stack.erase(std::remove_if(stack.begin(), stack.end(), [&](const PdfHeading &o) { return o.level >= h.level; }),
                    stack.end());
        // Taken after the closing and before the push, since the new heading is written into the
        // body and must not also stand in the prefix.
        if (pos == start) snapshot = stack;
        // After a break in continuity only a level 1 heading gives a complete path again.
        if (!inSync && h.level != 1) return fail();
        stack.push_back(h);
        QString path;
        for (const PdfHeading &o : stack) path += (path.isEmpty() ? QString() : QStringLiteral("\n")) + o.marked();
        // The cap also keeps bodyUntil() moving: 360 units plus a line break weigh at most 721,
        // which leaves at least 719 for body text.
        if (path.size() > 360) return fail();
        if (weight(prefixOf(snapshot) + body + h.marked()) > kBudget) return fail();
        body += h.marked();
        pos = h.range.end;
        inSync = true;
    }
    bodyUntil(text.size());
    flush();
    // retainsCanonicalText() reads this member to rebuild the marked headings, so it must be set
    // before the call.
    headings = *classified;
    if (!retainsCanonicalText(passages)) return fail();
    context.headings = stack;
    context.continuous = inSync;
    return passages;
}

// Rebuilds each prose passage from its source ranges and compares the result, while table passages
// are compared with their registered record. Ranges must ascend without overlap and together cover
// the whole page. An empty page with no passages passes.
bool PdfLayoutPage::retainsCanonicalText(const std::vector<PdfLayoutEmission> &passages) const {
    const qint64 n = text.size();
    if (n > kMaxUnits) return false;
    std::vector<quint8> coverage(size_t(n), 0);
    qint64 boundary = 0;
    size_t cursor = 0;
    for (const PdfLayoutEmission &p : passages) {
        if (p.number) {
            const auto found = emissions.find(*p.number);
            if (found == emissions.end()) return false;
            const PdfLayoutEmission &reg = found->second;
            if (reg.text != p.text || reg.locator != p.locator || !p.isTable) return false;
            if (reg.bodyRanges != p.bodyRanges || reg.repeatedRanges != p.repeatedRanges) return false;
        } else if (!p.repeatedRanges.empty()) {
            return false;
        }
        if (p.bodyRanges.empty()) return false;
        const auto hs = headingsAt.find(p.bodyRanges.front().start);
        if (hs == headingsAt.end() || hs->second.size() != p.headingRanges.size()) return false;
        QString rebuilt;
        for (size_t i = 0; i < hs->second.size(); ++i) {
            const PdfHeading &h = hs->second[i];
            if (!(h.range == p.headingRanges[i])) return false;
            // A heading repeated in the prefix must not also lie in the passage's own body, or its
            // text would appear twice.
            for (const PdfSourceRange &r : p.bodyRanges)
                if (r.pageIndex == h.range.pageIndex && r.start < h.range.end && h.range.start < r.end) return false;
            rebuilt += h.marked() + QLatin1Char('\n');
        }
        for (const PdfSourceRange &r : p.bodyRanges) {
            if (r.pageIndex != pageIndex || r.start < 0 || r.start >= r.end || r.end > n || r.start < boundary) return false;
            if (splitsSurrogate(r.start) || splitsSurrogate(r.end)) return false;
            for (qint64 u = r.start; u < r.end; ++u) {
                if (coverage[size_t(u)]) return false;
                coverage[size_t(u)] = 1;
            }
            while (cursor < headings.size() && headings[cursor].range.end <= r.start) ++cursor;
            qint64 stop = r.start;
            // A heading has to lie wholly inside one range, so a passage boundary through the
            // middle of a heading fails here.
            for (; cursor < headings.size() && headings[cursor].range.start < r.end; ++cursor) {
                const PdfHeading &h = headings[cursor];
                if (h.range.start < r.start || h.range.end > r.end) return false;
                rebuilt += text.mid(stop, h.range.start - stop) + h.marked();
                stop = h.range.end;
            }
            rebuilt += text.mid(stop, r.end - stop);
            boundary = r.end;
        }
        if (!p.number) {
            if (p.text != trimmed(newlines(rebuilt))) return false;
            if (withoutSpace(p.text) != withoutSpace(rebuilt)) return false;
        }
    }
    // Units that no passage covers fail the page too, blank ones included.
    for (quint8 c : coverage)
        if (c != 1) return false;
    return true;
}
