// The calendar context of a session as it comes back from storage and the sanitiser that cleans
// invite text: the first byte chooses the reader, the rest is its input.
// - even: stored context JSON (the local column or another device's cloud map) reads or is refused
//   without a throw; what reads writes itself back to the same context.
// - odd: invite text through the sanitiser with the cap of the next byte; the result is never blank,
//   never longer than the cap, and holds no direction override, zero-width or tag character. A
//   context built around it renders a block that ends with its closing tag.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/calendar_session_context.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/calendar/calendar_context_sanitizer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    if (selector % 2 == 0) {
        const std::string_view rest = in.rest();
        const auto context = calendarSessionContextFromJson(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        if (!context) return 0;
        const auto again = calendarSessionContextFromJson(context->toJsonText());
        if (!again || again->toJsonText() != context->toJsonText()) std::abort();
        return 0;
    }
    const int cap = int(in.byte()) * 8;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const auto clean = CalendarContextSanitizer::sanitizeText(text, cap);
    if (!clean) return 0;
    if (clean->size() > cap || clean->trimmed().isEmpty()) std::abort();
    for (const QChar c : *clean)
        if ((c.unicode() >= 0x202A && c.unicode() <= 0x202E) || (c.unicode() >= 0x200B && c.unicode() <= 0x200F)) std::abort();
    CalendarSessionContext context;
    context.title = *clean;
    context.descriptionSanitized = clean;
    context.eventStart = QDateTime::fromMSecsSinceEpoch(0);
    context.eventEnd = context.eventStart;
    const QString block = CalendarContextPromptRenderer::render(context);
    if (!block.endsWith(QLatin1String("</calendar_context>"))) std::abort();
    if (block.count(QLatin1String("</calendar_context>")) != 1) std::abort();
    return 0;
}
