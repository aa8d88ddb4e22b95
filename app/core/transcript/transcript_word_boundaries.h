#pragma once

// Where a displayed turn may be cut in two: its words (grapheme clusters; every CJK ideograph and
// kana is a word of its own), the alignment of the row text with its stored fragments, and the
// interpolated time of a cut inside a fragment. Offsets are UTF-16 code units.
#include "core/models/transcript_turn.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace transcript_split {

struct Word {
    int start = 0;
    int end = 0;
    friend bool operator==(const Word &, const Word &) = default;
};

struct SplitPoint {
    std::optional<double> cutTime;  // absent when the cut falls on a fragment's first character
    int displayOffset = 0;
    int fragmentIndex = 0;
    int fragmentOffset = 0;
    friend bool operator==(const SplitPoint &, const SplitPoint &) = default;
};

// One editor row: the displayed turn and the stored fragments it stands for.
struct SplitRow {
    TranscriptTurn turn;
    TranscriptSegmentMaps fragments;
};

struct FragmentPosition {
    int fragmentIndex = 0;
    int fragmentOffset = 0;
    friend bool operator==(const FragmentPosition &, const FragmentPosition &) = default;
};

QList<Word> words(const QString &text);
bool isStandaloneWord(QStringView cluster);
// Cluster-boundary offset -> clusters before it (0 -> 0 included).
QHash<int, int> graphemePositions(const QString &text);
// The nearest non-whitespace code unit at or before index, or -1.
int previousNonWhitespace(QStringView text, int index);
QHash<int, FragmentPosition> sourcePositions(const TranscriptSegmentMaps &fragments, const QString &text,
                                             const QList<int> &wanted);
double fragmentStartTime(const nlohmann::ordered_json &fragment);
double fragmentEndTime(const nlohmann::ordered_json &fragment);
QString fragmentText(const nlohmann::ordered_json &fragment);
// The valid split points among candidate offsets, in candidate order.
QList<SplitPoint> splitPoints(const SplitRow &row, const QList<int> &offsets);
// Their display offsets only (what the editor offers).
QList<int> splitOffsets(const SplitRow &row, const QList<int> &offsets);
// The start of every word of the text, in order.
QList<int> wordStarts(const QString &text);
// The split point for a caret offset: before the word that holds it (or the next word).
std::optional<SplitPoint> splitPoint(const SplitRow &row, int offset);

}  // namespace transcript_split
