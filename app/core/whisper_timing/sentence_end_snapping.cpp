/*
 * Splits timed turns into runs of one speaker and moves the start of a run to a nearby sentence
 * end, measured in word-bearing turns and seconds. Token pieces take a longer way: they are joined
 * into words, collected into islands between pauses, snapped as if each word were a turn, and the
 * changed speakers are written back to the pieces. A negative speaker id means no speaker, and
 * such a turn counts with the speaker before it.
 */
#include "sentence_end_snapping.h"

#include "core/transcript/transcript_text_util.h"
#include "runtime/whitespace_sets.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

constexpr int kMaxWordTurns = 5;
// Used twice: as the farthest a speaker change may move in time, and as the longest pause inside
// an island.
constexpr double kMaxSeconds = 2.0;

bool isClosing(char32_t c) { return c == U'"' || c == U'\u2019' || c == U'\u201D' || c == U')' || c == U']'; }
bool isCjkTerminator(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

QList<char32_t> codePoints(QStringView s) {
    QList<char32_t> out;
    for (qsizetype i = 0; i < s.size();) {
        const char32_t cp = transcript_text::codePointAt(s, i);
        out.append(cp);
        // Code points above U+FFFF take two UTF-16 units; a step of one would read the low half
        // again.
        i += cp > 0xFFFF ? 2 : 1;
    }
    return out;
}

// True for a full-width terminator alone or followed only by closing marks; a second terminator
// makes it false.
bool isStandaloneCjkTerminator(const QString &text) {
    const auto cps = codePoints(transcript_text::trimmedView(text));
    if (cps.isEmpty() || !isCjkTerminator(cps.first())) return false;
    for (qsizetype i = 1; i < cps.size(); ++i) {
        if (!isClosing(cps[i])) return false;
    }
    return true;
}

bool isWordBearing(const TranscriptTurn &t) {
    return transcript_text::hasLetterOrNumber(transcript_text::trimmedView(t.text)) || isStandaloneCjkTerminator(t.text);
}

// Strips trailing whitespace first, then closing marks, so a full stop followed by a quote and a
// space still ends a sentence.
bool isSentenceEnd(const TranscriptTurn &t) {
    qsizetype end = t.text.size();
    while (end > 0 && isTrimWhitespace(t.text[end - 1].unicode())) --end;
    const auto cps = codePoints(QStringView(t.text).left(end));
    qsizetype i = cps.size() - 1;
    while (i >= 0 && isClosing(cps[i])) --i;
    if (i < 0) return false;
    const char32_t c = cps[i];
    return c == U'.' || c == U'!' || c == U'?' || isCjkTerminator(c);
}

TranscriptTurn relabel(const TranscriptTurn &t, qint64 speaker) {
    return {speaker, speaker < 0 ? QString() : QStringLiteral("Speaker %1").arg(speaker + 1), t.text, t.startTime, t.endTime, false};
}

struct NemotronWord {
    qsizetype segment = 0;
    qsizetype from = 0;
    qsizetype to = 0;
    TranscriptTurn turn;
};

// Joins the pieces in [from, to). Blank pieces add their text but no times or speaker: the start
// comes from the first non-blank piece, the end and speaker from the last. An all-blank range
// gives no word.
std::optional<NemotronWord> wordFromPieces(const TranscriptTurnList &pieces, qsizetype segment, qsizetype from, qsizetype to) {
    qsizetype first = -1;
    qsizetype last = -1;
    QString text;
    for (qsizetype k = from; k < to; ++k) {
        text += pieces[k].text;
        if (!transcript_text::isBlank(pieces[k].text)) {
            if (first < 0) first = k;
            last = k;
        }
    }
    if (first < 0) return std::nullopt;
    return NemotronWord{segment, from, to,
                        {pieces[last].speakerId, pieces[last].speakerName, text, pieces[first].startTime, pieces[last].endTime, false}};
}

void snapIsland(QList<TranscriptTurnList> &segments, const QList<NemotronWord> &words) {
    qsizetype start = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i].turn.speakerId >= 0) {
            start = i;
            break;
        }
    }
    if (start < 0 || words.size() - start < 2) return;
    TranscriptTurnList turns;
    for (qsizetype i = start; i < words.size(); ++i) turns.append(words[i].turn);
    const TranscriptTurnList snapped = snapWhisperSentenceEnds(turns);
    qint64 carried = -1;
    for (qsizetype i = start; i < words.size(); ++i) {
        const auto &w = words[i];
        // Tracks the speaker the word counted with before snapping, by the same carry rule as
        // snapWhisperSentenceEnds. Where the result equals it, the pieces stay untouched, so an
        // unlabelled word is not given a speaker merely because one was carried over it.
        if (w.turn.speakerId >= 0) carried = w.turn.speakerId;
        const qint64 s = snapped[i - start].speakerId;
        if (s == carried) continue;
        auto &pieces = segments[w.segment];
        for (qsizetype k = w.from; k < w.to; ++k) {
            if (pieces[k].speakerId != s) pieces[k] = relabel(pieces[k], s);
        }
    }
}

}  // namespace

TranscriptTurnList snapWhisperSentenceEnds(const TranscriptTurnList &turns) {
    const qsizetype n = turns.size();
    if (n == 0) return turns;
    QList<qsizetype> starts;
    QList<qint64> speakers;
    qint64 carried = -1;
    for (qsizetype k = 0; k < n; ++k) {
        // Unlabelled turns extend the current run; those before the first labelled turn form a run
        // of speaker -1.
        if (turns[k].speakerId >= 0) carried = turns[k].speakerId;
        if (k == 0 || carried != speakers.last()) {
            starts.append(k);
            speakers.append(carried);
        }
    }
    const qsizetype runs = starts.size();
    starts.append(n);
    const QList<qsizetype> original = starts;
    QList<int> words(n + 1, 0);
    for (qsizetype k = 0; k < n; ++k) words[k + 1] = words[k] + (isWordBearing(turns[k]) ? 1 : 0);

    for (qsizetype i = 1; i < runs; ++i) {
        const qsizetype d = original[i];
        if (isSentenceEnd(turns[d - 1])) continue;
        int bestDistance = kMaxWordTurns + 1;
        double bestTime = std::numeric_limits<double>::infinity();
        // Starting after the previous run's possibly moved start and stopping before the next
        // run's original start leaves every run at least one turn and keeps the starts in
        // ascending order.
        for (qsizetype p = starts[i - 1] + 1; p <= original[i + 1] - 1; ++p) {
            const int h = words[p] - words[d];
            // The signed word count h never falls as p grows, so too far ahead ends the search,
            // while too far back is only skipped.
            if (h > kMaxWordTurns) break;
            if (std::abs(h) > kMaxWordTurns || !isWordBearing(turns[p - 1]) || !isSentenceEnd(turns[p - 1])) continue;
            const double m = std::fabs(turns[p - 1].endTime - turns[d].startTime);
            if (!(m <= kMaxSeconds)) continue;
            // Fewest words wins, then the smaller time gap, then the earlier cut. For "Hello." and
            // "so" by one speaker and "I" by the next, d is 2; p = 1 gives h = -1, so if the gap
            // is at most 2 seconds, "so" moves to the second speaker.
            if (std::abs(h) < bestDistance || (std::abs(h) == bestDistance && m < bestTime)) {
                starts[i] = p;
                bestDistance = std::abs(h);
                bestTime = m;
            }
        }
    }

    TranscriptTurnList out;
    out.reserve(n);
    qsizetype run = 0;
    for (qsizetype k = 0; k < n; ++k) {
        while (run + 1 < runs && k >= starts[run + 1]) ++run;
        const qint64 speaker = speakers[run];
        out.append(turns[k].speakerId == speaker ? turns[k] : relabel(turns[k], speaker));
    }
    return out;
}

void snapNemotronSentenceEnds(QList<TranscriptTurnList> &segments, bool eachPieceIsAWord) {
    QList<NemotronWord> island;
    for (qsizetype s = 0; s < segments.size(); ++s) {
        const TranscriptTurnList &pieces = segments[s];
        qsizetype from = 0;
        for (qsizetype k = 1; k <= pieces.size(); ++k) {
            // A word goes on while neither side of the joint has whitespace: " hel", "lo", " wor",
            // "ld" gives the ranges [0, 2) and [2, 4). The end of a segment closes the word too.
            const bool continues = !eachPieceIsAWord && k < pieces.size() &&
                                   (pieces[k].text.isEmpty() || !isTrimWhitespace(pieces[k].text.front().unicode())) &&
                                   (pieces[k - 1].text.isEmpty() || !isTrimWhitespace(pieces[k - 1].text.back().unicode()));
            if (continues) continue;
            if (auto word = wordFromPieces(pieces, s, from, k)) {
                // Islands may span segments; snapping each alone keeps a speaker change from
                // moving across a long pause.
                if (!island.isEmpty() && word->turn.startTime - island.last().turn.endTime > kMaxSeconds) {
                    snapIsland(segments, island);
                    island.clear();
                }
                island.append(*word);
            }
            from = k;
        }
    }
    snapIsland(segments, island);
}
