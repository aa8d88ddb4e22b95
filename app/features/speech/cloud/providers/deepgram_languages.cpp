/*
 * Turns a language code into an English label by asking three tables in turn, and falls back to
 * the code itself in upper case when none of them knows it.
 */
#include "features/speech/cloud/providers/deepgram_response_parser.h"

#include "l10n/language_tables.h"

#include <QHash>

QString deepgramLanguageLabel(const QString &code) {
    static const QHash<QString, QString> labels{
        {"multi", "Multi (auto-detect)"}, {"be", "Belarusian"}, {"bn", "Bengali"},     {"bs", "Bosnian"},
        {"de-CH", "Swiss German"},         {"es-419", "Spanish (Latin America)"},       {"et", "Estonian"},
        {"fa", "Persian"},                 {"fr-CA", "French (Canada)"},                {"gu", "Gujarati"},
        {"hy", "Armenian"},                {"kn", "Kannada"},    {"lt", "Lithuanian"}, {"lv", "Latvian"},
        {"mk", "Macedonian"},              {"mr", "Marathi"},    {"ne", "Nepali"},     {"nl-BE", "Flemish"},
        {"pa", "Punjabi"},                 {"sk", "Slovak"},     {"ta", "Tamil"},      {"te", "Telugu"},
        {"ur", "Urdu"}};
    // This table goes first, so its wording wins over the shared tables. The match is exact and
    // case-sensitive: "de-CH" gives "Swiss German", while "de-ch" moves on to the next lookup.
    if (const auto it = labels.find(code); it != labels.end()) return it.value();
    if (const auto *entry = language_tables::findSessionLanguage(code)) return entry->english;
    if (const auto *entry = language_tables::findAppLanguage(code)) return entry->english;
    return code.toUpper();
}
