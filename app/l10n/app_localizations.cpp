/*
 * Turns a locale into a message table and reads texts out of that table. A locale is first brought
 * to canonical form, then lookupAppLocalizations picks a table name from it and tableFor searches
 * the generated tables. When a listed language has no generated table, fallbackFor builds one from
 * the English texts and keeps it for later calls. The result refers to its table by pointer, so
 * the tables handed out here must never be moved or freed. Keys are resolved to an index in
 * catalogue order, and that same index is used on whichever table is held.
 */
#include "l10n/app_localizations.h"

#include "l10n/catalogue_table.h"

#include <QHash>
#include <QRegularExpression>

#include <mutex>
#include <vector>

namespace {

// Deprecated language subtags and their preferred values.
const QHash<QString, QString> &languageAliases() {
    // Keys are lower case, so callers must lower the subtag first. The lookup is a single step: a
    // value that was itself a key would not be followed further.
    static const QHash<QString, QString> aliases = {
        {u"in"_qs, u"id"_qs},   {u"iw"_qs, u"he"_qs},   {u"ji"_qs, u"yi"_qs},   {u"jw"_qs, u"jv"_qs},
        {u"mo"_qs, u"ro"_qs},   {u"aam"_qs, u"aas"_qs}, {u"adp"_qs, u"dz"_qs},  {u"aue"_qs, u"ktz"_qs},
        {u"ayx"_qs, u"nun"_qs}, {u"bgm"_qs, u"bcg"_qs}, {u"bjd"_qs, u"drl"_qs}, {u"ccq"_qs, u"rki"_qs},
        {u"cjr"_qs, u"mom"_qs}, {u"cka"_qs, u"cmr"_qs}, {u"cmk"_qs, u"xch"_qs}, {u"coy"_qs, u"pij"_qs},
        {u"cqu"_qs, u"quh"_qs}, {u"drh"_qs, u"khk"_qs}, {u"drw"_qs, u"prs"_qs}, {u"gav"_qs, u"dev"_qs},
        {u"gfx"_qs, u"vaj"_qs}, {u"ggn"_qs, u"gvr"_qs}, {u"gti"_qs, u"nyc"_qs}, {u"guv"_qs, u"duz"_qs},
        {u"hrr"_qs, u"jal"_qs}, {u"ibi"_qs, u"opa"_qs}, {u"ilw"_qs, u"gal"_qs}, {u"jeg"_qs, u"oyb"_qs},
        {u"kgc"_qs, u"tdf"_qs}, {u"kgh"_qs, u"kml"_qs}, {u"koj"_qs, u"kwv"_qs}, {u"krm"_qs, u"bmf"_qs},
        {u"ktr"_qs, u"dtp"_qs}, {u"kvs"_qs, u"gdj"_qs}, {u"kwq"_qs, u"yam"_qs}, {u"kxe"_qs, u"tvd"_qs},
        {u"kzj"_qs, u"dtp"_qs}, {u"kzt"_qs, u"dtp"_qs}, {u"lii"_qs, u"raq"_qs}, {u"lmm"_qs, u"rmx"_qs},
        {u"meg"_qs, u"cir"_qs}, {u"mst"_qs, u"mry"_qs}, {u"mwj"_qs, u"vaj"_qs}, {u"myt"_qs, u"mry"_qs},
        {u"nad"_qs, u"xny"_qs}, {u"ncp"_qs, u"kdz"_qs}, {u"nnx"_qs, u"ngv"_qs}, {u"nts"_qs, u"pij"_qs},
        {u"oun"_qs, u"vaj"_qs}, {u"pcr"_qs, u"adx"_qs}, {u"pmc"_qs, u"huw"_qs}, {u"pmu"_qs, u"phr"_qs},
        {u"ppa"_qs, u"bfy"_qs}, {u"ppr"_qs, u"lcq"_qs}, {u"pry"_qs, u"prt"_qs}, {u"puz"_qs, u"pub"_qs},
        {u"sca"_qs, u"hle"_qs}, {u"skk"_qs, u"oyb"_qs}, {u"tdu"_qs, u"dtp"_qs}, {u"thc"_qs, u"tpo"_qs},
        {u"thx"_qs, u"oyb"_qs}, {u"tie"_qs, u"ras"_qs}, {u"tkk"_qs, u"twm"_qs}, {u"tlw"_qs, u"weo"_qs},
        {u"tmp"_qs, u"tyj"_qs}, {u"tne"_qs, u"kak"_qs}, {u"tnf"_qs, u"prs"_qs}, {u"tsf"_qs, u"taj"_qs},
        {u"uok"_qs, u"ema"_qs}, {u"xba"_qs, u"cax"_qs}, {u"xia"_qs, u"acn"_qs}, {u"xkh"_qs, u"waw"_qs},
        {u"xsj"_qs, u"suj"_qs}, {u"ybd"_qs, u"rki"_qs}, {u"yma"_qs, u"lrr"_qs}, {u"ymt"_qs, u"mtm"_qs},
        {u"yos"_qs, u"zom"_qs}, {u"yuu"_qs, u"yug"_qs},
    };
    return aliases;
}

const QHash<QString, QString> &regionAliases() {
    // Keys are upper case, matching the region after canonicalLocale has raised it.
    static const QHash<QString, QString> aliases = {
        {u"BU"_qs, u"MM"_qs}, {u"DD"_qs, u"DE"_qs}, {u"FX"_qs, u"FR"_qs},
        {u"TP"_qs, u"TL"_qs}, {u"YD"_qs, u"YE"_qs}, {u"ZR"_qs, u"CD"_qs},
    };
    return aliases;
}

// The comparison is exact and case-sensitive, so the name must be in the "en_GB" form. A null
// result tells lookupAppLocalizations to take the fallback table.
const CatalogueTable *tableFor(QStringView name) {
    for (std::size_t i = 0; i < kCatalogueLocaleCount; ++i)
        if (*kCatalogueLocales[i]->localeName == name) return kCatalogueLocales[i];
    return nullptr;
}

// A table for a language that has no texts of its own yet: English texts, its own locale name (so
// plural categories follow the language).
struct FallbackTable {
    // table.localeName points at this member, so a FallbackTable must keep its address once it is
    // filled.
    QString name;
    CatalogueTable table;
};

const CatalogueTable *fallbackFor(const QString &name) {
    // The map holds pointers to heap objects, so growing it moves the pointers and not the tables
    // they lead to. Neither the map nor its entries are deleted, which keeps tables already handed
    // out valid until the process ends.
    static auto *tables = [] {
        auto *map = new QHash<QString, FallbackTable *>;
        return map;
    }();
    // Covers both the search and the insert, so two threads asking for the same new name get one
    // table.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = tables->find(name);
    if (it == tables->end()) {
        auto *t = new FallbackTable{name, {}};
        // The text arrays are shared with the English table rather than copied; the name is the
        // part that differs.
        t->table = {&t->name, kCatalogueEn.plain, kCatalogueEn.messages};
        it = tables->insert(name, t);
    }
    return &it.value()->table;
}

}  // namespace

const QStringList &catalogueLanguages() {
    static const QStringList languages = {
        u"af"_qs, u"ar"_qs, u"bg"_qs, u"bn"_qs, u"ca"_qs, u"cs"_qs, u"da"_qs, u"de"_qs, u"el"_qs, u"en"_qs,
        u"es"_qs, u"et"_qs, u"fa"_qs, u"fi"_qs, u"fr"_qs, u"he"_qs, u"hi"_qs, u"hr"_qs, u"hu"_qs, u"id"_qs,
        u"it"_qs, u"ja"_qs, u"ko"_qs, u"lt"_qs, u"mk"_qs, u"ml"_qs, u"ms"_qs, u"my"_qs, u"nl"_qs, u"no"_qs,
        u"pl"_qs, u"pt"_qs, u"ro"_qs, u"ru"_qs, u"si"_qs, u"sk"_qs, u"sl"_qs, u"sr"_qs, u"sv"_qs, u"ta"_qs,
        u"th"_qs, u"tl"_qs, u"tr"_qs, u"uk"_qs, u"vi"_qs, u"zh"_qs,
    };
    return languages;
}

LocaleId canonicalLocale(const LocaleId &locale) {
    // Case is fixed before the alias lookups because their keys are case-sensitive: {"IW", "il"}
    // becomes "iw" and "IL", then "he" and "IL".
    LocaleId out{locale.language.toLower(), locale.region.toUpper()};
    if (auto it = languageAliases().find(out.language); it != languageAliases().end()) out.language = *it;
    if (auto it = regionAliases().find(out.region); it != regionAliases().end()) out.region = *it;
    return out;
}

LocaleId canonicalLocale(QStringView name) {
    // Everything from the first "." or "@" is dropped, so "en_GB.UTF-8" is read as "en_GB". With
    // neither sign the whole name is kept.
    qsizetype cut = name.size();
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == u'.' || name[i] == u'@') {
            cut = i;
            break;
        }
    }
    name = name.left(cut);
    LocaleId id;
    static const QRegularExpression sep(QStringLiteral("[-_]"));
    static const QRegularExpression regionRx(QStringLiteral("^([a-zA-Z]{2}|[0-9]{3})$"));
    const QStringList parts = name.toString().split(sep);
    if (!parts.isEmpty()) id.language = parts.first();
    // Starts at 1 because part 0 is the language, which would otherwise match as a two-letter
    // region. In "zh-Hant-TW" the part "Hant" has four letters and fails, then "TW" matches and
    // ends the search.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (regionRx.match(parts[i]).hasMatch()) {
            id.region = parts[i];
            break;
        }
    }
    return canonicalLocale(id);
}

bool isSupportedLocale(const LocaleId &locale) {
    // The list holds preferred codes, so a deprecated one such as "iw" is found only because it is
    // made canonical first.
    return catalogueLanguages().contains(canonicalLocale(locale).language);
}

AppLocalizations lookupAppLocalizations(const LocaleId &raw) {
    // The raw locale is kept beside the canonical one so that the error text names what the caller
    // passed.
    const LocaleId l = canonicalLocale(raw);
    QString name;
    // Regions with their own table are tested before the bare language. "pt_BR" stays "pt_BR",
    // while "pt_AO" falls through to "pt"; an empty language matches no branch and throws.
    if (l.language == u"en" && l.region == u"GB") name = u"en_GB"_qs;
    else if (l.language == u"pt" && (l.region == u"BR" || l.region == u"PT")) name = l.name();
    else if (l.language == u"zh" && (l.region == u"HK" || l.region == u"TW")) name = l.name();
    else if (catalogueLanguages().contains(l.language)) name = l.language;
    else
        throw UnsupportedLocaleError(
            u"AppLocalizations.delegate failed to load unsupported locale \"%1\". This is likely an issue with "
            "the localizations generation tool. Please file an issue on GitHub with a reproducible sample app "
            "and the gen-l10n configuration that was used."_qs.arg(raw.name()));
    // By now the language is known to be listed, so a missing table means that its texts are not
    // there yet, and the English ones are used.
    if (const CatalogueTable *t = tableFor(name)) return AppLocalizations(t);
    return AppLocalizations(fallbackFor(name));
}

const QString *AppLocalizations::plainText(QStringView key) const {
    const int i = catalogueFindPlain(key);
    // An unknown key gives null rather than an empty text, so callers can tell the two apart.
    return i < 0 ? nullptr : table_->plain[i];
}

std::optional<QString> AppLocalizations::message(QStringView key, const QVariantList &args) const {
    const int i = catalogueFindMessage(key);
    if (i < 0) return std::nullopt;
    std::size_t count = 0;
    const MessageParam *params = catalogueParams(std::size_t(i), &count);
    // Sized in full before the loop because each text argument keeps a pointer to its element
    // here; growing the vector later would leave those pointers dangling.
    std::vector<QString> texts(count);
    std::vector<MessageArg> margs;
    margs.reserve(count);
    for (std::size_t a = 0; a < count; ++a) {
        // A missing argument becomes an empty QVariant, which reads as 0 for a count and as an
        // empty text otherwise. Arguments beyond the parameter count are ignored.
        const QVariant v = a < std::size_t(args.size()) ? args[qsizetype(a)] : QVariant();
        if (params[a].kind == MessageParam::Int) {
            margs.emplace_back(qint64(v.toLongLong()));
        } else {
            texts[a] = v.toString();
            margs.emplace_back(texts[a]);
        }
    }
    return formatCatalogueMessage(QStringView(table_->messages[i]), *table_->localeName, params, margs.data(), count);
}
