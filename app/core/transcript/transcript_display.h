#pragma once

// Transcript text with the session's speaker names applied: the resolved labelled text, the
// styled spans of the transcript view, and the timestamp text and seek target.
#include "core/models/transcript_speaker_labels.h"
#include "core/models/transcript_turn.h"

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

inline constexpr std::array<QRgb, 6> kTranscriptSpeakerPalette{0xFF3D6E8F, 0xFF5C7F5A, 0xFFB4652A,
                                                               0xFF6B5B8A, 0xFFA34D43, 0xFF3F7F7A};

// One styled piece of the transcript view.
struct TranscriptTextSpan {
    QString text;
    std::optional<QRgb> color;
    std::optional<QRgb> background;
    double fontSize = 0.0;
    int fontWeight = 400;
    double letterSpacing = 0.0;
    double lineHeight = 1.0;
    std::function<void()> onTap;  // empty when the span is not clickable
    bool clickCursor = false;
};

// The tap handler for turn i, or an empty function for none.
using TranscriptTimestampTapFactory = std::function<std::function<void()>(int index, const TranscriptTurn &turn)>;

QString resolveTranscriptTurnLabel(const TranscriptTurn &turn, const TranscriptSpeakerLabels &speakers);
bool hasTimedTranscriptTurn(const TranscriptTurn &turn);
bool hasTimedTranscriptTurns(const TranscriptTurnList &turns);
// "m:ss" or "h:mm:ss" of the whole seconds; 0:00 for non-finite or non-positive values.
QString formatTranscriptTimestamp(double seconds);
// Two seconds before `seconds`, in whole milliseconds, never below zero.
std::chrono::milliseconds transcriptTimestampSeekTarget(double seconds);
// The turns as given (not coalesced), each headed by its resolved speaker label.
QString buildResolvedTranscriptTurnText(const TranscriptTurnList &turns, const TranscriptSpeakerLabels &speakers,
                                        bool includeTimestamps = false);
// Palette colour of a turn's speaker label (following a non-quarantined alias).
QRgb transcriptSpeakerColor(qint64 speakerId, const TranscriptSpeakerLabels &speakers);

struct TranscriptSpanStyle {
    QRgb highlightColor = 0;
    std::optional<int> highlightedIndex;
    bool showTimestamps = false;
    QRgb bodyColor = 0xFF000000;
    double textSize = 14.0;
    double labelSize = 14.0;
};

QList<TranscriptTextSpan> buildTranscriptTurnSpans(const TranscriptTurnList &turns, const TranscriptSpanStyle &style,
                                                   const TranscriptSpeakerLabels &speakers,
                                                   const TranscriptTimestampTapFactory &tapFactory = {});
