#pragma once

// Reading of stored turn lists (`transcript_segments`, `transcriptSegments`) as the session views
// show them: decoded, coalesced, and turned into the flat labelled transcript.
#include "models/transcript_turn.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The one reader of stored turn JSON: decodes, coalesces, and gives nullopt for blank, malformed or
// empty lists (logging a warning for malformed ones). Never throws.
std::optional<TranscriptTurnList> decodeStoredTranscriptSegments(const QString &json);

// Rebuilds a flat labelled transcript from stored turns when the stored flat transcript is a blank
// text. `transcript` is the stored value (any JSON type; null when missing).
std::optional<QString> transcriptFromSavedTurns(const nlohmann::ordered_json &transcript,
                                                const QString &segmentsJson);
