// The transcript model's JSON readers: stored turn segments (decoded, coalesced and turned into a
// labelled transcript), single stored turns, the stored transcript source, and the tolerant reader
// of JSON objects in model output. The input is the stored text read as UTF-8. The readers never
// throw except with their own typed errors; what they decode writes back as turn JSON that decodes
// to the same turns.
#include "support/quiet_qt.h"

#include "core/models/transcript_turn.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/text/json_handler.h"
#include "runtime/json_variant.h"

#include <QString>

using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto turns = decodeStoredTranscriptSegments(text)) {
        const QString written = QString::fromStdString(transcriptTurnsToJson(*turns).dump());
        const auto again = decodeStoredTranscriptSegments(written);
        if (!again) __builtin_trap();
    }
    (void)transcriptFromSavedTurns(Json(""), text);

    // Stored values reach these readers through the bounded parse, as in the App.
    const Json parsed = JsonVariant::parseText<Json>(std::string_view(reinterpret_cast<const char *>(data), size))
                            .value_or(Json(Json::value_t::discarded));
    if (!parsed.is_discarded()) {
        (void)transcriptSourceFromStorageValue(parsed);
        try {
            (void)TranscriptTurn::fromJson(parsed);
        } catch (const TranscriptTurnFormatError &) {
        } catch (const TranscriptTurnTypeError &) {
        }
        try {
            (void)TranscriptTurn::fromJson(nlohmann::json(parsed));
        } catch (const TranscriptTurnFormatError &) {
        } catch (const TranscriptTurnTypeError &) {
        }
    }

    (void)JsonHandler::extractJsonDetailed(text);
    (void)JsonHandler::extractJsonObject(text);
    return 0;
}
