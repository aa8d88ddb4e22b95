/*
 * Splits turns into batches that share one turn list and refer to it by index; the same index is
 * the id in the request. An answer comes back through tryAlign, which matches ids, or through
 * salvage, which fits surplus items by shared words; both take the original turn and give it the
 * new text. The remaining functions decode stored clean-up results, compare them with their flat
 * text, and clear them when the source segments change.
 */
#include "core/transcript/transcript_cleanup_batches.h"

#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_display.h"
#include "core/text/json_handler.h"
#include "core/transcript/transcript_text_util.h"
#include "runtime/whitespace_sets.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

using Json = nlohmann::ordered_json;
using namespace transcript_text;

namespace transcript_cleanup_words {

// Walks by code point, so a surrogate pair is tested as one character. "Go, go on" gives go 2 and
// on 1.
QHash<QString, int> wordCounts(const QString &text) {
    const QString lower = text.toLower();
    QHash<QString, int> counts;
    const qsizetype n = lower.size();
    qsizetype i = 0;
    while (i < n) {
        const char32_t cp = codePointAt(lower, i);
        const qsizetype len = cp > 0xFFFF ? 2 : 1;
        if (!isLetterOrNumber(cp)) {
            i += len;
            continue;
        }
        qsizetype j = i;
        while (j < n) {
            const char32_t c = codePointAt(lower, j);
            if (!isLetterOrNumber(c)) break;
            j += c > 0xFFFF ? 2 : 1;
        }
        counts[lower.sliced(i, j - i)] += 1;
        i = j;
    }
    return counts;
}

int wordTotal(const QHash<QString, int> &counts) {
    int total = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) total += it.value();
    return total;
}

// Each word counts as often as it occurs on both sides: {a:2, b:1} and {a:1, c:3} share 1.
int sharedWords(const QHash<QString, int> &a, const QHash<QString, int> &b) {
    int shared = 0;
    for (auto it = a.cbegin(); it != a.cend(); ++it) shared += std::min(it.value(), b.value(it.key(), 0));
    return shared;
}

}  // namespace transcript_cleanup_words

using namespace transcript_cleanup_words;

TranscriptCleanupBatch::TranscriptCleanupBatch(std::shared_ptr<const TranscriptTurnList> turns, QList<int> turnIndices)
    : turns_(std::move(turns)), turnIndices_(std::move(turnIndices)) {}

// With a budget of 100, lengths 40, 70, 30, 150, 20 give the batches [0], [1, 2] and [4]. Turn 3
// is longer than the whole budget, so it closes the open batch and joins none; each batch is
// therefore an unbroken run of turns. Lengths are UTF-16 code units of the turn text alone,
// without the context or JSON around it.
QList<TranscriptCleanupBatch> buildTranscriptCleanupBatches(const TranscriptTurnList &turns, int budget) {
    auto shared = std::make_shared<const TranscriptTurnList>(turns);
    QList<TranscriptCleanupBatch> batches;
    QList<int> open;
    qint64 sum = 0;
    for (int i = 0; i < int(turns.size()); ++i) {
        const qint64 length = turns[i].text.size();
        if (sum + length > budget) {
            // No empty batch is ever stored here; request() needs at least one index for first()
            // and last().
            if (!open.isEmpty()) batches.push_back(TranscriptCleanupBatch(shared, open));
            open.clear();
            sum = 0;
        }
        if (length <= budget) {
            open.push_back(i);
            sum += length;
        }
    }
    if (!open.isEmpty()) batches.push_back(TranscriptCleanupBatch(shared, open));
    return batches;
}

Json TranscriptCleanupBatch::request() const {
    const auto context = [](const TranscriptTurn &t) {
        Json c = Json::object();
        c["speakerId"] = t.speakerId;
        c["text"] = toStd(t.text);
        return c;
    };
    const TranscriptTurnList &all = *turns_;
    Json out = Json::object();
    out["contextBefore"] = Json::array();
    // Context comes from the full list, not the batch, so a turn left out for its length can still
    // appear as a neighbour. At either end of the transcript the array stays empty.
    if (turnIndices_.first() > 0) out["contextBefore"].push_back(context(all[turnIndices_.first() - 1]));
    out["turns"] = Json::array();
    for (int index : turnIndices_) {
        Json t = Json::object();
        t["id"] = index;
        t["speakerId"] = all[index].speakerId;
        t["text"] = toStd(all[index].text);
        out["turns"].push_back(std::move(t));
    }
    out["contextAfter"] = Json::array();
    if (turnIndices_.last() + 1 < all.size()) out["contextAfter"].push_back(context(all[turnIndices_.last() + 1]));
    return out;
}

std::optional<Json> TranscriptCleanupBatch::responseTurns(const QString &answer) const {
    Json object = JsonHandler::extractJson(answer);
    if (!object.contains("turns") || !object["turns"].is_array()) {
        // The second extractor runs only when the first result has no "turns" array, and its
        // result has to pass the same test.
        if (auto repaired = JsonHandler::extractJsonObject(answer)) object = std::move(*repaired);
    }
    if (object.is_object() && object.contains("turns") && object["turns"].is_array()) return object["turns"];
    return std::nullopt;
}

TranscriptTurn TranscriptCleanupBatch::withText(int index, const QString &text) const {
    return (*turns_)[index].withText(text);
}

std::optional<TranscriptTurnList> TranscriptCleanupBatch::tryAlign(const QString &answer) const {
    const auto list = responseTurns(answer);
    // The count must match exactly; an answer with more items is work for salvage.
    if (!list || list->size() != size_t(turnIndices_.size())) return std::nullopt;
    QSet<int> open(turnIndices_.cbegin(), turnIndices_.cend());
    QHash<int, QString> texts;
    for (const auto &element : *list) {
        if (!element.is_object()) return std::nullopt;
        const auto text = element.find("text");
        const auto id = element.find("id");
        if (text == element.end() || !text->is_string()) return std::nullopt;
        if (id == element.end() || !id->is_number()) return std::nullopt;
        const double value = id->get<double>();
        // Ids are read as doubles, so 3 and 3.0 name the same turn while 3.5 is refused. The bound
        // keeps the conversion to int in range.
        if (!std::isfinite(value) || std::floor(value) != value || std::abs(value) > 2e9) return std::nullopt;
        const int index = int(value);
        // remove() fails for an id outside the batch and for one already used, so foreign and
        // repeated ids both reject the answer.
        if (!open.remove(index)) return std::nullopt;
        texts.insert(index, fromStd(text->get_ref<const std::string &>()));
    }
    if (!open.isEmpty()) return std::nullopt;
    TranscriptTurnList out;
    // Follows the batch order, whatever order the answer used.
    for (int index : turnIndices_) out.push_back(withText(index, texts.value(index)));
    return out;
}

// Splits the m responses, in order, into n adjacent ranges of at least one response, choosing by
// dynamic programming the split that shares the most words with the original turns. Ids in the
// answer are ignored. The result then has to pass one overlap test as a whole and one for each
// turn.
std::optional<TranscriptTurnList> TranscriptCleanupBatch::salvage(const QString &answer) const {
    const auto list = responseTurns(answer);
    if (!list) return std::nullopt;
    QStringList responses;
    for (const auto &element : *list) {
        if (!element.is_object()) return std::nullopt;
        const auto text = element.find("text");
        if (text == element.end() || !text->is_string()) return std::nullopt;
        responses.push_back(fromStd(text->get_ref<const std::string &>()));
    }
    const int n = int(turnIndices_.size());
    const int m = int(responses.size());
    const int c = m - n;
    // Equal or smaller counts are refused as well: every turn needs a response, and only surplus
    // ones are shared out here.
    if (c < 1 || c > 3) return std::nullopt;

    QList<QHash<QString, int>> w;
    int expected = 0;
    for (int index : turnIndices_) {
        w.push_back(wordCounts((*turns_)[index].text));
        expected += wordTotal(w.last());
    }
    // Joins the half-open range [from, to), so adjacent ranges meet without overlap.
    const auto joined = [&](int from, int to) { return responses.mid(from, to - from).join(u' '); };

    // best[j][k]: best shared-word score with j turns using k responses; from[j][k]: where turn j's range starts.
    std::vector<std::vector<std::optional<int>>> best(n + 1, std::vector<std::optional<int>>(m + 1));
    std::vector<std::vector<int>> from(n + 1, std::vector<int>(m + 1, -1));
    best[0][0] = 0;
    for (int j = 1; j <= n; ++j) {
        // After j turns at least j responses are used, and at most j + c, since each later turn
        // still needs one. With 2 turns and 3 responses, the first turn may end after response 1
        // or 2.
        for (int k = j; k <= std::min(j + c, m); ++k) {
            // One turn can take at most c + 1 responses, its own and the whole surplus, which
            // bounds how far back its range may start.
            for (int l = std::max(j - 1, k - c - 1); l <= k - 1; ++l) {
                if (!best[j - 1][l]) continue;
                const int score = *best[j - 1][l] + sharedWords(w[j - 1], wordCounts(joined(l, k)));
                // The strict comparison keeps the earliest start on a tie, giving the later turn
                // the longer range.
                if (!best[j][k] || score > *best[j][k]) {
                    best[j][k] = score;
                    from[j][k] = l;
                }
            }
        }
    }
    if (!best[n][m]) return std::nullopt;
    const int delivered = wordTotal(wordCounts(responses.join(u' ')));
    // The shared words must reach half of the larger side: with 10 original and 14 delivered
    // words, at least 7. Counting delivered words too rejects answers padded with new text.
    if (2 * *best[n][m] < std::max(expected, delivered)) return std::nullopt;

    TranscriptTurnList out(n);
    int k = m;
    // Walks back from the full split: the start of turn j's range is the end of the range before
    // it.
    for (int j = n; j >= 1; --j) {
        const int l = from[j][k];
        const QString merged = joined(l, k);
        const auto mergedCounts = wordCounts(merged);
        const int larger = std::max(wordTotal(w[j - 1]), wordTotal(mergedCounts));
        // A good total can hide one badly matched turn, so each is tested alone. With at most two
        // words on both sides the test is skipped, so "Yeah" may become "Yes"; with three words,
        // two must be shared.
        if (larger > 2 && 2 * sharedWords(w[j - 1], mergedCounts) < larger) return std::nullopt;
        out[j - 1] = withText(turnIndices_[j - 1], merged);
        k = l;
    }
    return out;
}

std::optional<TranscriptTurnList> decodeCleanedTranscriptSegments(const std::optional<QString> &json) {
    if (!json) return std::nullopt;
    const auto decoded = decodeStoredTranscriptJson(*json);
    if (!decoded || !decoded->is_array() || decoded->empty()) return std::nullopt;
    TranscriptTurnList turns;
    for (const auto &e : *decoded) {
        if (!e.is_object()) return std::nullopt;
        const auto has = [&e](const char *key, auto predicate) {
            const auto it = e.find(key);
            return it != e.end() && predicate(*it);
        };
        // The types are checked before fromJson runs, so one missing or mistyped field rejects the
        // whole list. A speakerId of 1.0 fails, because it is stored as a floating number.
        if (!has("speakerId", [](const Json &v) { return v.is_number_integer(); }) ||
            !has("speakerName", [](const Json &v) { return v.is_string(); }) ||
            !has("text", [](const Json &v) { return v.is_string(); }) ||
            !has("startTime", [](const Json &v) { return v.is_number(); }) ||
            !has("endTime", [](const Json &v) { return v.is_number(); }))
            return std::nullopt;
        try {
            turns.push_back(TranscriptTurn::fromJson(e));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    return turns;
}

QString projectCleanedTranscript(const TranscriptTurnList &turns) {
    return buildResolvedTranscriptTurnText(turns, TranscriptSpeakerLabels::empty(), false);
}

namespace {
QString collapseWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (QChar ch : text) {
        if (isPatternWhitespace(ch.unicode())) {
            // A run of whitespace becomes one space, and the final trim removes the one left at
            // either end.
            if (!inSpace) out.append(u' ');
            inSpace = true;
        } else {
            out.append(ch);
            inSpace = false;
        }
    }
    return trimmed(out);
}

bool sameJsonValue(const Json &a, const Json &b) {
    if (a.is_number() && b.is_number()) {
        // Makes 1 and 1.0 equal. Two integers are compared directly instead, since a double cannot
        // hold every integer beyond 2^53.
        if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
        return a == b;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameJsonValue(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        // Members are looked up by key because ordered_json's own comparison depends on their
        // order. With equal sizes, finding every key of a in b also rules out extra keys in b.
        for (const auto &[key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !sameJsonValue(value, *it)) return false;
        }
        return true;
    }
    return a == b;
}
}  // namespace

bool cleanedSegmentsAreFresh(const std::optional<QString> &segmentsJson, const std::optional<QString> &cleanedText) {
    const auto turns = decodeCleanedTranscriptSegments(segmentsJson);
    // Missing or undecodable segments, or a missing text, count as not fresh.
    if (!turns || !cleanedText) return false;
    return collapseWhitespace(projectCleanedTranscript(*turns)) == collapseWhitespace(*cleanedText);
}

bool transcriptCleanupSourceChanged(const Json &previous, const Json &next) {
    if (previous == next) return false;
    const auto decode = [](const Json &v) -> std::optional<Json> {
        // Text and an already decoded list may hold the same turns, so text is decoded before the
        // comparison.
        if (!v.is_string()) return v;
        return decodeStoredTranscriptJson(v.get_ref<const std::string &>());
    };
    const auto a = decode(previous);
    const auto b = decode(next);
    // Content that cannot be decoded cannot be shown equal, so it counts as changed.
    if (!a || !b) return true;
    return !sameJsonValue(*a, *b);
}

void clearStaleCleanupAfterSegmentChange(const Json *previous, const Json &incoming, Json &merged) {
    if (!previous || !previous->is_object() || !incoming.is_object()) return;
    // An update that does not carry the segments key says nothing about them and leaves the
    // clean-up as it is.
    if (!previous->contains("transcript_segments") || !incoming.contains("transcript_segments")) return;
    if (!transcriptCleanupSourceChanged((*previous)["transcript_segments"], incoming["transcript_segments"])) return;
    if (!merged.is_object()) merged = Json::object();
    static const char *kKeys[] = {"cleaned_transcript", "cleaned_transcript_segments", "cleaned_at"};
    const auto cleaned = incoming.find("cleaned_transcript");
    // A non-empty cleaned text in the update means that it brings its own clean-up. All three keys
    // are then taken from the update, with null for a missing one, so that no older segments or
    // time stay beside the new text.
    const bool keep = cleaned != incoming.end() && cleaned->is_string() && !cleaned->get_ref<const std::string &>().empty();
    for (const char *key : kKeys) {
        if (keep) {
            const auto it = incoming.find(key);
            merged[key] = it == incoming.end() ? Json() : *it;
        } else {
            // The keys are set to null, not removed, so the merged object states the clearing
            // explicitly.
            merged[key] = nullptr;
        }
    }
}
