// Speaker maps read from the database (the `speaker_map` text) and from the cloud (the `speakerMap`
// value, text or object). The input is the stored text. A map that decodes writes a normal form
// that decodes to the same map and writes the same text again; the cloud value encoder and the
// label extraction of the same bytes as turns never throw; a stored map survives the update rules.
#include "support/quiet_qt.h"

#include "core/models/session_speaker_map.h"
#include "features/history/session_speaker_map_store.h"

#include <cstdlib>
#include <string>

using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (QString::fromUtf8(text).toUtf8().toStdString() != text) return 0;  // stored texts are UTF-8

    const auto map = SessionSpeakerMap::tryDecode(Json(text));
    if (map) {
        const std::string written = map->toJsonString();
        const auto again = SessionSpeakerMap::tryDecode(Json(written));
        if (!again || !(*again == *map) || again->toJsonString() != written) std::abort();
        if (SessionSpeakerMapTransport::encodeCloudValue(map->toFirestoreMap()).value_or(written) != written) std::abort();
        // The rules that never throw keep the map decodable.
        const auto labels = SessionSpeakerMap::tryExtractLabelNumbers(Json(text)).value_or(SpeakerLabelSet{1, 2, 3});
        for (const SessionSpeakerMap &next : {map->apply(SpeakerMapUpdate::invalidateLabels()),
                                               map->apply(SpeakerMapUpdate::cloudSnapshot(Json(text))),
                                               map->apply(SpeakerMapUpdate::inference(std::nullopt, Json::parse(R"([{"id":1,"name":"Ada"}])"), labels))}) {
            if (!SessionSpeakerMap::tryDecode(Json(next.toJsonString()))) std::abort();
        }
    }

    // The cloud form: the text itself and, when it is JSON, the decoded value.
    const auto encoded = SessionSpeakerMapTransport::encodeCloudValue(Json(text));
    if (encoded.has_value() != map.has_value() && !QString::fromStdString(text).trimmed().isEmpty()) std::abort();
    if (const auto parsed = parseSpeakerMapJson(text)) {
        (void)SessionSpeakerMapTransport::encodeCloudValue(*parsed);
        (void)SessionSpeakerMap::tryExtractLabelNumbers(*parsed);
        (void)speakerTranscriptBasis(QString(), *parsed);
    }
    return 0;
}
