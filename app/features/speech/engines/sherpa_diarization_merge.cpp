#include "features/speech/engines/sherpa_diarization_merge.h"

#include "core/whisper_timing/sentence_end_snapping.h"
#include "core/transcript/transcript_text_util.h"

#include <algorithm>
#include <cmath>

namespace {

qint64 turnLabel(std::optional<qint64> label) { return label && *label >= 0 ? *label : -1; }

QString speakerNameFor(qint64 label) { return label >= 0 ? QStringLiteral("Speaker %1").arg(label + 1) : QString(); }

// max(0, min(b, end) − max(a, start)); 0 where a time is not a number.
double overlapWith(const DiarSegment &s, double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return 0.0;
    const double hi = b < s.end ? b : s.end;
    const double lo = a > s.start ? a : s.start;
    const double overlap = hi - lo;
    return overlap > 0 ? overlap : 0.0;
}

// Per segment, not summed per speaker: the largest overlap wins; on an equal positive overlap a
// segment that holds the interval's start replaces one that does not.
std::optional<qint64> bestSpeakerForTokenInterval(const DiarSegmentList &list, double a, double b) {
    double bestOverlap = 0.0;
    bool bestHoldsStart = false;
    std::optional<qint64> best;
    for (const DiarSegment &s : list) {
        const double overlap = overlapWith(s, a, b);
        const bool holdsStart = s.start <= a && a < s.end;
        if (overlap > bestOverlap || (best && overlap == bestOverlap && overlap > 0 && holdsStart && !bestHoldsStart)) {
            bestOverlap = overlap;
            bestHoldsStart = holdsStart;
            best = s.speaker;
        }
    }
    return bestOverlap > 0 ? best : std::nullopt;
}

std::optional<qint64> speakerAtPoint(const DiarSegmentList &list, double x) {
    for (const DiarSegment &s : list) {
        if (s.start <= x && x < s.end) return s.speaker;
    }
    return std::nullopt;
}

// A segment is timed when its tokens with text, joined and trimmed, are exactly its text (which
// is not trimmed): those tokens, else none (a whole segment).
std::optional<QList<CommittedToken>> timedTokens(const CommittedSegment &segment) {
    QList<CommittedToken> tokens;
    QString joined;
    for (const CommittedToken &t : segment.tokens) {
        if (t.text.isEmpty()) continue;
        tokens.append(t);
        joined += t.text;
    }
    if (tokens.isEmpty() || transcript_text::trimmedView(joined) != segment.text) return std::nullopt;
    return tokens;
}

struct TokenInterval {
    double start;
    double end;
};

// The token's start held inside the segment (a start that is not a number stays as it is); its
// end when that is a number before the segment's end, else the segment's end.
TokenInterval tokenInterval(const CommittedToken &t, const CommittedSegment &s) {
    const double start = t.start < s.startTime ? s.startTime : t.start > s.endTime ? s.endTime : t.start;
    const double end = std::isfinite(t.end) && t.end < s.endTime ? t.end : s.endTime;
    return {start, end};
}

void appendTokenTurn(TranscriptTurnList &turns, qint64 label, const QString &text, double end, double start) {
    if (!turns.isEmpty() && turns.last().speakerId == label) {
        turns.last().text += text;
        turns.last().endTime = end;
        return;
    }
    turns.append({label, speakerNameFor(label), text, start, end, false});
}

// The turns of one merge. Pieces of different committed segments are never joined.
class TokenMergeOutput {
public:
    TokenMergeOutput(bool snapSentenceEnds, bool piecesAreWords) : snap_(snapSentenceEnds), piecesAreWords_(piecesAreWords) {}

    void addPiece(qint64 label, double start, const QString &text, double end) {
        if (snap_) {
            current_.append({label, speakerNameFor(label), text, start, end, false});
        } else {
            appendTokenTurn(current_, label, text, end, start);
        }
    }

    void endSegment() {
        if (snap_) {
            groups_.append(current_);
        } else {
            output_ += current_;
        }
        current_.clear();
    }

    void flushTimedSegments() {
        if (groups_.isEmpty()) return;
        snapNemotronSentenceEnds(groups_, piecesAreWords_);
        for (const TranscriptTurnList &group : std::as_const(groups_)) {
            TranscriptTurnList joined;
            for (const TranscriptTurn &piece : group) appendTokenTurn(joined, piece.speakerId, piece.text, piece.endTime, piece.startTime);
            output_ += joined;
        }
        groups_.clear();
    }

    void appendWholeSegmentTurn(const CommittedSegment &segment, const DiarSegmentList &diarization) {
        const qint64 label = turnLabel(bestSpeakerForInterval(diarization, segment.startTime, segment.endTime));
        output_.append({label, speakerNameFor(label), segment.text, segment.startTime, segment.endTime, false});
    }

    TranscriptTurnList finish() {
        flushTimedSegments();
        TranscriptTurnList out;
        for (const TranscriptTurn &turn : std::as_const(output_)) {
            const QString text = transcript_text::trimmed(turn.text);
            if (!text.isEmpty()) out.append(turn.withText(text));
        }
        return out;
    }

private:
    bool snap_;
    bool piecesAreWords_;
    TranscriptTurnList output_;
    QList<TranscriptTurnList> groups_;
    TranscriptTurnList current_;
};

TranscriptTurnList mergeCurrentOrLegacyCommittedSegments(const QList<CommittedSegment> &segments, const DiarSegmentList &diarization,
                                                         bool snapSentenceEnds) {
    TokenMergeOutput out(snapSentenceEnds, false);
    for (const CommittedSegment &segment : segments) {
        const std::optional<QList<CommittedToken>> tokens = timedTokens(segment);
        if (!tokens) {
            out.flushTimedSegments();
            out.appendWholeSegmentTurn(segment, diarization);
            continue;
        }
        for (const CommittedToken &token : *tokens) {
            const auto [t, u] = tokenInterval(token, segment);
            // A token of no length belongs to the segment that holds its instant.
            const std::optional<qint64> label = (t < u || std::isnan(t) || std::isnan(u)) ? bestSpeakerForTokenInterval(diarization, t, u)
                                                                                         : speakerAtPoint(diarization, t);
            out.addPiece(turnLabel(label), t, token.text, u > t ? u : t);
        }
        out.endSegment();
    }
    return out.finish();
}

struct AttributionTokenRecord {
    qsizetype segmentIndex;
    QString text;
    double start;             // token interval
    double end;
    double attributionStart;  // the interval as it is looked up: from 0, never reversed
    double attributionEnd;
    qint64 label;             // -1 while unresolved
};

struct Bracket {
    const DiarSegment *segment = nullptr;
    double distance = 0.0;
};

// Fills a run of unlabelled records from the nearest candidate ending before it and the nearest
// starting after it, each within the window; two different speakers split the run where the
// summed distance to the bracket each record takes is least (ties: the later split).
void resolveBracketedTokenRun(QList<AttributionTokenRecord> &records, qsizetype first, qsizetype last,
                              const DiarSegmentList &candidates, double window) {
    const double p = records[first].attributionStart;
    const double q = records[last].attributionEnd;
    Bracket preceding;
    Bracket following;
    for (const DiarSegment &c : candidates) {
        if (c.end <= p) {
            const double d = p - c.end;
            if (d <= window && (!preceding.segment || d < preceding.distance)) preceding = {&c, d};
        }
        if (c.start >= q) {
            const double d = c.start - q;
            if (d <= window && (!following.segment || d < following.distance)) following = {&c, d};
        }
    }
    if (!preceding.segment && !following.segment) return;
    auto assign = [&](qsizetype from, qsizetype to, qint64 label) {
        for (qsizetype j = from; j < to; ++j) records[j].label = label;
    };
    if (!preceding.segment || !following.segment || preceding.segment->speaker == following.segment->speaker) {
        assign(first, last + 1, (preceding.segment ? preceding.segment : following.segment)->speaker);
        return;
    }
    // cost(k) = the first k tokens' distance after the preceding segment plus the others' distance
    // before the following one, from running sums: linear in the run however long the host made it.
    const qsizetype n = last - first + 1;
    std::vector<double> after(size_t(n) + 1, 0.0);  // after[k]: distance sum of tokens k..n-1
    for (qsizetype j = n - 1; j >= 0; --j)
        after[size_t(j)] = after[size_t(j) + 1] + std::max(0.0, following.segment->start - records[first + j].attributionEnd);
    qsizetype bestSplit = 0;
    double bestCost = 0.0;
    double before = 0.0;  // distance sum of tokens 0..k-1
    for (qsizetype k = 0; k <= n; ++k) {
        if (k > 0) before += std::max(0.0, records[first + k - 1].attributionStart - preceding.segment->end);
        const double cost = before + after[size_t(k)];
        if (k == 0 || cost <= bestCost) {
            bestCost = cost;
            bestSplit = k;
        }
    }
    assign(first, first + bestSplit, preceding.segment->speaker);
    assign(first + bestSplit, last + 1, following.segment->speaker);
}

void resolveBracketedTokenRecords(QList<AttributionTokenRecord> &records, const DiarSegmentList &candidates, double window) {
    if (std::none_of(records.cbegin(), records.cend(), [](const AttributionTokenRecord &r) { return r.label >= 0; })) return;
    for (qsizetype i = 0; i < records.size();) {
        if (records[i].label >= 0) {
            ++i;
            continue;
        }
        qsizetype last = i;
        while (last + 1 < records.size() && records[last + 1].label < 0) ++last;
        resolveBracketedTokenRun(records, i, last, candidates, window);
        i = last + 1;
    }
}

TranscriptTurnList mergeBracketedCommittedSegments(const QList<CommittedSegment> &segments, const DiarSegmentList &diarization,
                                                   const DiarizationGapPolicy &policy, bool snapSentenceEnds) {
    DiarSegmentList candidates;
    for (const DiarSegment &s : diarization) {
        if (s.speaker >= 0 && std::isfinite(s.start) && std::isfinite(s.end) && s.start < s.end) candidates.append(s);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const DiarSegment &a, const DiarSegment &b) { return a.start < b.start; });

    TokenMergeOutput out(snapSentenceEnds, true);
    QList<AttributionTokenRecord> records;
    // Records of consecutive timed segments are resolved together, so a gap fills across their border.
    auto flushPending = [&] {
        if (records.isEmpty()) return;
        resolveBracketedTokenRecords(records, candidates, policy.bracketWindowSeconds());
        qsizetype segmentIndex = records.first().segmentIndex;
        for (const AttributionTokenRecord &r : std::as_const(records)) {
            if (r.segmentIndex != segmentIndex) {
                out.endSegment();
                segmentIndex = r.segmentIndex;
            }
            out.addPiece(r.label, r.start, r.text, r.end > r.start ? r.end : r.start);
        }
        out.endSegment();
        records.clear();
    };
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const CommittedSegment &segment = segments[i];
        const std::optional<QList<CommittedToken>> tokens = timedTokens(segment);
        if (!tokens) {
            // A whole segment ends the pending run: it is resolved without what follows.
            flushPending();
            out.flushTimedSegments();
            out.appendWholeSegmentTurn(segment, diarization);
            continue;
        }
        for (const CommittedToken &token : *tokens) {
            const auto [t, u] = tokenInterval(token, segment);
            const double g = std::isnan(t) ? 0.0 : std::max(t, 0.0);
            const double h = std::isnan(u) ? g : std::max(u, g);
            const qint64 label = g < h ? turnLabel(bestSpeakerForTokenInterval(candidates, g, h)) : -1;
            records.append({i, token.text, t, u, g, h, label});
        }
    }
    flushPending();
    return out.finish();
}

}  // namespace

std::optional<qint64> bestSpeakerForInterval(const DiarSegmentList &diarization, double start, double end) {
    double bestOverlap = 0.0;
    std::optional<qint64> best;
    for (const DiarSegment &s : diarization) {
        const double overlap = overlapWith(s, start, end);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = s.speaker;
        }
    }
    return best;
}

TranscriptTurnList mergeCommittedSegmentsWithDiarization(const QList<CommittedSegment> &segments, const DiarSegmentList &diarization,
                                                         const std::optional<DiarizationGapPolicy> &gapPolicy, bool snapSentenceEnds) {
    if (gapPolicy && gapPolicy->mode() == DiarizationGapMode::bracketed)
        return mergeBracketedCommittedSegments(segments, diarization, *gapPolicy, snapSentenceEnds);
    return mergeCurrentOrLegacyCommittedSegments(segments, diarization, snapSentenceEnds);
}
