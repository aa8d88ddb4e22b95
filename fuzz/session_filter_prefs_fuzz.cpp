// The stored session filter (the preference "session_filter"): the input is the stored text.
// Reading either gives a filter whose stored form reads back to the same filter, or a format
// error; nothing else may escape.
#include "support/quiet_qt.h"

#include "core/models/session_filter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        const SessionFilter filter = SessionFilter::fromJson(json);
        const SessionFilter again = SessionFilter::fromJson(filter.toJson());
        if (!(again.toJson() == filter.toJson())) std::abort();
        (void)filter.matches(json);
    } catch (const SessionFilterFormatError &) {
    }
    return 0;
}
