// The meeting tools' summaries, notes and meeting times as they arrive: the first byte picks the
// reader. The clean-up never grows a text and always ends; a date is a valid UTC instant or none.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/import/meeting_import_parse_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    if (selector & 1) {
        const std::optional<QDateTime> at = parseMeetingImportDateUtc(text);
        if (at && (!at->isValid() || at->timeSpec() != Qt::UTC)) __builtin_trap();
    } else {
        const QString cleaned = sanitizeMeetingImportMarkdown(text);
        if (cleaned.size() > text.size()) __builtin_trap();
    }
    return 0;
}
