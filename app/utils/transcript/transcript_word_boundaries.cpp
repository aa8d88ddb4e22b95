/*
 * Finds where a transcript row can be cut and which fragment and time a cut falls on. words()
 * gives the word spans, sourcePositions() leads text offsets back to the fragments, and
 * splitPoints() joins the two, working out a time when the cut lies inside a fragment.
 * splitPoint() does this for a single cursor offset. Offsets are UTF-16 positions in the row's
 * text, and a row whose text cannot be matched to its fragments gets no cuts.
 */
#include "utils/transcript/transcript_word_boundaries.h"

#include "utils/transcript/transcript_text_util.h"

#include <QSet>
#include <QTextBoundaryFinder>

using Json = nlohmann::ordered_json;
using namespace transcript_text;

namespace transcript_split {
namespace {

bool matchesWordLetter(char32_t cp) {
    return QChar::isLetter(cp) || QChar::isNumber(cp) || QChar::isMark(cp) || cp == U'_';
}

bool isCjkStandalone(char32_t cp) {
    // Hangul syllables lie outside these ranges, so Korean is grouped into words like alphabetic
    // text.
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x323AF);
}

// Cluster boundaries of the text, 0 and size() included.
QList<int> clusterBoundaries(const QString &text) {
    QList<int> bounds{0};
    if (text.isEmpty()) return bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary()) bounds.push_back(int(p));
    if (bounds.last() != text.size()) bounds.push_back(int(text.size()));
    return bounds;
}

double readTime(const Json &fragment, const char *key) {
    if (!fragment.is_object()) return 0.0;
    const auto it = fragment.find(key);
    if (it == fragment.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

}  // namespace

bool isStandaloneWord(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    const char32_t cp = codePointAt(cluster, 0);
    if (QChar::category(cp) == QChar::Symbol_Other) return true;
    // The letter test drops punctuation inside the ranges, such as the middle dot U+30FB.
    return matchesWordLetter(cp) && isCjkStandalone(cp);
}

QList<Word> words(const QString &text) {
    QList<Word> out;
    const QList<int> bounds = clusterBoundaries(text);
    int open = -1;  // start of the open word
    for (qsizetype b = 0; b + 1 < bounds.size(); ++b) {
        const int a = bounds[b];
        const QStringView g = QStringView(text).sliced(a, bounds[b + 1] - a);
        if (isStandaloneWord(g)) {
            // A standalone character first closes the open word: "ab日" gives {0, 2} and {2, 3}.
            if (open >= 0) out.push_back({open, a});
            out.push_back({a, a + int(g.size())});
            open = -1;
        } else if (matchesWordLetter(codePointAt(g, 0))) {
            if (open < 0) open = a;
        } else if (open < 0) {
            continue;
        } else if (g == u"'" || g == u"’" || g == u"-") {
            // Joins "don't" into one word. A trailing mark stays in the word too: "ab- c" gives
            // {0, 3} and {4, 5}.
            continue;
        } else {
            out.push_back({open, a});
            open = -1;
        }
    }
    if (open >= 0) out.push_back({open, int(text.size())});
    return out;
}

// Maps cluster starts, and the text's end, to their index, so the number of clusters is size() -
// 1.
QHash<int, int> graphemePositions(const QString &text) {
    QHash<int, int> positions;
    const QList<int> bounds = clusterBoundaries(text);
    for (qsizetype i = 0; i < bounds.size(); ++i) positions.insert(bounds[i], int(i));
    return positions;
}

int previousNonWhitespace(QStringView text, int index) {
    for (int i = std::min(index, int(text.size()) - 1); i >= 0; --i)
        if (!isTrimSpace(text[i].unicode())) return i;
    return -1;
}

double fragmentStartTime(const Json &fragment) { return readTime(fragment, "startTime"); }
double fragmentEndTime(const Json &fragment) { return readTime(fragment, "endTime"); }

QString fragmentText(const Json &fragment) {
    if (!fragment.is_object()) return {};
    const auto it = fragment.find("text");
    if (it == fragment.end() || !it->is_string()) return {};
    return fromStd(it->get_ref<const std::string &>());
}

// Walks text and fragments backwards together, comparing only non-whitespace, so spacing may
// differ between them. With fragments "Hi" and " you" and the text "Hi you", offset 3 maps to
// fragment 1, offset 1. Offsets that point at whitespace get no entry.
QHash<int, FragmentPosition> sourcePositions(const TranscriptSegmentMaps &fragments, const QString &text,
                                             const QList<int> &wanted) {
    const QSet<int> want(wanted.cbegin(), wanted.cend());
    QHash<int, FragmentPosition> map;
    int n = previousNonWhitespace(text, int(text.size()) - 1);
    for (int i = int(fragments.size()) - 1; i >= 0; --i) {
        if (n < 0) return map;
        const QString s = fragmentText(fragments[size_t(i)]);
        for (int k = int(s.size()) - 1; k >= 0; --k) {
            if (isTrimSpace(s[k].unicode())) continue;
            if (n >= 0 && text[n] == s[k]) {
                if (want.contains(n)) map.insert(n, {i, k});
                n = previousNonWhitespace(text, n - 1);
                continue;
            }
            // One differing character voids the positions found so far as well.
            return {};
        }
    }
    // Text left over once the fragments run out also counts as a mismatch.
    return n < 0 ? map : QHash<int, FragmentPosition>{};
}

QList<SplitPoint> splitPoints(const SplitRow &row, const QList<int> &offsets) {
    const QString &text = row.turn.text;
    const QList<Word> all = words(text);
    if (all.isEmpty()) return {};
    const Word first = all.first();
    QList<int> candidates;
    QSet<int> seen;
    for (int o : offsets) {
        // Keeps the first word whole on the left of a cut, and drops duplicates while keeping the
        // caller's order.
        if (o > first.start && o >= first.end && !seen.contains(o)) {
            seen.insert(o);
            candidates.push_back(o);
        }
    }
    if (candidates.isEmpty()) return {};
    const auto positions = sourcePositions(row.fragments, text, candidates);
    const double S = row.turn.startTime, E = row.turn.endTime;
    QHash<int, QHash<int, int>> clusterCache;
    QList<SplitPoint> out;
    for (int o : candidates) {
        const auto it = positions.constFind(o);
        if (it == positions.cend()) continue;
        const int i = it->fragmentIndex, k = it->fragmentOffset;
        const Json &g = row.fragments[size_t(i)];
        const QString s = fragmentText(g);
        int lead = 0;
        while (lead < s.size() && isTrimSpace(s[lead].unicode())) ++lead;
        // The cut falls on the fragment's first visible character, between two fragments, so no
        // time is worked out and the point carries nullopt. The neighbours must still reach into
        // the row's time range.
        if (k == lead) {
            if (i == 0) continue;
            if (!(fragmentEndTime(row.fragments[size_t(i - 1)]) > S && E > fragmentStartTime(g))) continue;
            out.push_back({std::nullopt, o, i, k});
            continue;
        }
        const double gs = fragmentStartTime(g), ge = fragmentEndTime(g);
        if (!(gs < ge)) continue;
        // Cached by fragment, so several cuts in one fragment segment its text once.
        if (!clusterCache.contains(i)) clusterCache.insert(i, graphemePositions(trimmed(s)));
        const QHash<int, int> &clusters = clusterCache[i];
        // Clusters are counted in the trimmed text, hence the shift by `lead`. An offset in the
        // middle of a cluster is not a key and is skipped.
        const auto u = clusters.constFind(k - lead);
        if (u == clusters.cend()) continue;
        const int total = int(clusters.size()) - 1;
        // Time is shared out evenly over clusters: "ab cd" from 10 to 15 s, cut at "c" (cluster 3
        // of 5), gives 13 s.
        const double t = gs + (ge - gs) * (double(*u) / double(total));
        if (!(gs < t && t < ge && S < t && t < E)) continue;
        out.push_back({t, o, i, k});
    }
    return out;
}

std::optional<SplitPoint> splitPoint(const SplitRow &row, int offset) {
    const QString &text = row.turn.text;
    if (row.turn.isTimingGap || offset < 0 || offset >= text.size()) return std::nullopt;
    for (const Word &w : words(text)) {
        // Takes the first word that ends after the offset. In "ab cd", offsets 2 to 4 cut at 3,
        // while 0 and 1 lead to 0, which splitPoints() refuses.
        if (w.end > offset) {
            const auto points = splitPoints(row, {w.start});
            if (points.isEmpty()) return std::nullopt;
            return points.first();
        }
    }
    return std::nullopt;
}

}  // namespace transcript_split
