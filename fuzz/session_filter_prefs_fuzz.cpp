// The stored session filter (the preference "session_filter"): the input is the stored text.
// Reading either gives a filter whose stored form reads back to the same filter, or a format
// error; nothing else may escape.
#include "support/quiet_qt.h"

#include "core/models/session_filter.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    // The stored preference as the history controller reads it: through the bounded parse.
    const auto parsed = JsonVariant::parseText(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!parsed) return 0;
    const nlohmann::ordered_json &json = *parsed;
    try {
        const SessionFilter filter = SessionFilter::fromJson(json);
        const SessionFilter again = SessionFilter::fromJson(filter.toJson());
        if (!(again.toJson() == filter.toJson())) std::abort();
        SessionFilterFacts facts;
        if (const auto date = json.find("date"); date != json.end() && date->is_string())
            facts.date = QString::fromStdString(date->get<std::string>());
        (void)filter.matches(facts);
    } catch (const SessionFilterFormatError &) {
    }
    return 0;
}
