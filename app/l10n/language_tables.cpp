/*
 * Holds the language lists of the App and does the work that depends on a chosen language:
 * finding, sorting and filtering entries, detecting a default, greeting, and writing or reading
 * dates and times through ICU. Date functions turn a language code into an ICU locale, ask a
 * shared cache for the pattern that fits a skeleton, and then format or parse with that pattern.
 * When ICU has no pattern, they fall back to ISO text or a fixed pattern instead of failing. The
 * lists are built once and handed out by reference, and the find functions return pointers into
 * them.
 */
#include "l10n/language_tables.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace language_tables {
namespace {

// Both libraries store UTF-16, so the units are copied as they are. The length is passed because
// the ICU buffer need not end in a zero.
QString fromIcu(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

}  // namespace

QString labelledName(const LanguageEntry &entry) {
    // An entry whose two names agree is shown once: "Afrikaans", but "Deutsch (German)".
    if (entry.native == entry.english) return entry.native;
    return entry.native + QStringLiteral(" (") + entry.english + u')';
}

const std::vector<LanguageEntry> &appLanguages() {
    // Each row gives the code, the English name and the language's own name. Codes use a hyphen
    // and must be unique, since the search stops at the first match. Portuguese appears only with
    // a region, so the bare code "pt" is not found here.
    static const std::vector<LanguageEntry> table = {
        {"en", "English (US)", "English (US)"},
        {"en-GB", "British English", "English (UK)"},
        {"af", "Afrikaans", "Afrikaans"},
        {"ar", "Arabic", "العربية"},
        {"bn", "Bengali", "বাংলা"},
        {"bg", "Bulgarian", "Български"},
        {"ca", "Catalan", "Català"},
        {"hr", "Croatian", "Hrvatski"},
        {"cs", "Czech", "Čeština"},
        {"da", "Danish", "Dansk"},
        {"nl", "Dutch", "Nederlands"},
        {"et", "Estonian", "Eesti"},
        {"fi", "Finnish", "Suomi"},
        {"fa", "Farsi", "فارسی"},
        {"fr", "French", "Français"},
        {"de", "German", "Deutsch"},
        {"el", "Greek", "Ελληνικά"},
        {"he", "Hebrew", "עברית"},
        {"hi", "Hindi", "हिन्दी"},
        {"hu", "Hungarian", "Magyar"},
        {"id", "Indonesian", "Bahasa Indonesia"},
        {"it", "Italian", "Italiano"},
        {"ja", "Japanese", "日本語"},
        {"ko", "Korean", "한국어"},
        {"lt", "Lithuanian", "Lietuvių"},
        {"ms", "Malay", "Bahasa Melayu"},
        {"mk", "Macedonian", "Македонски"},
        {"ml", "Malayalam", "മലയാളം"},
        {"my", "Burmese", "မြန်မာဘာသာ"},
        {"no", "Norwegian", "Norsk"},
        {"pl", "Polish", "Polski"},
        {"pt-BR", "Portuguese (Brazilian)", "Português (Brasil)"},
        {"pt-PT", "Portuguese (European)", "Português (Portugal)"},
        {"ro", "Romanian", "Română"},
        {"ru", "Russian", "Русский"},
        {"sr", "Serbian", "Српски"},
        {"sk", "Slovak", "Slovenčina"},
        {"sl", "Slovenian", "Slovenščina"},
        {"si", "Sinhala", "සිංහල"},
        {"es", "Spanish", "Español"},
        {"sv", "Swedish", "Svenska"},
        {"tl", "Tagalog/Filipino", "Tagalog/Filipino"},
        {"ta", "Tamil", "தமிழ்"},
        {"th", "Thai", "ภาษาไทย"},
        {"tr", "Turkish", "Türkçe"},
        {"uk", "Ukrainian", "Українська"},
        {"vi", "Vietnamese", "Tiếng Việt"},
        {"zh", "Chinese (Simplified)", "中文（简体）"},
        {"zh-TW", "Chinese (Traditional)", "中文（繁體）"},
        {"zh-HK", "Chinese (Cantonese)", "廣東話"},
    };
    return table;
}

const std::vector<LanguageEntry> &sessionLanguages() {
    // Built from the App's entries so that shared names are written in one place. The codes with
    // their own branch are named without the App's regional wording, and "pt" has no App entry to
    // copy.
    static const std::vector<LanguageEntry> table = [] {
        const char *codes[] = {"en", "af", "ar", "ca", "hr", "cs", "da", "nl", "fi", "fr", "de", "el", "he",
                               "hi", "hu", "id", "it", "ja", "ko", "ms", "no", "pl", "pt", "ro", "ru", "sr",
                               "sk", "sl", "es", "sv", "tl", "th", "tr", "uk", "vi", "zh", "zh-HK"};
        std::vector<LanguageEntry> out;
        for (const char *c : codes) {
            const QString code = QString::fromLatin1(c);
            // The last branch dereferences the App entry directly, so a code added to the list
            // above needs either a row in appLanguages() or a branch of its own.
            if (code == u"en") out.push_back({code, "English", "English"});
            else if (code == u"pt") out.push_back({code, "Portuguese", "Português"});
            else if (code == u"zh") out.push_back({code, "Chinese (Mandarin)", "中文"});
            else out.push_back(*findAppLanguage(code));
        }
        return out;
    }();
    return table;
}

const LanguageEntry *findAppLanguage(const QString &code) {
    // The match is exact, case included: "en-GB" is found and "en_GB" is not. The pointer leads
    // into the static table and stays valid as long as that table does.
    for (const auto &e : appLanguages())
        if (e.code == code) return &e;
    return nullptr;
}

const LanguageEntry *findSessionLanguage(const QString &code) {
    // This list differs from the App's in its codes: "pt" is found here and "pt-BR" is not.
    for (const auto &e : sessionLanguages())
        if (e.code == code) return &e;
    return nullptr;
}

const QHash<QString, QStringList> &appLanguageAliases() {
    // Extra search words per code, used by filterLanguages. "uk" is also the code of Ukrainian, so
    // that query finds both languages.
    static const QHash<QString, QStringList> aliases = {
        {"en-GB", {"uk", "gb", "british", "britain", "united kingdom", "england"}},
        {"en", {"us", "usa", "american", "united states", "america"}},
    };
    return aliases;
}

const QHash<QString, QStringList> &sessionLanguageAliases() {
    // This list has a single English entry, so it carries the British and the American words
    // together.
    static const QHash<QString, QStringList> aliases = {
        {"en", {"uk", "gb", "british", "britain", "united kingdom", "england", "us", "usa", "american",
                "united states", "america"}},
    };
    return aliases;
}

QString englishName(const QString &code) {
    // Looks in the App's list alone, so a code found only among the session languages, such as
    // "pt", gives "Unknown".
    const LanguageEntry *e = findAppLanguage(code);
    return e ? e->english : QStringLiteral("Unknown");
}

QString dateFormattingLocale(const QString &code) {
    // Codes for which the locale is given outright. For "my", doubling the code as below would
    // name Malaysia (MY) instead of Myanmar (MM), and "zh" would give a region that is no country.
    static const QHash<QString, QString> fixed = {
        {"zh", "zh_CN"}, {"zh-TW", "zh_TW"}, {"zh-HK", "zh_HK"}, {"pt-BR", "pt_BR"},
        {"pt-PT", "pt_PT"}, {"mk", "mk_MK"}, {"my", "my_MM"}, {"sk", "sk_SK"},
    };
    if (auto it = fixed.find(code); it != fixed.end()) return *it;
    // "xx-YY" becomes "xx_YY", and a bare code is doubled, so "de" gives "de_DE". The doubled
    // region may not exist, as in "en_EN"; dateIcuLocale deals with that case.
    if (code.contains(u'-')) return QString(code).replace(u'-', u'_');
    return code + u'_' + code.toUpper();
}

namespace {

// The ICU locale of dates for `code`; a region that does not exist for the language falls back to
// the language.
icu::Locale dateIcuLocale(const QString &code) {
    const QString localeName = dateFormattingLocale(code);
    icu::Locale locale(localeName.toLatin1().constData());
    // A region that is no country ("en_EN") would take the world's 24-hour clock and default
    // patterns instead of the language's own.
    const bool unknownRegion = QString::fromLatin1(locale.getCountry()).size() == 2 &&
                               QString::fromLatin1(locale.getISO3Country()).isEmpty();
    // Keeps only the part before the underscore, so "en_EN" ends up as plain "en".
    if (locale.isBogus() || QString::fromLatin1(locale.getName()).isEmpty() || unknownRegion)
        locale = icu::Locale(localeName.section(u'_', 0, 0).toLatin1().constData());
    return locale;
}

// The ICU pattern that best fits `skeleton` in the date locale of `code`, empty when ICU has none.
// Making a pattern generator costs far more than formatting a date, so each pattern is found once
// per language and skeleton and kept.
icu::UnicodeString cachedBestPattern(const char *skeleton, const QString &code) {
    // One lock guards both maps and the generators' work. The pattern is returned by value, so
    // callers use their copy after the lock is released.
    static std::mutex mutex;
    static std::map<std::pair<QString, std::string>, icu::UnicodeString> patterns;
    // One generator per language serves all its skeletons (used under the lock only).
    static std::map<QString, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    const std::lock_guard lock(mutex);
    auto key = std::make_pair(code, std::string(skeleton));
    if (auto it = patterns.find(key); it != patterns.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    // A reference to the map's slot, which is null on first use. If creation fails the slot stays
    // null, so the next new skeleton for this language tries again.
    std::unique_ptr<icu::DateTimePatternGenerator> &gen = generators[code];
    if (!gen) {
        gen.reset(icu::DateTimePatternGenerator::createInstance(dateIcuLocale(code), status));
        if (U_FAILURE(status)) gen.reset();
    }
    icu::UnicodeString pattern;
    // Without a generator the status is forced to a failure, so both ways of failing meet in the
    // check below.
    if (gen) pattern = gen->getBestPattern(icu::UnicodeString(skeleton), status);
    else status = U_INTERNAL_PROGRAM_ERROR;
    // A failure is stored as an empty pattern. It is therefore remembered too, and later calls
    // with the same code and skeleton return empty without asking ICU again.
    if (U_FAILURE(status)) pattern.remove();
    return patterns.emplace(std::move(key), pattern).first->second;
}

// The date in the ICU pattern that best fits `skeleton` for the date locale of `code`; ISO text when
// the locale has no pattern for it.
QString formatSkeleton(const QDateTime &date, const char *skeleton, const QString &code) {
    const icu::UnicodeString pattern = cachedBestPattern(skeleton, code);
    if (pattern.isEmpty()) return date.toString(Qt::ISODate);
    UErrorCode status = U_ZERO_ERROR;
    // No zone is set on this format, so ICU's default time zone decides which day and hour are
    // shown, unlike in LocalDateFormatter and formatPattern.
    icu::SimpleDateFormat fmt(pattern, dateIcuLocale(code), status);
    icu::UnicodeString out;
    fmt.format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    return U_FAILURE(status) ? date.toString(Qt::ISODate) : fromIcu(out);
}

}  // namespace

// The skeleton names the wanted fields, while their order and punctuation come from the locale;
// English gives the form "Jan 5, 2024".
QString formatMediumDate(const QDateTime &date, const QString &code) { return formatSkeleton(date, "yMMMd", code); }

QString formatSessionDateWithWeekday(const QDateTime &date, bool includeTime, const QString &code) {
    // Checked up front because the ISO text already holds the time; without this return, the
    // bullet and a second time would be added to it.
    if (cachedBestPattern("yMMMMEEEEd", code).isEmpty()) return date.toString(Qt::ISODate);
    QString text = formatSkeleton(date, "yMMMMEEEEd", code);
    // "j" in the skeleton stands for the hour in the locale's preferred cycle, so the same request
    // gives a 12-hour or a 24-hour time.
    if (includeTime) text += QStringLiteral(" • ") + formatSkeleton(date, "jm", code);
    return text;
}

LocalDateFormatter::LocalDateFormatter(const QString &code, const char *skeleton) {
    const icu::UnicodeString pattern = cachedBestPattern(skeleton, code);
    // On either failure format_ stays null, and format() then answers with ISO text. Pattern and
    // format are prepared here once, so that formatting many dates repeats neither step.
    if (pattern.isEmpty()) return;
    UErrorCode status = U_ZERO_ERROR;
    auto fmt = std::make_shared<icu::SimpleDateFormat>(pattern, dateIcuLocale(code), status);
    if (U_SUCCESS(status)) format_ = std::move(fmt);
}

LocalDateFormatter::~LocalDateFormatter() = default;

QString LocalDateFormatter::format(const QDateTime &date) const {
    if (!format_) return date.toString(Qt::ISODate);
    const QDateTime local = date.toLocalTime();
    // The offset is the one in force on this date, so a summer and a winter date in the same place
    // can differ.
    const int offset = local.offsetFromUtc();
    // Formatted in the local zone, as the value is shown to the user; the zone is set again only
    // when the offset differs from the last date's.
    if (offset != offsetSeconds_ || !zoneSet_) {
        // The format takes ownership of the new zone and deletes the one it held. ICU wants
        // milliseconds: an offset of 7200 seconds is passed as 7200000.
        format_->adoptTimeZone(new icu::SimpleTimeZone(offset * 1000, icu::UnicodeString(u"local")));
        offsetSeconds_ = offset;
        // Makes the first date set the zone even when its offset equals the starting value of
        // offsetSeconds_.
        zoneSet_ = true;
    }
    icu::UnicodeString out;
    format_->format(static_cast<UDate>(local.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

QString greeting(const QString &code, const std::optional<QString> &name) {
    struct Row {
        QStringList codes;
        QString plain;
        QString named;
    };
    // Each named text must contain the marker "{name}", because the replacement below does not
    // check that it was found. Codes are matched exactly, so regional variants have to be listed.
    static const std::vector<Row> rows = {
        {{"fr"}, "Bonjour !", "Bonjour {name} !"},
        {{"es"}, "¡Hola!", "¡Hola {name}!"},
        {{"de", "nl", "af"}, "Hallo!", "Hallo {name}!"},
        {{"it"}, "Ciao!", "Ciao {name}!"},
        {{"ja"}, "こんにちは！", "{name}さん、こんにちは！"},
        {{"ko"}, "안녕하세요!", "{name}님, 안녕하세요!"},
        {{"zh", "zh-TW", "zh-HK"}, "你好！", "{name}，你好！"},
        {{"sv", "da"}, "Hej!", "Hej {name}!"},
        {{"vi"}, "Chào bạn!", "Chào {name}!"},
        {{"pt-BR", "pt-PT"}, "Olá!", "Olá {name}!"},
        {{"tr"}, "Merhaba!", "Merhaba {name}!"},
        {{"pl"}, "Cześć!", "Cześć {name}!"},
        {{"ms"}, "Hai!", "Hai {name}!"},
        {{"ru"}, "Привет!", "Привет {name}!"},
        {{"id"}, "Halo!", "Halo {name}!"},
        {{"el"}, "Γεια σου!", "Γεια σου {name}!"},
        {{"hu"}, "Szia!", "Szia {name}!"},
        {{"no", "fi"}, "Hei!", "Hei {name}!"},
        {{"ro"}, "Bună!", "Bună {name}!"},
        {{"bg"}, "Здравей!", "Здравей {name}!"},
        {{"th"}, "สวัสดี!", "สวัสดี {name}!"},
        {{"lt"}, "Labas!", "Labas {name}!"},
        {{"tl"}, "Magandang araw po!", "Magandang araw {name}!"},
        {{"uk"}, "Привіт!", "Привіт, {name}!"},
        {{"hi"}, "नमस्ते!", "नमस्ते {name}!"},
        {{"hr"}, "Bok!", "Bok {name}!"},
        {{"sl"}, "Zdravo!", "Zdravo {name}!"},
        {{"he"}, "!שלום", "!{name} שלום"},
        {{"bn"}, "হ্যালো!", "হ্যালো {name}!"},
        {{"fa"}, "سلام!", "سلام {name}!"},
        {{"ca"}, "Hola!", "Hola {name}!"},
        {{"ta"}, "வணக்கம்!", "வணக்கம் {name}!"},
        {{"et"}, "Tere!", "Tere {name}!"},
        {{"ml"}, "നമസ്കാരം!", "നമസ്കാരം {name}!"},
        {{"sr", "mk"}, "Здраво!", "Здраво {name}!"},
        {{"cs", "sk"}, "Ahoj!", "Ahoj {name}!"},
        {{"ar"}, "!مرحباً", "!{name} مرحباً"},
        {{"my"}, "မင်္ဂလာပါ!", "မင်္ဂလာပါ {name}!"},
        {{"si"}, "හෙලෝ!", "හෙලෝ {name}!"},
    };
    // Used for a code without a row, which includes both English codes.
    QString plain = QStringLiteral("Hi!");
    QString named = QStringLiteral("Hi {name}!");
    for (const Row &r : rows) {
        if (r.codes.contains(code)) {
            plain = r.plain;
            named = r.named;
            break;
        }
    }
    // Only an absent name gives the plain text; an empty one still goes through the named form and
    // leaves "Hi !".
    if (!name) return plain;
    // Replace the marker once, so a name holding "{name}" is kept as given.
    const qsizetype at = named.indexOf(u"{name}");
    // 6 is the length of "{name}". In "Hi {name}!" the marker is at 3, so the parts are "Hi ", the
    // name, and "!" from position 9.
    return named.left(at) + *name + named.mid(at + 6);
}

std::optional<QString> regionFromLocaleName(const QString &localeName) {
    QString s = localeName;
    // Drops an encoding or modifier such as ".UTF-8", which would otherwise cling to the region
    // and stop it from matching.
    const qsizetype cut = s.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0) s = s.left(cut);
    static const QRegularExpression sep(QStringLiteral("[_-]"));
    static const QRegularExpression region(QStringLiteral("^([a-zA-Z]{2}|[0-9]{3})$"));
    const QStringList parts = s.split(sep);
    // Skips part 0, since a two-letter language would pass as a region. The part is returned as
    // written, neither raised to upper case nor replaced by a preferred code, so "en_gb" gives
    // "gb" and "en" gives none.
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (region.match(parts[i]).hasMatch()) return parts[i];
    return std::nullopt;
}

QString detectPreferredLanguage(const QString &deviceLocaleName, const std::optional<QString> &deviceRegion) {
    const LocaleId id = canonicalLocale(deviceLocaleName);
    // A full match comes first and ignores deviceRegion: "pt_BR" gives "pt-BR" and "en_GB" gives
    // "en-GB".
    if (!id.region.isEmpty() && findAppLanguage(id.language + u'-' + id.region))
        return id.language + u'-' + id.region;
    // The bare language needs a row of its own. "de_AT" goes on as "de", while "pt_AO" gives "en"
    // because "pt" alone is not in the list.
    if (!findAppLanguage(id.language)) return QStringLiteral("en");
    if (id.language == u"en" && findAppLanguage(QStringLiteral("en-GB"))) {
        // A non-empty device region wins over the one in the locale name, so "en_US" on a device
        // set to "IE" is offered British English.
        const std::optional<QString> region =
            deviceRegion && !deviceRegion->isEmpty() ? deviceRegion : regionFromLocaleName(deviceLocaleName);
        static const QStringList british = {"GB", "IE", "AU", "NZ"};
        // Raised to upper case because neither source of the region guarantees its case.
        if (region && british.contains(region->toUpper())) return QStringLiteral("en-GB");
    }
    return id.language;
}

QString detectPreferredMeetingLanguage(const QString &code) {
    // Tries the code as given, then its base, then English: "zh-HK" is kept, "zh-TW" becomes "zh",
    // "pt-BR" becomes "pt", and "bn" ends as "en".
    if (findSessionLanguage(code)) return code;
    const QString base = code.section(u'-', 0, 0);
    if (findSessionLanguage(base)) return base;
    return QStringLiteral("en");
}

std::vector<LanguageEntry> sortedLanguages(const std::vector<LanguageEntry> &table, const QString &first,
                                           const QString &second) {
    std::vector<LanguageEntry> out = table;
    // The first code ranks 0, the second 1 and all others 2. An empty second is left out, so
    // nothing takes rank 1.
    auto rank = [&](const LanguageEntry &e) { return e.code == first ? 0 : (!second.isEmpty() && e.code == second ? 1 : 2); };
    std::stable_sort(out.begin(), out.end(), [&](const LanguageEntry &a, const LanguageEntry &b) {
        const int ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        // Entries that share a top rank count as equal and skip the name comparison, so the stable
        // sort keeps them in table order.
        if (ra < 2) return false;
        // Compares UTF-16 values, not the rules of a language, so "Čeština" comes after "Türkçe"
        // and other scripts follow the Latin names.
        return QStringView(a.native).compare(QStringView(b.native), Qt::CaseSensitive) < 0;
    });
    return out;
}

namespace {
QString normalizeForSearch(const QString &text) {
    QString s = text.toLower();
    for (QChar &c : s) {
        // Marks are kept because scripts such as Devanagari write vowels as combining marks. Other
        // signs become blanks rather than vanish, so "pt-BR" turns into the two words "pt br".
        if (!(c.isLetter() || c.isMark() || c.isDigit() || c.isSpace())) c = u' ';
    }
    return s.simplified();
}
}  // namespace

std::vector<LanguageEntry> filterLanguages(const std::vector<LanguageEntry> &entries, const QString &query,
                                           const QHash<QString, QStringList> &aliases) {
    const QString q = normalizeForSearch(query);
    // A query of blanks or punctuation alone is empty after normalizing and returns the whole list
    // in its given order.
    if (q.isEmpty()) return entries;
    const QStringList words = q.split(u' ');
    std::vector<LanguageEntry> out;
    for (const auto &e : entries) {
        // Code, both names and aliases are joined into one text, normalized like the query so that
        // case and punctuation cannot prevent a match.
        const QString text = normalizeForSearch(
            QStringList{e.code, e.native, e.english, aliases.value(e.code).join(u' ')}.join(u' '));
        // Every word must occur somewhere, in any order and also inside a longer word: "eng brit"
        // finds British English.
        if (std::all_of(words.begin(), words.end(), [&](const QString &w) { return text.contains(w); }))
            out.push_back(e);
    }
    return out;
}

QString languageIconPath(const QString &code) {
    // Regional variants share the icon of their base language, so "zh-HK" leads to zh.svg. Whether
    // the file exists is not checked.
    QString base = code;
    if (code == u"en-GB") base = QStringLiteral("en");
    else if (code == u"pt-BR" || code == u"pt-PT") base = QStringLiteral("pt");
    else if (code == u"zh-TW" || code == u"zh-HK") base = QStringLiteral("zh");
    else if (code.contains(u'-')) base = code.section(u'-', 0, 0);
    return QStringLiteral("assets/images/language-icons/") + base + QStringLiteral(".svg");
}

namespace {

icu::UnicodeString toIcu(const QString &s) {
    // The length is given in UTF-16 units, and the text is copied, so the result does not depend
    // on the QString's lifetime.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

QString bestPattern(const char *skeleton, const QString &code, const QString &fallback) {
    const icu::UnicodeString pattern = cachedBestPattern(skeleton, code);
    // The fallback must itself be a valid ICU pattern, because callers pass the result on for
    // formatting and parsing.
    return pattern.isEmpty() ? fallback : fromIcu(pattern);
}

QString formatPattern(const QDateTime &date, const QString &pattern, const QString &code) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(toIcu(pattern), dateIcuLocale(code), status);
    if (U_FAILURE(status)) return date.toString(Qt::ISODate);
    // Formatted in the local zone, as the value is shown to the user.
    const QDateTime local = date.toLocalTime();
    // The format takes ownership of the zone. The fixed offset is the date's own, so the shown
    // hour agrees with Qt's local time.
    fmt.adoptTimeZone(new icu::SimpleTimeZone(local.offsetFromUtc() * 1000, icu::UnicodeString(u"local")));
    icu::UnicodeString out;
    fmt.format(static_cast<UDate>(local.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

// Parses `text` with `pattern` into a calendar in GMT: every field in range and the whole text read
// (blanks around it aside); `lenientText` allows the spacing and case leniency of ICU's parser.
std::unique_ptr<icu::Calendar> parsePattern(const QString &text, const QString &pattern, const QString &code,
                                            bool lenientText) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(toIcu(pattern), dateIcuLocale(code), status);
    if (U_FAILURE(status)) return nullptr;
    // setLenient changes the calendar's leniency along with the text's, so the strict calendar
    // setting has to come after it.
    fmt.setLenient(lenientText);
    fmt.setCalendarLenient(false);
    // createInstance takes ownership of the zone, hence the clone of the shared GMT object. GMT
    // has no daylight saving gap, so an hour such as 02:30 exists on any day.
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), dateIcuLocale(code), status));
    if (U_FAILURE(status)) return nullptr;
    calendar->setLenient(false);
    // Clears the current date and time out of the fields, so those the pattern does not mention
    // hold defaults instead of today's values.
    calendar->clear();
    const icu::UnicodeString input = toIcu(trimmed);
    icu::ParsePosition position(0);
    fmt.parse(input, *calendar, position);
    // An error index of 0 or more means that the parse failed. Otherwise the end position must
    // reach the end of the input, so a valid date followed by "x" is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return nullptr;
    // A field out of range shows only when the calendar is read.
    calendar->get(UCAL_YEAR, status);
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

}  // namespace

QString hourMinutePattern(const QString &code) { return bestPattern("jm", code, QStringLiteral("HH:mm")); }

bool usesTwelveHourClock(const QString &code) {
    // Quoted literals aside, a marker "a" (or the flexible day periods "b" and "B") means 12 hours.
    const QString pattern = hourMinutePattern(code);
    // A doubled quote, which is how a pattern writes a literal quote, flips this twice and leaves
    // it unchanged.
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'') quoted = !quoted;
        else if (!quoted && (c == u'a' || c == u'b' || c == u'B')) return true;
    }
    return false;
}

QString formatHourMinute(const QDateTime &date, const QString &code) {
    return formatPattern(date, hourMinutePattern(code), code);
}

QString formatNumericDate(const QDateTime &date, const QString &code) {
    // parseNumericDate asks for the same skeleton with the same fallback; keep the two alike so
    // that a shown date can be typed back.
    return formatPattern(date, bestPattern("yMd", code, QStringLiteral("yyyy-MM-dd")), code);
}

std::optional<QDate> parseNumericDate(const QString &text, const QString &code) {
    // Text leniency is off here, while parseTimeWithPattern turns it on.
    const auto calendar = parsePattern(text, bestPattern("yMd", code, QStringLiteral("yyyy-MM-dd")), code, false);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int year = calendar->get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0 and QDate from 1, so January is read as 0 and becomes 1.
    const int month = calendar->get(UCAL_MONTH, status) + 1;
    const int day = calendar->get(UCAL_DATE, status);
    // One check covers the three reads, because ICU calls do nothing further once the status holds
    // a failure.
    if (U_FAILURE(status)) return std::nullopt;
    const QDate date(year, month, day);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

std::optional<QTime> parseTimeWithPattern(const QString &text, const QString &pattern, const QString &code) {
    const auto calendar = parsePattern(text, pattern, code, true);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The hour of the day already combines a 12-hour value with its day half: "9:05 PM" read with
    // "h:mm a" gives 21 and 5.
    const int hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    const int minute = calendar->get(UCAL_MINUTE, status);
    if (U_FAILURE(status) || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return QTime(hour, minute);
}

}  // namespace language_tables
