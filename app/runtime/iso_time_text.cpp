#include "runtime/iso_time_text.h"

#include <QDateTime>

namespace {

// The `n` decimal digits at `at`, or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t n) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<qint64> storedIsoMsecs(std::string_view text) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (year < 1 || month < 1 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    std::size_t at = 19;
    int msec = 0;
    if (at < text.size() && text[at] == '.') {
        if (text.size() < at + 4) return std::nullopt;
        msec = digitsAt(text, at + 1, 3);
        if (msec < 0) return std::nullopt;
        at += 4;
        if (at < text.size() && text[at] >= '0' && text[at] <= '9') return std::nullopt;  // more than three digits
    }
    const qint64 wall = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86'400'000 +
                        ((hour * 60 + minute) * 60 + second) * qint64(1000) + msec;
    if (at == text.size()) {
        // A local time; one the zone skips (its summer-time gap) is left to the parser, which
        // does not move it forward as a local date-time does.
        const QTime time(hour, minute, second, msec);
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid() || local.date() != date || local.time() != time) return std::nullopt;
        return local.toMSecsSinceEpoch();
    }
    if (text[at] == 'Z' && at + 1 == text.size()) return wall;
    if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() && text[at + 3] == ':') {
        const int offsetHours = digitsAt(text, at + 1, 2), offsetMinutes = digitsAt(text, at + 4, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetMinutes > 59 || offsetHours * 60 + offsetMinutes > 14 * 60) return std::nullopt;
        const qint64 offset = (offsetHours * 60 + offsetMinutes) * qint64(60'000);
        return text[at] == '+' ? wall - offset : wall + offset;
    }
    return std::nullopt;
}
