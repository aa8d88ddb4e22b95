// The host's meeting activity snapshots as the App's monitor reads them: JSON text through the
// bounded parse, turned into the channel's values, read as a "snapshot" call's arguments. A snapshot
// that reads holds at most the observation limit, each of a known application.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/meeting_prompts/meeting_activity_snapshot.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const auto json = JsonVariant::parseText(std::string(in.rest()));
    if (!json) return 0;
    const auto snapshot = MeetingActivitySnapshot::fromChannelArguments(JsonVariant::toVariant(*json));
    if (!snapshot) return 0;
    if (int(snapshot->observations.size()) > MeetingActivitySnapshot::kMaxObservations) std::abort();
    for (const MeetingActivityObservation &o : snapshot->observations)
        if (!detectedMeetingAppFromId(detectedMeetingAppId(o.app))) std::abort();
    return 0;
}
