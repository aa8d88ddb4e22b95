#pragma once

// The pure side of the structured transcript clean-up: batches of turns under a character budget,
// each batch's request object, reading the model's answer back onto the batch (strict id
// alignment, then a word-overlap salvage), and the checks on stored clean-up results.
#include "core/models/transcript_turn.h"

#include <QHash>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class TranscriptCleanupBatch {
public:
    TranscriptCleanupBatch(std::shared_ptr<const TranscriptTurnList> turns, QList<int> turnIndices);

    const TranscriptTurnList &turns() const { return *turns_; }
    const QList<int> &turnIndices() const { return turnIndices_; }

    // {"contextBefore": [...], "turns": [{"id", "speakerId", "text"}...], "contextAfter": [...]}.
    nlohmann::ordered_json request() const;
    // One cleaned turn per batch turn, in batch order, when the answer holds exactly the batch's
    // ids; nullopt otherwise.
    std::optional<TranscriptTurnList> tryAlign(const QString &answer) const;
    // Assigns 1 to 3 surplus responses to the turns by word overlap; nullopt when it does not fit.
    std::optional<TranscriptTurnList> salvage(const QString &answer) const;

private:
    std::optional<nlohmann::ordered_json> responseTurns(const QString &answer) const;
    TranscriptTurn withText(int index, const QString &text) const;

    std::shared_ptr<const TranscriptTurnList> turns_;
    QList<int> turnIndices_;
};

QList<TranscriptCleanupBatch> buildTranscriptCleanupBatches(const TranscriptTurnList &turns, int budget);

// Stored cleaned segments: a non-empty list of fully typed turn objects, else nullopt. Never throws.
std::optional<TranscriptTurnList> decodeCleanedTranscriptSegments(const std::optional<QString> &json);
// Labelled text of the turns with their stored names, without timestamps.
QString projectCleanedTranscript(const TranscriptTurnList &turns);
// The cleaned text still matches its segments (whitespace runs and ends ignored).
bool cleanedSegmentsAreFresh(const std::optional<QString> &segmentsJson, const std::optional<QString> &cleanedText);
// Whether two stored "transcript_segments" values (JSON text or decoded lists) differ in content.
bool transcriptCleanupSourceChanged(const nlohmann::ordered_json &previous, const nlohmann::ordered_json &next);
// Clears or replaces the clean-up keys of `merged` after a merge that changed the segments.
void clearStaleCleanupAfterSegmentChange(const nlohmann::ordered_json *previous, const nlohmann::ordered_json &incoming,
                                         nlohmann::ordered_json &merged);

namespace transcript_cleanup_words {
// Occurrences of each lower-cased run of letters and digits.
QHash<QString, int> wordCounts(const QString &text);
int wordTotal(const QHash<QString, int> &counts);
int sharedWords(const QHash<QString, int> &a, const QHash<QString, int> &b);
}  // namespace transcript_cleanup_words
