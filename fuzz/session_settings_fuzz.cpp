// What the session details settings tab reads of a session map, on any JSON (through the bounded
// parse): the calendar context and the source link. Neither reader may throw, and:
// - a calendar context is a JSON object, none for anything else;
// - a source link is http or https with a host; its shown text is the link shortened.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/session_details/session_details_overlay_screen.h"
#include "runtime/json_variant.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const auto parsed = JsonVariant::parseText(std::string(in.rest()));
    if (!parsed) return 0;
    const auto context = session_details::calendarContextOf(*parsed);
    if (context && !context->is_object()) std::abort();
    const auto url = session_details::textAt(*parsed, "source_url");
    if (!url) return 0;
    const auto link = session_details::sourceLinkFor(*url);
    if (!link) return 0;
    const QString scheme = link->scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || link->host().isEmpty()) std::abort();
    // The shown text is the link less its leading scheme: never longer than the link.
    if (session_details::sourceLinkDisplayText(*link).size() > link->toString().size()) std::abort();
    return 0;
}
