#pragma once

// Reading of stored turn lists (`transcript_segments`, `transcriptSegments`, the cleaned lists): the
// one lenient JSON decode every reader of such a list uses, and the lists as the session views show
// them, decoded, coalesced, and turned into the flat labelled transcript.
#include "core/models/transcript_turn.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Arrays and objects nested deeper than this are refused; a turn list needs two levels.
inline constexpr int kStoredTranscriptJsonMaxDepth = 64;

// Stored JSON text decoded leniently: an escaped surrogate without its other half ("\ud83d" alone,
// which other writers store) reads as U+FFFD instead of spoiling the whole text. nullopt when the
// text is not JSON or nests deeper than kStoredTranscriptJsonMaxDepth. Never throws a parse error.
std::optional<nlohmann::ordered_json> decodeStoredTranscriptJson(std::string text);
std::optional<nlohmann::ordered_json> decodeStoredTranscriptJson(const QString &text);

// The segment objects of a stored list, as stored: nullopt when the text is not a JSON list or an
// element is not a map.
std::optional<TranscriptSegmentMaps> decodeStoredSegmentMaps(const QString &json);

// The one reader of stored turn JSON: decodes, coalesces, and gives nullopt for blank, malformed or
// empty lists (logging a warning for malformed ones). Never throws.
std::optional<TranscriptTurnList> decodeStoredTranscriptSegments(const QString &json);

// Rebuilds a flat labelled transcript from stored turns when the stored flat transcript is a blank
// text. `transcript` is the stored value (any JSON type; null when missing).
std::optional<QString> transcriptFromSavedTurns(const nlohmann::ordered_json &transcript,
                                                const QString &segmentsJson);
