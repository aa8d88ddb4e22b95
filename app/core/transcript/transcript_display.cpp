/*
 * Turns a list of transcript turns into display text, either as one flat string or as styled
 * spans. Both builders take the speaker name from resolveTranscriptTurnLabel, use
 * hasTimedTranscriptTurn to decide whether a timestamp follows it, and separate turns by a blank
 * line. With timestamps set alike in both, the joined span texts therefore equal the flat string,
 * so offsets found in one hold in the other. Nothing is kept between calls.
 */
#include "core/transcript/transcript_display.h"

#include <cmath>
#include <limits>

QString resolveTranscriptTurnLabel(const TranscriptTurn &turn, const TranscriptSpeakerLabels &speakers) {
    if (auto name = speakers.resolveSpeakerId(turn.speakerId)) return *name;
    return turn.speakerName;
}

// One positive time is enough, so a turn from 0 to 4.2 counts as timed. A turn with a negative
// speaker id never does, since it gets no label to carry the stamp.
bool hasTimedTranscriptTurn(const TranscriptTurn &turn) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    return turn.speakerId >= 0 && (positive(turn.startTime) || positive(turn.endTime));
}

bool hasTimedTranscriptTurns(const TranscriptTurnList &turns) {
    for (const auto &t : turns)
        if (hasTimedTranscriptTurn(t)) return true;
    return false;
}

QString formatTranscriptTimestamp(double seconds) {
    qint64 s = 0;
    // Casting a double beyond the qint64 range is undefined behaviour, hence the cap before the
    // cast. For 3725.9 the floor is 3725, giving 1 h, 2 min, 5 s and the text "1:02:05".
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= 9.0e18 ? std::numeric_limits<qint64>::max() : qint64(std::floor(seconds));
    const qint64 h = s / 3600, m = (s % 3600) / 60, r = s % 60;
    const QString ss = QString::number(r).rightJustified(2, u'0');
    if (h > 0) return QString::number(h) + u':' + QString::number(m).rightJustified(2, u'0') + u':' + ss;
    return QString::number(m) + u':' + ss;
}

std::chrono::milliseconds transcriptTimestampSeekTarget(double seconds) {
    const double t = std::isfinite(seconds) ? seconds - 2.0 : 0.0;
    // Early times stop at the start: 1.5 gives -0.5 and so 0 ms, while 65.25 gives 63.25 and so
    // 63250 ms.
    if (!(t > 0)) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::llround(t * 1000.0));
}

QString buildResolvedTranscriptTurnText(const TranscriptTurnList &turns, const TranscriptSpeakerLabels &speakers,
                                        bool includeTimestamps) {
    QString out;
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const TranscriptTurn &turn = turns[i];
        if (i > 0) out.append(u"\n\n");
        if (turn.speakerId >= 0) {
            out.append(resolveTranscriptTurnLabel(turn, speakers));
            if (includeTimestamps && hasTimedTranscriptTurn(turn)) {
                out.append(QStringLiteral(" · ") + formatTranscriptTimestamp(turn.startTime) + u'\n');
            } else {
                out.append(u":\n");
            }
        }
        if (!turn.text.isEmpty()) out.append(turn.text);
    }
    return out;
}

QRgb transcriptSpeakerColor(qint64 speakerId, const TranscriptSpeakerLabels &speakers) {
    // Label entries and aliasOf count from 1 while speaker ids count from 0, so n stays 1-based
    // until the palette lookup.
    qint64 n = speakerId + 1;
    if (const auto *e = speakers.entry(speakerId + 1); e && !e->quarantined && e->aliasOf) n = *e->aliasOf;
    const qint64 size = qint64(kTranscriptSpeakerPalette.size());
    // The second modulo keeps the index in range for negative values, as % keeps the sign in C++.
    // With six colours, id 7 gives n = 8 and index 1; id -1 gives n = 0, remainder -1 and index 5.
    return kTranscriptSpeakerPalette[size_t((((n - 1) % size) + size) % size)];
}

QList<TranscriptTextSpan> buildTranscriptTurnSpans(const TranscriptTurnList &turns, const TranscriptSpanStyle &style,
                                                   const TranscriptSpeakerLabels &speakers,
                                                   const TranscriptTimestampTapFactory &tapFactory) {
    QList<TranscriptTextSpan> spans;
    const QColor body = QColor::fromRgba(style.bodyColor);
    QColor faded = body;
    faded.setAlpha(int(std::lround(255 * 0.65)));
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const TranscriptTurn &turn = turns[i];
        if (i > 0) {
            // The gap carries no background, so a highlighted turn's colour stops at its own text.
            TranscriptTextSpan gap;
            gap.text = QStringLiteral("\n\n");
            gap.fontSize = 10;
            gap.lineHeight = 1.2;
            spans.push_back(std::move(gap));
        }
        std::optional<QRgb> background;
        if (style.highlightedIndex && *style.highlightedIndex == i) background = style.highlightColor;
        if (turn.speakerId >= 0) {
            TranscriptTextSpan label;
            label.color = transcriptSpeakerColor(turn.speakerId, speakers);
            label.background = background;
            label.fontSize = style.labelSize;
            label.fontWeight = 600;
            label.letterSpacing = 0.2;
            label.lineHeight = 1.25;
            const QString name = resolveTranscriptTurnLabel(turn, speakers);
            if (style.showTimestamps && hasTimedTranscriptTurn(turn)) {
                label.text = name + QStringLiteral(" · ");
                // The copy must come before label is moved into the list; it hands the stamp the
                // label's size, spacing and background.
                TranscriptTextSpan stamp = label;
                stamp.text = formatTranscriptTimestamp(turn.startTime) + u'\n';
                stamp.fontWeight = 400;
                stamp.color = faded.rgba();
                if (tapFactory) stamp.onTap = tapFactory(int(i), turn);
                stamp.clickCursor = bool(stamp.onTap);
                spans.push_back(std::move(label));
                spans.push_back(std::move(stamp));
            } else {
                label.text = name + QStringLiteral(":\n");
                spans.push_back(std::move(label));
            }
        }
        // Added even when the turn's text is empty, so each turn has a body span.
        TranscriptTextSpan bodySpan;
        bodySpan.text = turn.text;
        bodySpan.color = style.bodyColor;
        bodySpan.background = background;
        bodySpan.fontSize = style.textSize;
        bodySpan.lineHeight = 1.5;
        spans.push_back(std::move(bodySpan));
    }
    return spans;
}
