// What the user types into the session's date and time fields: the first byte picks the field
// (date or time) and the language, the rest is the text. Reading never fails on any text; an
// answer is always a real time of day, a day from 2010 up to "now", and a text past the field's
// bound is refused unread.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/session_details/date_time_field.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static const char *const kLanguages[] = {"en", "en-GB", "de", "fr", "ko", "zh", "ja", "ar", "hi", "ru", "fa", "he"};
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    const QString language = QString::fromLatin1(kLanguages[(selector >> 1) % std::size(kLanguages)]);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    const QDateTime now(QDate(2024, 3, 20), QTime(9, 0));
    const QDateTime value(QDate(2023, 1, 2), QTime(14, 30, 15, 250));
    if (selector & 1) {
        const std::optional<QTime> time = parseDateTimeFieldTime(text, language);
        if (time && (!time->isValid() || time->second() != 0)) std::abort();
        if (time && text.size() > kMaxDateTimeFieldText) std::abort();
        if (time) {
            const QDateTime next = withTimeOfDay(value, *time);
            if (next.date() != value.date() || next.time().msec() != 0) std::abort();
        }
    } else {
        const std::optional<QDateTime> day = parseDateTimeFieldDate(text, value, now, language);
        if (day && (day->date().year() < 2010 || day->date() > now.date() || day->time() != QTime(14, 30, 15)))
            std::abort();
        if (day && text.size() > kMaxDateTimeFieldText) std::abort();
    }
    return 0;
}
