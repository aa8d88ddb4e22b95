#include "core/transcript/transcript_word_boundaries.h"

#include "core/transcript/transcript_text_util.h"
#include "runtime/whitespace_sets.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

using Json = nlohmann::ordered_json;
using namespace transcript_text;

namespace transcript_split {
namespace {

bool matchesWordLetter(char32_t cp) {
    return QChar::isLetter(cp) || QChar::isNumber(cp) || QChar::isMark(cp) || cp == U'_';
}

bool isCjkStandalone(char32_t cp) {
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x323AF);
}

// Walks the grapheme clusters of a text from its start. Below U+0300 there are no combining marks,
// joiners, surrogates or other characters that join a cluster, so a text made only of such code
// units has one cluster per code unit but for CR LF; any other text follows the Unicode rules.
class ClusterWalker {
public:
    explicit ClusterWalker(QStringView text) : text_(text) {
        simple_ = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; });
        if (!simple_ && !text.isEmpty()) {
            finder_.emplace(QTextBoundaryFinder::Grapheme, text);
            finder_->toStart();
        }
    }
    // The end of the cluster that starts at `at`; call in order, from 0.
    qsizetype next(qsizetype at) {
        if (simple_) return text_[at] == u'\r' && at + 1 < text_.size() && text_[at + 1] == u'\n' ? at + 2 : at + 1;
        const qsizetype p = finder_->toNextBoundary();
        return p > at ? p : text_.size();
    }

private:
    QStringView text_;
    bool simple_ = true;
    std::optional<QTextBoundaryFinder> finder_;
};

// Cluster boundaries of the text, 0 and size() included.
QList<int> clusterBoundaries(QStringView text) {
    QList<int> bounds;
    bounds.reserve(text.size() + 1);
    bounds.push_back(0);
    ClusterWalker walker(text);
    for (qsizetype a = 0; a < text.size();) {
        a = walker.next(a);
        bounds.push_back(int(a));
    }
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
    return matchesWordLetter(cp) && isCjkStandalone(cp);
}

namespace {

// Walks the words of the text in order; `onWord` returns false to stop.
template <typename OnWord>
void forEachWord(const QString &text, OnWord onWord) {
    ClusterWalker walker(text);
    int open = -1;  // start of the open word
    for (qsizetype a = 0; a < text.size();) {
        const qsizetype next = walker.next(a);
        const QStringView g = QStringView(text).sliced(a, next - a);
        if (isStandaloneWord(g)) {
            if (open >= 0 && !onWord(Word{open, int(a)})) return;
            if (!onWord(Word{int(a), int(next)})) return;
            open = -1;
        } else if (matchesWordLetter(codePointAt(g, 0))) {
            if (open < 0) open = int(a);
        } else if (open < 0 || g == u"'" || g == u"’" || g == u"-") {
            // skipped, or kept inside the open word
        } else {
            if (!onWord(Word{open, int(a)})) return;
            open = -1;
        }
        a = next;
    }
    if (open >= 0) onWord(Word{open, int(text.size())});
}

std::optional<Word> firstWord(const QString &text) {
    std::optional<Word> first;
    forEachWord(text, [&first](const Word &w) {
        first = w;
        return false;
    });
    return first;
}

// The stored texts of the fragments, each decoded once and only when the alignment reaches it.
class FragmentTexts {
public:
    explicit FragmentTexts(const TranscriptSegmentMaps &fragments) : fragments_(fragments), texts_(fragments.size()) {}
    const QString &at(int i) {
        auto &text = texts_[size_t(i)];
        if (!text) text = fragmentText(fragments_[size_t(i)]);
        return *text;
    }

private:
    const TranscriptSegmentMaps &fragments_;
    std::vector<std::optional<QString>> texts_;
};

// The alignment of sourcePositions for the wanted offsets: one position per wanted offset, in the
// order given (fragmentIndex -1 where the offset has none); empty when the texts do not line up.
std::vector<FragmentPosition> alignedPositions(FragmentTexts &fragments, int fragmentCount, const QString &text,
                                               const QList<int> &wanted) {
    // Wanted offsets from the last to the first, as the alignment meets them.
    std::vector<std::pair<int, int>> order;  // (offset, index in `wanted`)
    order.reserve(size_t(wanted.size()));
    for (qsizetype w = 0; w < wanted.size(); ++w) order.emplace_back(wanted[w], int(w));
    std::sort(order.begin(), order.end(), std::greater<>());
    std::vector<FragmentPosition> out(size_t(wanted.size()), FragmentPosition{-1, -1});
    size_t next = 0;  // the first entry of `order` not yet passed
    int n = previousNonWhitespace(text, int(text.size()) - 1);
    for (int i = fragmentCount - 1; i >= 0; --i) {
        if (n < 0) return out;
        const QString &s = fragments.at(i);
        for (int k = int(s.size()) - 1; k >= 0; --k) {
            if (isTrimWhitespace(s[k].unicode())) continue;
            if (n >= 0 && text[n] == s[k]) {
                while (next < order.size() && order[next].first > n) ++next;
                for (; next < order.size() && order[next].first == n; ++next) out[size_t(order[next].second)] = {i, k};
                n = previousNonWhitespace(text, n - 1);
                continue;
            }
            return {};
        }
    }
    if (n >= 0) return {};
    return out;
}

}  // namespace

QList<Word> words(const QString &text) {
    QList<Word> out;
    forEachWord(text, [&out](const Word &w) {
        out.push_back(w);
        return true;
    });
    return out;
}

QHash<int, int> graphemePositions(const QString &text) {
    QHash<int, int> positions;
    const QList<int> bounds = clusterBoundaries(text);
    for (qsizetype i = 0; i < bounds.size(); ++i) positions.insert(bounds[i], int(i));
    return positions;
}

int previousNonWhitespace(QStringView text, int index) {
    for (int i = std::min(index, int(text.size()) - 1); i >= 0; --i)
        if (!isTrimWhitespace(text[i].unicode())) return i;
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

QHash<int, FragmentPosition> sourcePositions(const TranscriptSegmentMaps &fragments, const QString &text,
                                             const QList<int> &wanted) {
    FragmentTexts texts(fragments);
    const std::vector<FragmentPosition> at = alignedPositions(texts, int(fragments.size()), text, wanted);
    QHash<int, FragmentPosition> map;
    for (size_t w = 0; w < at.size(); ++w)
        if (at[w].fragmentIndex >= 0) map.insert(wanted[qsizetype(w)], at[w]);
    return map;
}

namespace {

// The split points among the candidate offsets, handed to `onPoint` in candidate order.
template <typename OnPoint>
void forEachSplitPoint(const SplitRow &row, const QList<int> &offsets, OnPoint onPoint) {
    const QString &text = row.turn.text;
    const std::optional<Word> first = firstWord(text);
    if (!first) return;
    // Candidates in first-seen order; offsets past the text have no fragment position anyway.
    QList<int> candidates;
    candidates.reserve(offsets.size());
    std::vector<bool> isCandidate(size_t(text.size()), false);
    for (int o : offsets) {
        if (o > first->start && o >= first->end && o < text.size() && !isCandidate[size_t(o)]) {
            isCandidate[size_t(o)] = true;
            candidates.push_back(o);
        }
    }
    if (candidates.isEmpty()) return;
    FragmentTexts texts(row.fragments);
    const std::vector<FragmentPosition> positions =
        alignedPositions(texts, int(row.fragments.size()), text, candidates);
    if (positions.empty()) return;
    const double S = row.turn.startTime, E = row.turn.endTime;
    // What a cut needs of a fragment, worked out once per fragment rather than once per candidate.
    struct FragmentCut {
        int lead = 0;
        double start = 0.0, end = 0.0;
        std::vector<int> clusters;  // offset in the trimmed text -> clusters before it, -1 inside one
        int clusterTotal = -1;      // -1 until the clusters are counted
    };
    std::vector<std::optional<FragmentCut>> cuts(row.fragments.size());
    const auto cutOf = [&](int i) -> FragmentCut & {
        auto &cut = cuts[size_t(i)];
        if (!cut) {
            const QString &s = texts.at(i);
            cut.emplace();
            while (cut->lead < s.size() && isTrimWhitespace(s[cut->lead].unicode())) ++cut->lead;
            cut->start = fragmentStartTime(row.fragments[size_t(i)]);
            cut->end = fragmentEndTime(row.fragments[size_t(i)]);
        }
        return *cut;
    };
    for (qsizetype c = 0; c < candidates.size(); ++c) {
        const int o = candidates[c];
        const FragmentPosition position = positions[size_t(c)];
        if (position.fragmentIndex < 0) continue;
        const int i = position.fragmentIndex, k = position.fragmentOffset;
        FragmentCut &cut = cutOf(i);
        if (k == cut.lead) {
            if (i == 0) continue;
            if (!(cutOf(i - 1).end > S && E > cut.start)) continue;
            onPoint(SplitPoint{std::nullopt, o, i, k});
            continue;
        }
        const double gs = cut.start, ge = cut.end;
        if (!(gs < ge)) continue;
        if (cut.clusterTotal < 0) {
            const QStringView trimmedText = trimmedView(texts.at(i));
            cut.clusters.assign(size_t(trimmedText.size()) + 1, -1);
            ClusterWalker walker(trimmedText);
            int count = 0;
            cut.clusters[0] = 0;
            for (qsizetype a = 0; a < trimmedText.size();) {
                a = walker.next(a);
                cut.clusters[size_t(a)] = ++count;
            }
            cut.clusterTotal = count;
        }
        const int u = k - cut.lead;
        if (u < 0 || size_t(u) >= cut.clusters.size() || cut.clusters[size_t(u)] < 0) continue;
        const double t = gs + (ge - gs) * (double(cut.clusters[size_t(u)]) / double(cut.clusterTotal));
        if (!(gs < t && t < ge && S < t && t < E)) continue;
        onPoint(SplitPoint{t, o, i, k});
    }
}

}  // namespace

QList<SplitPoint> splitPoints(const SplitRow &row, const QList<int> &offsets) {
    QList<SplitPoint> out;
    forEachSplitPoint(row, offsets, [&out](const SplitPoint &p) { out.push_back(p); });
    return out;
}

QList<int> splitOffsets(const SplitRow &row, const QList<int> &offsets) {
    QList<int> out;
    forEachSplitPoint(row, offsets, [&out](const SplitPoint &p) { out.push_back(p.displayOffset); });
    return out;
}

QList<int> wordStarts(const QString &text) {
    QList<int> out;
    forEachWord(text, [&out](const Word &w) {
        out.push_back(w.start);
        return true;
    });
    return out;
}

std::optional<SplitPoint> splitPoint(const SplitRow &row, int offset) {
    const QString &text = row.turn.text;
    if (row.turn.isTimingGap || offset < 0 || offset >= text.size()) return std::nullopt;
    for (const Word &w : words(text)) {
        if (w.end > offset) {
            const auto points = splitPoints(row, {w.start});
            if (points.isEmpty()) return std::nullopt;
            return points.first();
        }
    }
    return std::nullopt;
}

}  // namespace transcript_split
