/*
 * Repairs surrogate escapes in the raw text before parsing it, then builds every other result on
 * that one decode: the plain segment maps, the coalesced turns, and a labelled text that stands in
 * for a blank transcript. Bad input comes back as nullopt, and a single bad element rejects its
 * whole list.
 */
#include "core/transcript/stored_transcript_segments.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "core/transcript/transcript_text_util.h"
#include "core/transcript/transcript_turn_coalescer.h"

using Json = nlohmann::ordered_json;
using namespace transcript_text;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the escape "\uXXXX" starting at `at`, or -1.
int unicodeEscapeAt(const std::string &text, size_t at) {
    // The length test also lets a caller probe past the end, as repairLoneSurrogates does when it
    // looks for a second half at i + 6.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        const int h = hexDigit(text[k]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

bool isHighSurrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool isLowSurrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Rewrites each unpaired surrogate escape inside a string in place as "\ufffd" (same length).
void repairLoneSurrogates(std::string &text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            if (c == '"') inString = true;
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        const int value = unicodeEscapeAt(text, i);
        if (value < 0) {
            ++i;  // a one-letter escape (or a broken one the parser refuses)
            continue;
        }
        if (isHighSurrogate(value) && isLowSurrogate(unicodeEscapeAt(text, i + 6))) {
            // Together with the loop's own step this passes both six-character escapes of a valid
            // pair.
            i += 11;
            continue;
        }
        // Only the four hex digits are replaced, so the length and the scan position stay valid.
        if (isHighSurrogate(value) || isLowSurrogate(value)) text.replace(i + 2, 4, "fffd");
        i += 5;
    }
}

}  // namespace

std::optional<Json> decodeStoredTranscriptJson(std::string text) {
    repairLoneSurrogates(text);
    return JsonVariant::parseText(text, kStoredTranscriptJsonMaxDepth);
}

std::optional<Json> decodeStoredTranscriptJson(const QString &text) { return decodeStoredTranscriptJson(toStd(text)); }

std::optional<TranscriptSegmentMaps> decodeStoredSegmentMaps(const QString &json) {
    auto decoded = decodeStoredTranscriptJson(json);
    if (!decoded || !decoded->is_array()) return std::nullopt;
    TranscriptSegmentMaps maps;
    maps.reserve(decoded->size());
    for (auto &element : *decoded) {
        if (!element.is_object()) return std::nullopt;
        maps.push_back(std::move(element));
    }
    return maps;
}

std::optional<TranscriptTurnList> decodeStoredTranscriptSegments(const QString &json) {
    if (json.isEmpty()) return std::nullopt;
    // Text that does not parse skips the block below and is logged under this kind.
    QString kind = QStringLiteral("FormatException");
    if (const auto decoded = decodeStoredTranscriptJson(json)) {
        // Valid JSON that is not a list returns without a warning.
        if (!decoded->is_array()) return std::nullopt;
        try {
            TranscriptTurnList turns;
            turns.reserve(qsizetype(decoded->size()));
            for (const auto &element : *decoded) {
                // Thrown so that a wrong element reaches the handlers below and is logged like a
                // failure inside fromJson.
                if (!element.is_object()) throw TranscriptTurnTypeError("element is not a map");
                turns.push_back(TranscriptTurn::fromJson(element));
            }
            TranscriptTurnList coalesced = TranscriptTurnCoalescer::coalesce(turns);
            if (coalesced.isEmpty()) return std::nullopt;
            return coalesced;
        } catch (const nlohmann::json::exception &) {
            kind = QStringLiteral("FormatException");
        } catch (const TranscriptTurnFormatError &) {
            kind = QStringLiteral("FormatException");
        } catch (const TranscriptTurnTypeError &) {
            kind = QStringLiteral("TypeError");
        } catch (const std::exception &) {
            kind = QStringLiteral("Error");
        }
    }
    logger().w("Stored transcript segments failed to decode (" + kind + ")");
    return std::nullopt;
}

std::optional<QString> transcriptFromSavedTurns(const Json &transcript, const QString &segmentsJson) {
    if (!transcript.is_string()) return std::nullopt;
    // Only a blank string is replaced: a missing or null transcript was refused above, and text
    // with content is left to the caller.
    if (!isBlank(fromStd(transcript.get_ref<const std::string &>()))) return std::nullopt;
    const auto turns = decodeStoredTranscriptSegments(segmentsJson);
    if (!turns || turns->isEmpty()) return std::nullopt;
    QString labeled = TranscriptTurnCoalescer::toLabeledText(*turns);
    if (isBlank(labeled)) return std::nullopt;
    return labeled;
}
