#pragma once

// The speaker turn of a transcript and its stored JSON forms.
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>
#include <vector>

// A stored turn whose shape is wrong ("invalid isTimingGap", "invalid timing gap turn").
class TranscriptTurnFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored turn field of the wrong JSON type.
class TranscriptTurnTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stretch of text said by one speaker. speakerId is 0-based; -1 means no speaker and is the id
// of every timing-gap turn. Times are seconds from the recording start; both 0 means untimed.
struct TranscriptTurn {
    qint64 speakerId = -1;
    QString speakerName;
    QString text;
    double startTime = 0.0;
    double endTime = 0.0;
    bool isTimingGap = false;

    bool isUntimed() const { return startTime == 0.0 && endTime == 0.0; }
    TranscriptTurn withText(QString newText) const {
        TranscriptTurn t = *this;
        t.text = std::move(newText);
        return t;
    }

    // {"speakerId", "speakerName", "text", "startTime", "endTime"[, "isTimingGap": true]}; times as doubles.
    nlohmann::ordered_json toJson() const;
    // Throws TranscriptTurnFormatError or TranscriptTurnTypeError on malformed input.
    static TranscriptTurn fromJson(const nlohmann::ordered_json &map);
    static TranscriptTurn fromJson(const nlohmann::json &map);

    friend bool operator==(const TranscriptTurn &, const TranscriptTurn &) = default;
};

using TranscriptTurnList = QList<TranscriptTurn>;
// Stored segment objects (turn JSON maps as they were read), in order.
using TranscriptSegmentMaps = std::vector<nlohmann::ordered_json>;

// JSON array of the turns' toJson objects.
nlohmann::ordered_json transcriptTurnsToJson(const TranscriptTurnList &turns);

// Stored turn lists are read (and coalesced) by the transcript utilities: see
// core/transcript/stored_transcript_segments.h.

// Where a live transcript comes from; stored as text in `transcriptSource`.
enum class TranscriptSource { Microphone, Omi };

std::string_view transcriptSourceStorageValue(TranscriptSource source);
// The source whose stored text equals `value`; Microphone for anything else (null, unknown).
TranscriptSource transcriptSourceFromStorageValue(const nlohmann::ordered_json &value);

// A streaming engine's speaker span.
struct SpeakerSegment {
    qint64 speakerId = 0;
    QString speakerName;
    double startTime = 0.0;
    double endTime = 0.0;
    double confidence = 0.0;
    bool isFinalized = false;

    friend bool operator==(const SpeakerSegment &, const SpeakerSegment &) = default;
};

// A segment a streaming engine committed, with its timed tokens.
struct CommittedToken {
    QString text;
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const CommittedToken &, const CommittedToken &) = default;
};

struct CommittedSegment {
    QString text;
    double startTime = 0.0;
    double endTime = 0.0;
    QList<CommittedToken> tokens;
    friend bool operator==(const CommittedSegment &, const CommittedSegment &) = default;
};
