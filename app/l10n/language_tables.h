#pragma once

// The app-language and session-language tables and the pure functions over them: names, date
// locales, greetings, detection of a preferred language, picker order and search, flag icons.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

struct LanguageEntry {
    QString code;
    QString english;
    QString native;
};

namespace language_tables {

// The 50 interface languages, in table order ("en", "en-GB", "af", …, "zh-HK").
const std::vector<LanguageEntry> &appLanguages();
// The 37 meeting languages of this platform, in table order.
const std::vector<LanguageEntry> &sessionLanguages();
const LanguageEntry *findAppLanguage(const QString &code);
const LanguageEntry *findSessionLanguage(const QString &code);

// Search aliases of the two language screens.
const QHash<QString, QStringList> &appLanguageAliases();
const QHash<QString, QStringList> &sessionLanguageAliases();

// The name a list of languages shows: the native name followed by the English one in brackets, or
// the native name alone where both are the same ("Deutsch (German)", "Afrikaans").
QString labelledName(const LanguageEntry &entry);

// English name of an app-language code, "Unknown" for any other code.
QString englishName(const QString &code);

// "zh" → "zh_CN", "en-GB" → "en_GB", "de" → "de_DE", "en" → "en_EN", …
QString dateFormattingLocale(const QString &code);
// The date with weekday, day, full month and year in the date locale of `code`; with `includeTime`
// followed by " • " and the hour and minute in the locale's clock style.
QString formatSessionDateWithWeekday(const QDateTime &date, bool includeTime, const QString &code);
// Local times of many dates in the ICU pattern that best fits one skeleton ("jm", "MMMEd",
// "yMMMMEEEEd") in the date locale of `code`: the pattern is found once per language and skeleton
// and the formatter made once, so that each date costs microseconds. ISO text when the locale has no
// pattern. One object is used from one thread at a time.
class LocalDateFormatter {
public:
    LocalDateFormatter(const QString &code, const char *skeleton);
    ~LocalDateFormatter();
    QString format(const QDateTime &date) const;

private:
    std::shared_ptr<icu::SimpleDateFormat> format_;
    mutable int offsetSeconds_ = 0;
    mutable bool zoneSet_ = false;
};

// The date as abbreviated month, day and year in the date locale of `code` ("Dec 16, 2026" in English).
QString formatMediumDate(const QDateTime &date, const QString &code);

// The greeting that opens a chat, with or without the user's name.
QString greeting(const QString &code, const std::optional<QString> &name = std::nullopt);

// Region of an operating-system locale name ("en_GB.UTF-8" → "GB", "es_419" → "419", "C" → none).
std::optional<QString> regionFromLocaleName(const QString &localeName);

// The app-language code to suggest for a device locale (`deviceLocaleName`, e.g. "pt_PT") and the
// region reported by the device region service (preferred over the locale's own region for the
// British English rule).
QString detectPreferredLanguage(const QString &deviceLocaleName, const std::optional<QString> &deviceRegion);
// The session-language code for an app-language code: the code, its language part, else "en".
QString detectPreferredMeetingLanguage(const QString &code);

// `table` sorted: `first`, then `second`, then the rest by native name (UTF-16 code units).
std::vector<LanguageEntry> sortedLanguages(const std::vector<LanguageEntry> &table, const QString &first,
                                           const QString &second = {});
// The entries whose code, names and aliases contain every word of the query.
std::vector<LanguageEntry> filterLanguages(const std::vector<LanguageEntry> &entries, const QString &query,
                                           const QHash<QString, QStringList> &aliases);

// The ICU pattern that best fits the hour-and-minute skeleton "jm" in the date locale of `code`
// ("h:mm a" in American English, "HH:mm" in German); "HH:mm" when the locale has none.
QString hourMinutePattern(const QString &code);
// Whether that pattern shows an am/pm marker: the locale keeps a 12-hour clock.
bool usesTwelveHourClock(const QString &code);
// The local time of `date` in that pattern.
QString formatHourMinute(const QDateTime &date, const QString &code);
// The local day of `date` as the locale's compact numeric date (skeleton "yMd": "3/5/2024").
QString formatNumericDate(const QDateTime &date, const QString &code);
// The day written in that compact numeric form; strict: every field in range, the whole text read
// (surrounding blanks aside). Nothing for any other text.
std::optional<QDate> parseNumericDate(const QString &text, const QString &code);
// Hour and minute of a text written in the ICU `pattern` of the locale of `code`, parsed leniently
// in its spacing and case but with every field in range and the whole text read. Nothing otherwise.
std::optional<QTime> parseTimeWithPattern(const QString &text, const QString &pattern, const QString &code);

// "assets/images/language-icons/<base code>.svg"
QString languageIconPath(const QString &code);

}  // namespace language_tables
