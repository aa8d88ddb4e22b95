// A session's web conversation list, parsed as outside JSON through the bounded parser, read as
// exchanges: never fails, never gives more exchanges than elements, and the result is by time.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/chat_history_repository.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const auto json = JsonVariant::parseText(std::string(in.rest()));
    if (!json) return 0;
    const auto exchanges = ChatHistoryRepository::convertWebConversations(*json);
    if (!json->is_array() && !exchanges.empty()) std::abort();
    if (json->is_array() && exchanges.size() > json->size()) std::abort();
    for (std::size_t i = 1; i < exchanges.size(); ++i)
        if (exchanges[i - 1].timestamp.value_or(0) > exchanges[i].timestamp.value_or(0)) std::abort();
    return 0;
}
