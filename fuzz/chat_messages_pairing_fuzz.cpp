// A list of cloud chat message maps, parsed as outside JSON through the bounded parser, read with
// ChatMessage::fromMap and paired into exchanges: never fails, never gives more exchanges than
// messages, and the exchanges are by time.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/chat/chat_history_repository.h"
#include "features/chat/chat_message.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const auto json = JsonVariant::parseText(std::string(in.rest()));
    if (!json || !json->is_array()) return 0;
    std::vector<ChatMessage> messages;
    for (const auto &element : *json) messages.push_back(ChatMessage::fromMap(element));
    const auto exchanges = ChatHistoryRepository::convertMessages(ChatHistoryRepository::sortedByOrder(messages));
    if (exchanges.size() > messages.size()) std::abort();
    for (std::size_t i = 1; i < exchanges.size(); ++i)
        if (exchanges[i - 1].timestamp.value_or(0) > exchanges[i].timestamp.value_or(0)) std::abort();
    return 0;
}
