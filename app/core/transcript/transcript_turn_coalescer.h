#pragma once

// Coalescing of speaker turns, the flat labelled transcript, paragraph breaks after sentences, the
// joining of the final and still-changing parts of a live transcript, and speaker renumbering.
// All operations are pure and linear in the text.
#include "core/models/transcript_turn.h"

#include <QHash>
#include <QString>
#include <QStringView>

struct FlatTranscriptParts {
    QString joined;     // what is shown
    QString permanent;  // the formatted final part
    QString temporary;  // the formatted still-changing part
};

struct RenumberedLiveTranscript {
    TranscriptTurnList turns;
    QList<SpeakerSegment> segments;
};

class TranscriptTurnCoalescer {
public:
    // Merges consecutive turns of one speaker (unlabelled text joins the turn before it); never
    // merges timed with untimed turns or timing gaps with other text.
    static TranscriptTurnList coalesce(const TranscriptTurnList &turns);
    // True when the last character of left and the first of right are both CJK / full-width.
    static bool joinsWithoutWordSpace(QStringView left, QStringView right);
    // "name:\n" + text per coalesced turn (bare text for negative ids), joined by a blank line.
    static QString toLabeledText(const TranscriptTurnList &turns);
    static QString toLabeledTextOr(const TranscriptTurnList &turns, const QString &fallback);
    // A blank line after each sentence end that starts a new sentence.
    static QString formatSentenceBreaks(const QString &text);
    static FlatTranscriptParts formatFlatTranscriptParts(const QString &permanent, const QString &temporary);
    static QString joinPreformattedTranscriptParts(const QString &a, const QString &b);
    // Non-negative ids renumbered 0, 1, ... by first appearance, named "Speaker " + (id + 1).
    static TranscriptTurnList renumberByAppearance(const TranscriptTurnList &turns);
    static QHash<qint64, qint64> speakerRemapByAppearance(const TranscriptTurnList &turns);
    static RenumberedLiveTranscript renumberLiveByAppearance(const TranscriptTurnList &turns,
                                                             const QList<SpeakerSegment> &segments);
};
