/*
 * Checks each request's timed result against the audio spans it was decoded from, then stores its
 * text, token times and token offsets together. commit builds everything in local lists and turns
 * to settleTimingGap when a check throws; both close the provenance receipt before they touch the
 * stored text. Token offsets and gaps index selectedText_, so _appendSelected pulls them back when
 * an append drops a trailing space. freeze ends the session once and carries those offsets over to
 * the caller's transcript through _layoutOffsets.
 */
#include "whisper_timing_ledger.h"

#include "runtime/logger.h"
#include "core/transcript/transcript_normalizer.h"
#include "core/transcript/transcript_text_util.h"
#include "runtime/whitespace_sets.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "core/whisper_timing/whisper_utf8.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFramesPerSecond = 16000.0;

bool isWs(QChar c) { return isTrimWhitespace(c.unicode()); }

QString trimEnd(const QString &s) {
    qsizetype end = s.size();
    while (end > 0 && isWs(s[end - 1])) --end;
    return s.left(end);
}

bool joins(QStringView left, QStringView right) { return TranscriptTurnCoalescer::joinsWithoutWordSpace(left, right); }

// Turns a frame counted from the request's first sample into a WAV frame. With spans
// {0,1600},{4800,1600}, frame 1600 maps to 4800 as a start but to 1600 as an inclusive end, so a
// token that stops at the seam does not stretch over the skipped audio. Frames past the last span
// clamp to its end.
qint64 wavFrame(qint64 frame, const WhisperSampleSpans &spans, bool inclusiveEnd) {
    qint64 offset = 0;
    for (const auto &s : spans) {
        if (frame < offset + s.frameCount || (inclusiveEnd && frame == offset + s.frameCount)) {
            return frame - offset + s.startFrame;
        }
        offset += s.frameCount;
    }
    return spans.isEmpty() ? 0 : spans.last().end();
}

struct ParsedTokens {
    double lastStart = 0.0;
    QList<TimedToken> tokens;
};

using Rejected = WhisperTimingLedger::RejectedEvidence;

// Input times are seconds within the request, output times are seconds in the WAV. previousStart
// comes from the segment before, so token starts may not go backwards across segments either.
// Evidence that breaks a rule throws Rejected instead of being repaired.
ParsedTokens parseTokens(const QList<WhisperTimedToken> &tokens, const WhisperSampleSpans &spans, double duration,
                         double previousStart) {
    QByteArray pending;
    double pendingStart = 0.0;
    double previousEnd = 0.0;
    ParsedTokens out;
    for (const auto &token : tokens) {
        const double start = token.start;
        double end = token.end;
        if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end < start || end > duration ||
            start < previousStart) {
            throw Rejected("timing outside ordered request bounds");
        }
        if (pending.isEmpty()) {
            pendingStart = start;
        } else {
            // A character split over several tokens keeps the start of its first piece and the
            // latest end of its pieces.
            end = std::max(previousEnd, end);
        }
        pending += token.bytes;
        const auto decoded = whisper_utf8::decodeStrict(pending);
        // Malformed bytes give no text either, and later bytes cannot mend them, so they stay
        // pending until the check after the loop rejects the result.
        if (!decoded) {
            previousEnd = end;
            previousStart = start;
            continue;
        }
        pending.clear();
        const QString &s = *decoded;
        if (!s.isEmpty()) {
            const qint64 firstFrame =
                wavFrame(std::llround(pendingStart * kFramesPerSecond), spans, pendingStart == end);
            const qint64 lastFrame = wavFrame(std::llround(end * kFramesPerSecond), spans, true);
            // A leading space, or text for which joins wants no word space, opens a new entry.
            // Other pieces extend the last one: " hel" and "lo" become " hello" when joins is
            // false for them.
            if (out.tokens.isEmpty() || isWs(s[0]) || joins(s, s) || joins(out.tokens.last().text, s)) {
                out.tokens.append({s, firstFrame / kFramesPerSecond, lastFrame / kFramesPerSecond});
            } else {
                auto &last = out.tokens.last();
                last.text += s;
                last.end = std::max(last.end, lastFrame / kFramesPerSecond);
            }
        }
        previousEnd = end;
        previousStart = start;
    }
    if (!pending.isEmpty()) throw Rejected("incomplete UTF8 token");
    out.lastStart = previousStart;
    return out;
}

QString spanList(const WhisperSampleSpans &spans) {
    QStringList parts;
    for (const auto &s : spans) parts << QStringLiteral("[%1,%2]").arg(s.startFrame).arg(s.frameCount);
    return parts.join(QLatin1Char(','));
}

QString number(double v) { return std::isfinite(v) ? QString::number(v) : QStringLiteral("null"); }

}  // namespace

void WhisperTimingLedger::invalidate(const QString &reason) {
    if (frozen_ || invalidReason()) return;  // the first reason wins
    ledgerReason_ = reason;
}

// Spans must be ascending, must not overlap, must start at or after the end of the previous
// request and must add up to sampleCount. Failing here invalidates the whole ledger, whereas a
// failed timing check in commit costs only a gap. A ledger that no longer accepts evidence returns
// false without a new reason.
bool WhisperTimingLedger::_validRequest(const std::optional<WhisperSampleSpans> &spans, qint64 sampleCount) {
    if (!acceptsTimedEvidence()) return false;
    bool ok = spans && !spans->isEmpty() && sampleCount > 0;
    qint64 runningEnd = previousRequestEnd_;
    qint64 sum = 0;
    if (spans) {
        for (const auto &s : *spans) {
            if (s.frameCount < 1 || s.startFrame < runningEnd || s.end() > provenance_.receivedFrames()) {
                ok = false;
                break;
            }
            runningEnd = s.end();
            sum += s.frameCount;
        }
    }
    if (ok && sum == sampleCount) return true;
    invalidate(QStringLiteral("invalid_native_timing_or_reconstruction"));
    return false;
}

QString WhisperTimingLedger::appendSelectedText(const QString &text, const QString &addition) {
    QString base = text;
    // joins is asked about the text without its trailing whitespace, since the space itself would
    // hide the character that decides. At most one space is cut.
    if (base.endsWith(QLatin1Char(' ')) && !addition.isEmpty() && !isWs(addition[0]) && joins(trimEnd(base), addition)) {
        base.chop(1);
    }
    return base + TranscriptFormatter::format(addition);
}

qint64 WhisperTimingLedger::_appendSelected(const QString &addition) {
    const QString newText = appendSelectedText(selectedText_, addition);
    const qint64 start = newText.size() - TranscriptFormatter::format(addition).size();
    // A dropped space makes the addition start inside the old text. If the old length was 10 and
    // the new start is 9, an earlier offset {7,10} must become {7,9}, or it would overlap the new
    // text.
    if (start < selectedText_.size()) {
        for (auto &o : tokenOffsets_) {
            o.start = std::min(o.start, start);
            o.end = std::min(o.end, start);
        }
        for (auto &g : gaps_) {
            g.start = std::min(g.start, start);
            g.end = std::min(g.end, start);
        }
    }
    selectedText_ = newText;
    return start;
}

bool WhisperTimingLedger::settleTimingGap(const std::optional<WhisperSampleSpans> &spans, qint64 sampleCount,
                                          const QString &text) {
    if (!_validRequest(spans, sampleCount)) return false;
    // Acknowledging comes before any change, so a request without an open receipt adds neither
    // text nor gap.
    if (!provenance_.acknowledge(*spans)) return false;
    const qint64 start = _appendSelected(text);
    gaps_.append({*spans, start, selectedText_.size()});
    previousRequestEnd_ = spans->last().end();
    return true;
}

bool WhisperTimingLedger::commit(const WhisperTimedResult &result, const std::optional<WhisperSampleSpans> &spans,
                                 qint64 sampleCount) {
    if (!_validRequest(spans, sampleCount)) return false;
    QList<CommittedSegment> newSegments;
    QList<WhisperTokenOffset> newOffsets;
    try {
        QString joined;
        for (const auto &seg : result.segments) joined += seg.text;
        // The counter c below runs through result.text segment by segment, which only works when
        // the segments spell that text exactly.
        if (joined != result.text) throw Rejected("chunk reconstruction mismatch");
        const QString formatted = TranscriptFormatter::format(result.text);
        // Formatter mode lets whitespace differ anywhere; any other changed character makes the
        // layout fail and the result becomes a gap.
        const auto layout = _layoutOffsets(result.text, formatted, true);
        if (!layout) throw Rejected("formatted layout mismatch");
        // Works out where the addition will start without changing selectedText_. _appendSelected
        // uses the same function on the same text further down, so offsets built from this base
        // stay valid.
        const qint64 base = appendSelectedText(selectedText_, result.text).size() - formatted.size();
        qsizetype c = 0;
        double previousStart = 0.0;
        const double duration = double(sampleCount) / kFramesPerSecond;
        for (const auto &seg : result.segments) {
            if (!std::isfinite(seg.start) || !std::isfinite(seg.end) || seg.start < 0 || seg.end < seg.start) {
                throw Rejected("timing outside ordered request bounds");
            }
            ParsedTokens parsed = parseTokens(seg.tokens, *spans, duration, previousStart);
            QString tokenText;
            for (const auto &t : parsed.tokens) tokenText += t.text;
            // Equal text also keeps c in step: after its tokens it stands exactly at the end of
            // this segment.
            if (tokenText != seg.text) throw Rejected("raw token reconstruction mismatch");
            const QString trimmedText = transcript_text::trimmed(seg.text);
            if (!trimmedText.isEmpty()) {
                if (parsed.tokens.isEmpty()) throw Rejected("raw token reconstruction mismatch");
                double minStart = parsed.tokens.first().start;
                double maxEnd = parsed.tokens.first().end;
                for (const auto &t : parsed.tokens) {
                    // If formatting turns " Hi" into "Hi", the layout is {0,0,1,2}; with base 20
                    // the token " Hi" is stored as {20,22}.
                    newOffsets.append({base + (*layout)[c], base + (*layout)[c + t.text.size()]});
                    c += t.text.size();
                    minStart = std::min(minStart, t.start);
                    maxEnd = std::max(maxEnd, t.end);
                }
                newSegments.append({trimmedText, minStart, maxEnd, parsed.tokens});
            } else {
                // A whitespace-only segment yields no committed segment, but its characters still
                // count, or the offsets of later segments would shift.
                c += seg.text.size();
            }
            previousStart = parsed.lastStart;
        }
    } catch (const std::exception &e) {
        // A failure while logging is swallowed so that the request is still settled below.
        try {
            logRejection(result, spans, sampleCount, QString::fromUtf8(e.what()));
        } catch (...) {
        }
        // Nothing has been acknowledged or stored yet, so the receipt is still open and the gap
        // can take it. The text is kept; only its token times are lost.
        return settleTimingGap(spans, sampleCount, result.text);
    }
    if (!provenance_.acknowledge(*spans)) return false;
    _appendSelected(result.text);
    segments_ += newSegments;
    tokenOffsets_ += newOffsets;
    previousRequestEnd_ = spans->last().end();
    for (const auto &s : *spans) {
        if (!spans_.isEmpty() && spans_.last().end() == s.startFrame) {
            spans_.last().frameCount += s.frameCount;
        } else {
            spans_.append(s);
        }
    }
    return true;
}

void WhisperTimingLedger::logRejection(const WhisperTimedResult &result, const std::optional<WhisperSampleSpans> &spans,
                                       qint64 sampleCount, const QString &validation) const {
    QStringList segmentTimes;
    QStringList tokenTimes;
    // One budget for all segments together: at most 200 token times and 50 segments reach the
    // line, and truncated tells whether something was cut. Neither segment text nor token bytes
    // are written.
    int tokensLeft = 200;
    bool truncated = result.segments.size() > 50;
    for (qsizetype i = 0; i < std::min<qsizetype>(50, result.segments.size()); ++i) {
        const auto &seg = result.segments[i];
        segmentTimes << QStringLiteral("[%1,%2]").arg(number(seg.start), number(seg.end));
        QStringList intervals;
        for (const auto &t : seg.tokens) {
            if (tokensLeft == 0) {
                truncated = true;
                break;
            }
            --tokensLeft;
            intervals << QStringLiteral("[%1,%2]").arg(number(t.start), number(t.end));
        }
        tokenTimes << QLatin1Char('[') + intervals.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    logger().w(QStringLiteral("[WhisperTiming] commit_rejected sample_count=%1 span_count=%2 spans=[%3] "
                              "previous_request_end=%4 received_frames=%5 validation=%6 site=unknown "
                              "segment_times=[%7] token_times=[%8] times_truncated=%9")
                   .arg(sampleCount)
                   .arg(spans ? spans->size() : 0)
                   .arg(spans ? spanList(*spans) : QString())
                   .arg(previousRequestEnd_)
                   .arg(provenance_.receivedFrames())
                   .arg(validation, segmentTimes.join(QLatin1Char(',')), tokenTimes.join(QLatin1Char(',')),
                        truncated ? QStringLiteral("true") : QStringLiteral("false")));
}

QString WhisperTimingLedger::resumeWith(const QString &seed) {
    if (_normalize(seed) != _normalize(selectedText_)) invalidate(QStringLiteral("untimed_or_promoted_resume_seed"));
    // While evidence is accepted, the ledger's own text is returned even if the seed differs in
    // whitespace, because the stored offsets index exactly those characters.
    return acceptsTimedEvidence() ? selectedText_ : seed;
}

std::optional<WhisperOfflineFinalizeRequest> WhisperTimingLedger::freeze(const QString &selectedTranscript,
                                                                         double wavDurationSeconds) {
    if (frozen_) return std::nullopt;
    // Set before the checks, so the ledger takes no more evidence even when this call returns
    // none.
    frozen_ = true;
    // invalidate does nothing once frozen_ is set, so the reasons are written directly here. All
    // checks run, but only the first reason stays.
    auto set = [this](const char *reason) {
        if (!ledgerReason_) ledgerReason_ = QString::fromLatin1(reason);
    };
    if (!enabled_) set("disabled");
    if (provenance_.hasUnaccountedAudio()) set("unaccounted_received_audio");
    if (!provenance_.issued().isEmpty()) set("pending_summary_receipt");
    if (provenance_.bufferedFrames() != 0) set("pending_summary_buffer");
    if (segments_.isEmpty()) set("no_committed_segments");
    if (std::isfinite(wavDurationSeconds) && wavDurationSeconds > 0) {
        // The tolerance covers floating-point rounding only: a 10 second WAV needs exactly 160000
        // received frames.
        if (std::fabs(double(provenance_.receivedFrames()) - wavDurationSeconds * kFramesPerSecond) > 0.000001) {
            set("wav_frame_mismatch");
        }
    } else {
        set("invalid_wav_duration");
    }
    if (_normalize(selectedText_) != _normalize(selectedTranscript)) set("selected_text_mismatch");
    for (const auto &seg : segments_) {
        bool outside = seg.endTime > wavDurationSeconds;
        for (const auto &t : seg.tokens) outside = outside || t.end > wavDurationSeconds;
        if (outside) {
            set("timing_outside_wav");
            break;
        }
    }
    if (ledgerReason_ || provenance_.invalidReason()) return std::nullopt;

    // The normalised texts already agree, but this stricter mode also refuses spacing that differs
    // inside a line, since offsets have to be carried over character by character.
    const auto layout = _layoutOffsets(selectedText_, selectedTranscript, false);
    if (!layout) {
        ledgerReason_ = QStringLiteral("selected_text_mismatch");
        return std::nullopt;
    }
    // Counts the frames of committed requests and of gaps; audio that was accounted for but never
    // requested is not part of it.
    qint64 fedFrames = 0;
    for (const auto &s : spans_) fedFrames += s.frameCount;
    QList<WhisperTimingGap> gaps;
    for (const auto &g : gaps_) {
        for (const auto &s : g.spans) fedFrames += s.frameCount;
        // An end may equal the text length, which the extra last entry of the layout covers.
        gaps.append({g.spans, (*layout)[g.start], (*layout)[g.end]});
    }
    QList<WhisperTokenOffset> offsets;
    for (const auto &o : tokenOffsets_) offsets.append({(*layout)[o.start], (*layout)[o.end]});
    SherpaFinalizeSnapshot snapshot(segments_, true, double(fedFrames) / kFramesPerSecond, false, false, true);
    return WhisperOfflineFinalizeRequest(spans_, std::move(snapshot), selectedTranscript, std::move(gaps),
                                         std::move(offsets), selectedTranscript, provenance_.receivedFrames());
}

// Brings texts that differ only in whitespace layout to one form: runs become a single space and
// both ends are trimmed, so "a \r\n b " gives "a b".
QString WhisperTimingLedger::_normalize(const QString &text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString joinedRuns;
    joinedRuns.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (s[i] != QLatin1Char('\n')) {
            joinedRuns += s[i++];
            continue;
        }
        qsizetype j = i;
        while (j < s.size() && s[j] == QLatin1Char('\n')) ++j;
        // A run of line breaks is judged as a whole by the text on both sides. Where joins wants
        // no word space it vanishes, instead of turning into a space below.
        const bool drop = joins(QStringView(s).left(i), QStringView(s).mid(j));
        if (!drop) joinedRuns += s.mid(i, j - i);
        i = j;
    }
    QString out;
    out.reserve(joinedRuns.size());
    bool inSpace = false;
    for (const QChar c : joinedRuns) {
        if (isWs(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace && !out.isEmpty()) out += QLatin1Char(' ');
        inSpace = false;
        out += c;
    }
    return out;
}

// Walks both texts in step, pairing each whitespace run with its counterpart and requiring every
// other character to be equal. Returns none as soon as they differ.
std::optional<QList<qint64>> WhisperTimingLedger::_layoutOffsets(const QString &source, const QString &target,
                                                                bool formatter) {
    const qsizetype n = source.size();
    const qsizetype m = target.size();
    QList<qint64> a(n + 1, 0);
    qsizetype s = 0;
    qsizetype t = 0;
    while (s < n || t < m) {
        qsizetype i = s;
        while (i < n && isWs(source[i])) ++i;
        qsizetype j = t;
        while (j < m && isWs(target[j])) ++j;
        const QStringView ws = QStringView(source).mid(s, i - s);
        const QStringView wt = QStringView(target).mid(t, j - t);
        const bool same = ws == wt;
        // Outside formatter mode, spacing between two characters may differ only if one side has a
        // line break: "a b" matches "a\nb" but not "a  b". Leading and trailing whitespace may
        // differ freely.
        if (!formatter && !same && s > 0 && i < n && j < m && !ws.contains(QLatin1Char('\n')) &&
            !wt.contains(QLatin1Char('\n'))) {
            return std::nullopt;
        }
        // Equal runs map one to one. Otherwise the run collapses to the start of the target's run
        // and the next character goes to its end: "a b" onto "a\n\nb" gives {0,1,3,4}.
        for (qsizetype k = s; k < i; ++k) a[k] = same ? t + (k - s) : t;
        if (s < i) a[i] = j;
        if (i == n || j == m) {
            if (i == n && j == m) return a;
            return std::nullopt;
        }
        if (source[i] != target[j]) return std::nullopt;
        a[i + 1] = j + 1;
        s = i + 1;
        t = j + 1;
    }
    return a;
}

// The turns must spell the text in order, with free whitespace between them but exact spacing
// inside each. "Hi there\nyou" matches the turns "Hi there" and "you"; no turns at all match only
// blank text.
bool WhisperTimingLedger::preservesText(const TranscriptTurnList &turns, const QString &text) {
    qsizetype p = 0;
    for (const auto &turn : turns) {
        if (turn.text.isEmpty() || isWs(turn.text.front()) || isWs(turn.text.back())) return false;
        while (p < text.size() && isWs(text[p])) ++p;
        if (!QStringView(text).mid(p).startsWith(turn.text)) return false;
        p += turn.text.size();
    }
    return transcript_text::isBlank(QStringView(text).mid(p));
}
