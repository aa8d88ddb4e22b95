#pragma once

// Reads a clean-up answer while it streams in, one UTF-16 code unit at a time, and previews the
// cleaned turns of its "turns" array: each turn's id and the text decoded so far. Input may be
// cut anywhere, even inside an escape; malformed input never throws.
#include "core/models/transcript_speaker_labels.h"
#include "core/models/transcript_turn.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct TranscriptCleanupPreviewTurn {
    std::optional<qint64> id;
    QString text;
    friend bool operator==(const TranscriptCleanupPreviewTurn &, const TranscriptCleanupPreviewTurn &) = default;
};

namespace transcript_preview {
// The decoded text of a JSON string body (without its quotes); the body as is when it has no
// backslash; nullopt when it cannot be decoded.
std::optional<QString> decodeJsonStringBody(const QString &body);
bool isJsonNumberContinue(char16_t c);

// Follows one JSON string of a stream from after its opening quote to its closing quote, keeping
// the raw body when the string is a key being captured.
class JsonStringTracker {
public:
    bool inside() const { return inside_; }
    void open(bool captureKey);
    // Takes one code unit inside the string; true when it closed a captured key.
    bool take(char16_t c);
    // The last captured key decoded; nullopt when it cannot be decoded.
    std::optional<QString> key() const;

private:
    QString raw_;
    bool inside_ = false;
    bool escaped_ = false;
    bool capturing_ = false;
};
}  // namespace transcript_preview

class TranscriptCleanupPreviewDecoder {
public:
    TranscriptCleanupPreviewDecoder();
    ~TranscriptCleanupPreviewDecoder();
    TranscriptCleanupPreviewDecoder(TranscriptCleanupPreviewDecoder &&) noexcept;
    TranscriptCleanupPreviewDecoder &operator=(TranscriptCleanupPreviewDecoder &&) noexcept;

    void addChunk(QStringView text);
    // One entry per turn object whose "text" value has begun, in order.
    QList<TranscriptCleanupPreviewTurn> turns() const;
    // The preview text of a batch: known turns of the batch headed by their speaker label.
    QString project(const QSet<qint64> &batchIds, const TranscriptTurnList &allTurns,
                    const TranscriptSpeakerLabels &speakers) const;

private:
    class TurnParser;
    void addCode(char16_t c);
    void dropParsers();

    std::vector<std::unique_ptr<TurnParser>> parsers_;
    transcript_preview::JsonStringTracker string_;
    int depth_ = 0;
    bool expectingKey_ = false;
    bool awaitingColon_ = false;
    bool awaitingValue_ = false;
    bool inTurnsArray_ = false;
    std::optional<QString> lastKey_;
};
