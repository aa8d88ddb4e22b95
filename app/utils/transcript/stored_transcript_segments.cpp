/*
 * Turns stored turn JSON into a coalesced turn list, and that list into flat labelled text when
 * the stored flat transcript is blank. Both functions answer nullopt when there is nothing to
 * show. A single bad element rejects the entire list, so a partly decoded transcript does not come
 * back.
 */
#include "utils/transcript/stored_transcript_segments.h"

#include "utils/logger.h"
#include "utils/transcript/transcript_text_util.h"
#include "utils/transcript/transcript_turn_coalescer.h"

using Json = nlohmann::ordered_json;
using namespace transcript_text;

std::optional<TranscriptTurnList> decodeStoredTranscriptSegments(const QString &json) {
    if (json.isEmpty()) return std::nullopt;
    QString kind;
    try {
        const Json decoded = Json::parse(toStd(json));
        if (!decoded.is_array()) return std::nullopt;
        TranscriptTurnList turns;
        turns.reserve(qsizetype(decoded.size()));
        for (const auto &element : decoded) {
            // Caught by this function's own handlers: a list such as [1] ends as a "TypeError"
            // warning and nullopt.
            if (!element.is_object()) throw TranscriptTurnTypeError("element is not a map");
            turns.push_back(TranscriptTurn::fromJson(element));
        }
        TranscriptTurnList coalesced = TranscriptTurnCoalescer::coalesce(turns);
        if (coalesced.isEmpty()) return std::nullopt;
        return coalesced;
    } catch (const nlohmann::json::exception &) {
        kind = "FormatException";
    } catch (const TranscriptTurnFormatError &) {
        kind = "FormatException";
    } catch (const TranscriptTurnTypeError &) {
        kind = "TypeError";
    } catch (const std::exception &) {
        kind = "Error";
    }
    // Only the kind is logged; a parse exception's message can quote stored text.
    logger().w("Stored transcript segments failed to decode (" + kind + ")");
    return std::nullopt;
}

std::optional<QString> transcriptFromSavedTurns(const Json &transcript, const QString &segmentsJson) {
    if (!transcript.is_string()) return std::nullopt;
    // A null or a number has already stopped above, and text with content is left alone.
    if (!isBlank(fromStd(transcript.get_ref<const std::string &>()))) return std::nullopt;
    const auto turns = decodeStoredTranscriptSegments(segmentsJson);
    if (!turns || turns->isEmpty()) return std::nullopt;
    QString labeled = TranscriptTurnCoalescer::toLabeledText(*turns);
    if (isBlank(labeled)) return std::nullopt;
    return labeled;
}
