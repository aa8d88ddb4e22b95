#pragma once

// UTF-8 sizes of transcript writes against the cloud document store's limits.
#include "core/models/transcript_turn.h"

#include <QString>

#include <nlohmann/json.hpp>

class TranscriptWriteGuard {
public:
    // The largest UTF-8 byte size of one transcript field.
    static constexpr qint64 kFieldLimitBytes = 1'048'487;
    // The largest sum of all transcript fields of one session document.
    static constexpr qint64 kCombinedLimitBytes = 983'040;

    static qint64 replacementBytes(const QString &text);
    static qint64 appendBytes(const QString &text, qint64 runningTotal);
    // Bytes of the compact JSON encoding of the list.
    static qint64 segmentsPayloadBytes(const nlohmann::ordered_json &segments);
    static qint64 segmentsPayloadBytes(const TranscriptTurnList &turns);
    // A stored value: text by its UTF-8 bytes, null/missing as 0, anything else by its JSON encoding.
    static qint64 valueBytes(const nlohmann::ordered_json &value);
    // Whether the cleaned pair may be uploaded beside the session's other transcript fields, which
    // take heldTranscriptBytes.
    static bool cleanedPairFits(qint64 heldTranscriptBytes, const QString &cleanedTranscript,
                                const QString &cleanedSegmentsJson);
};
