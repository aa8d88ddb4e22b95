// The host speech engines' answer to "whisperOfflineDiarize" (a map of "speakers" intervals) as
// the runner reads it: any JSON text, parsed through the bounded helper and handed over as the
// channel's values. A reply is read into intervals with whole 32-bit speakers or refused; nothing
// else escapes.
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "runtime/json_variant.h"
#include "support/quiet_qt.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<nlohmann::ordered_json> json = JsonVariant::parseText<nlohmann::ordered_json>(text);
    if (!json) return 0;
    try {
        const DiarSegmentList intervals = readOfflineDiarizationReply(JsonVariant::toVariant(*json));
        for (const DiarSegment &s : intervals)
            if (s.speaker < std::numeric_limits<qint32>::min() || s.speaker > std::numeric_limits<qint32>::max()) __builtin_trap();
    } catch (const OfflineDiarizationReplyError &) {
    }
    return 0;
}
