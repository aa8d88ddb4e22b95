/*
 * Checks the path from a device's locale and region to a language the app offers, and from there
 * to the locale whose texts are shown. App and session languages are separate tables with their
 * own names, aliases and codes, and the speech engines each get a further mapping of those codes.
 * The later tests drive LocalizationManager: explicit changes first, then the choice at start-up
 * from account and device. Table codes use a hyphen ("en-GB"), locale names an underscore
 * ("en_GB").
 */
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "l10n/speech_language_codes.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

namespace lt = language_tables;
namespace sc = speech_language_codes;

namespace {

// Reduces entries to their codes, so that one comparison covers both which entries were returned
// and their order.
QStringList codes(const std::vector<LanguageEntry> &entries) {
    QStringList out;
    for (const auto &e : entries) out << e.code;
    return out;
}

// The same code can be named differently in each table: zh is "Chinese (Simplified)" for the app
// and "Chinese (Mandarin)" for sessions. An unlisted code gives "Unknown" from englishName but a
// null pointer from findSessionLanguage, which callers must check.
TEST(AppL10nLanguageTables, TablesHaveTheirSizesAndNames) {
    EXPECT_EQ(lt::appLanguages().size(), 50u);
    EXPECT_EQ(lt::sessionLanguages().size(), 37u);
    EXPECT_EQ(lt::englishName(u"en"_qs), u"English (US)"_qs);
    EXPECT_EQ(lt::englishName(u"en-GB"_qs), u"British English"_qs);
    EXPECT_EQ(lt::englishName(u"pt"_qs), u"Unknown"_qs);
    EXPECT_EQ(lt::englishName(u"zh"_qs), u"Chinese (Simplified)"_qs);
    EXPECT_EQ(lt::findSessionLanguage(u"zh"_qs)->english, u"Chinese (Mandarin)"_qs);
    EXPECT_EQ(lt::findSessionLanguage(u"zh-HK"_qs)->native, u"廣東話"_qs);
    EXPECT_EQ(lt::findSessionLanguage(u"en-GB"_qs), nullptr);
}

// A list of languages names each one once: the English name in brackets only where it differs.
TEST(AppL10nLanguageTables, LabelledNamesNeverRepeatTheSameName) {
    EXPECT_EQ(lt::labelledName(*lt::findAppLanguage(u"en"_qs)), u"English (US)"_qs);
    EXPECT_EQ(lt::labelledName(*lt::findAppLanguage(u"af"_qs)), u"Afrikaans"_qs);
    EXPECT_EQ(lt::labelledName(*lt::findAppLanguage(u"de"_qs)), u"Deutsch (German)"_qs);
    for (const auto *table : {&lt::appLanguages(), &lt::sessionLanguages()})
        for (const LanguageEntry &e : *table) {
            const QString name = lt::labelledName(e);
            // Tests for the doubled name and not for brackets in general, because a name may
            // contain brackets itself, as "English (US)" does.
            EXPECT_NE(name, e.native + u" ("_qs + e.native + u')') << e.code.toStdString();
            EXPECT_TRUE(name.startsWith(e.native)) << e.code.toStdString();
        }
}

struct DetectCase {
    const char *name;
    const char *deviceLocale;
    const char *deviceRegion;  // nullptr: the region service has none
    // An app language code with a hyphen, not a locale name.
    const char *want;
};

// The region service outranks the locale: en_US with AU gives en-GB. Without a service region the
// locale's own is used, so en_NZ.UTF-8 also gives en-GB. A language that is not offered ends at
// plain "en", and ga_IE shows that its region does not turn this into en-GB.
constexpr DetectCase kDetectCases[] = {
    {"region_service_says_australia", "en_US", "AU", "en-GB"},
    {"region_service_says_us", "en_US", "US", "en"},
    {"locale_region_when_service_is_silent", "en_NZ.UTF-8", nullptr, "en-GB"},
    {"british_locale", "en_GB", nullptr, "en-GB"},
    {"european_portuguese", "pt_PT", nullptr, "pt-PT"},
    {"taiwan", "zh_TW", nullptr, "zh-TW"},
    {"canadian_french", "fr_CA", nullptr, "fr"},
    {"irish_gaelic_is_not_offered", "ga_IE", nullptr, "en"},
    {"old_hebrew_code", "iw_IL", nullptr, "he"},
};

class AppL10nDetectLanguage : public ::testing::TestWithParam<DetectCase> {};

TEST_P(AppL10nDetectLanguage, SuggestsAnAppLanguage) {
    const auto &c = GetParam();
    // Stays empty when the row has no region. Converting the null pointer instead would produce a
    // present but empty string, which is a different input.
    std::optional<QString> region;
    if (c.deviceRegion) region = QString::fromLatin1(c.deviceRegion);
    EXPECT_EQ(lt::detectPreferredLanguage(QString::fromLatin1(c.deviceLocale), region), QString::fromLatin1(c.want));
}

INSTANTIATE_TEST_SUITE_P(AppL10n, AppL10nDetectLanguage, ::testing::ValuesIn(kDetectCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The encoding suffix and the script part are passed over, and digits count as a region. A name
// without a region gives nullopt and not an empty string.
TEST(AppL10nLanguageTables, RegionOfAnOperatingSystemLocaleName) {
    EXPECT_EQ(lt::regionFromLocaleName(u"en_GB.UTF-8"_qs), u"GB"_qs);
    EXPECT_EQ(lt::regionFromLocaleName(u"sr_Latn_RS"_qs), u"RS"_qs);
    EXPECT_EQ(lt::regionFromLocaleName(u"es_419"_qs), u"419"_qs);
    EXPECT_EQ(lt::regionFromLocaleName(u"C"_qs), std::nullopt);
}

// The session table is shorter, so regional codes shrink to their language unless they have an
// entry: zh-TW becomes zh, zh-HK stays. A language without an entry, such as bn, becomes en.
TEST(AppL10nLanguageTables, MeetingLanguageFromAppLanguage) {
    EXPECT_EQ(lt::detectPreferredMeetingLanguage(u"pt-BR"_qs), u"pt"_qs);
    EXPECT_EQ(lt::detectPreferredMeetingLanguage(u"zh-TW"_qs), u"zh"_qs);
    EXPECT_EQ(lt::detectPreferredMeetingLanguage(u"zh-HK"_qs), u"zh-HK"_qs);
    EXPECT_EQ(lt::detectPreferredMeetingLanguage(u"bn"_qs), u"en"_qs);
}

TEST(AppL10nLanguageTables, SearchNormalisesAndUsesAliases) {
    const auto &app = lt::appLanguages();
    // A query of punctuation alone normalises to nothing and therefore filters nothing out.
    EXPECT_EQ(lt::filterLanguages(app, u"?!"_qs, lt::appLanguageAliases()).size(), app.size());
    EXPECT_EQ(codes(lt::filterLanguages(app, u"Deutsch"_qs, lt::appLanguageAliases())), QStringList{"de"});
    // Blanks and case are ignored. "UK" hits an alias of en-GB and also the code of Ukrainian, so
    // both are listed.
    EXPECT_EQ(codes(lt::filterLanguages(app, u"  UK "_qs, lt::appLanguageAliases())), (QStringList{"en-GB", "uk"}));
    EXPECT_EQ(codes(lt::filterLanguages(app, u"united kingdom"_qs, lt::appLanguageAliases())), QStringList{"en-GB"});
    EXPECT_EQ(codes(lt::filterLanguages(app, u"brasil"_qs, lt::appLanguageAliases())), QStringList{"pt-BR"});
    EXPECT_EQ(codes(lt::filterLanguages(app, u"brit"_qs, lt::appLanguageAliases())), QStringList{"en-GB"});
    // The same query yields en here, since this table has no en-GB and brings its own aliases.
    EXPECT_EQ(codes(lt::filterLanguages(lt::sessionLanguages(), u"uk"_qs, lt::sessionLanguageAliases())),
              (QStringList{"en", "uk"}));
}

// The two given codes lead the list, de before en. The rest is ordered by native name, which is
// why id ("Bahasa Indonesia") follows af, and names in other scripts come after the Latin ones.
TEST(AppL10nLanguageTables, SortPutsChosenFirstThenNativeNames) {
    const auto sorted = lt::sortedLanguages(lt::appLanguages(), u"de"_qs, u"en"_qs);
    const QStringList order = codes(sorted);
    EXPECT_EQ(order.mid(0, 2), (QStringList{"de", "en"}));
    EXPECT_LT(order.indexOf("af"), order.indexOf("id"));  // "Afrikaans" before "Bahasa Indonesia"
    EXPECT_LT(order.indexOf("vi"), order.indexOf("ru"));  // Latin names before Cyrillic
    EXPECT_LT(order.indexOf("ru"), order.indexOf("ja"));
}

TEST(AppL10nLanguageTables, DateLocalesGreetingsAndIcons) {
    EXPECT_EQ(lt::dateFormattingLocale(u"en"_qs), u"en_EN"_qs);
    EXPECT_EQ(lt::dateFormattingLocale(u"en-GB"_qs), u"en_GB"_qs);
    EXPECT_EQ(lt::dateFormattingLocale(u"zh"_qs), u"zh_CN"_qs);
    EXPECT_EQ(lt::dateFormattingLocale(u"de"_qs), u"de_DE"_qs);
    // A Tuesday afternoon: 14:30 must appear as 2:30 on a 12-hour clock, so the hour tells the two
    // clocks apart.
    const QDateTime d(QDate(2024, 3, 5), QTime(14, 30));
    const QString text = lt::formatSessionDateWithWeekday(d, true, u"en"_qs);
    EXPECT_TRUE(text.startsWith(u"Tuesday, March 5, 2024 • "_qs)) << text.toStdString();
    // "en_EN" names no country: English keeps its own 12-hour clock, British English its 24 hours.
    EXPECT_TRUE(lt::usesTwelveHourClock(u"en"_qs));
    // Looks for the digits only, which leaves the spacing and the day-half marker to the locale
    // data.
    EXPECT_TRUE(text.contains(u"2:30"_qs)) << text.toStdString();
    EXPECT_FALSE(lt::usesTwelveHourClock(u"en-GB"_qs));
    EXPECT_EQ(lt::formatHourMinute(d, u"de"_qs), u"14:30"_qs);
    EXPECT_EQ(lt::greeting(u"ja"_qs, u"Ana"_qs), u"Anaさん、こんにちは！"_qs);
    EXPECT_EQ(lt::greeting(u"en-GB"_qs, u"Ana"_qs), u"Hi Ana!"_qs);
    EXPECT_EQ(lt::greeting(u"he"_qs), u"!שלום"_qs);
    // A name that looks like a placeholder is inserted as it is and not replaced a second time.
    EXPECT_EQ(lt::greeting(u"fr"_qs, u"{name}"_qs), u"Bonjour {name} !"_qs);
    EXPECT_EQ(lt::languageIconPath(u"pt-PT"_qs), u"assets/images/language-icons/pt.svg"_qs);
    // Icons belong to the language, so the region or script after the hyphen is dropped from the
    // path.
    EXPECT_EQ(lt::languageIconPath(u"sr-Latn"_qs), u"assets/images/language-icons/sr.svg"_qs);
}

// Each engine has its own idea of a code. For zh-HK, openAiLanguageCode gives yue while
// whisperLanguageCode gives zh, although the latter keeps zh-TW whole. nemotronLanguageCode trims,
// fixes case and separators and adds a default region, so " EN " becomes en-US; an unknown code
// passes through, and one made of separators alone becomes empty.
TEST(AppL10nSpeechCodes, EngineCodes) {
    EXPECT_EQ(sc::openAiLanguageCode(u"zh_HK"_qs), u"yue"_qs);
    EXPECT_EQ(sc::openAiLanguageCode(u"en-GB"_qs), u"en"_qs);
    EXPECT_EQ(sc::openAiLanguageCode(u"zh-TW"_qs), u"zh"_qs);
    EXPECT_EQ(sc::openAiLanguageCode(u"pt"_qs), u"pt"_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u" EN "_qs), u"en-US"_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u"pt_pt"_qs), u"pt-PT"_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u"zh-hant-tw"_qs), u"zh-Hant-TW"_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u"no"_qs), u"nb-NO"_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u"xx"_qs), u"xx"_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u""_qs), u""_qs);
    EXPECT_EQ(sc::nemotronLanguageCode(u"--"_qs), u""_qs);
    EXPECT_TRUE(sc::isNemotronLanguageSupported(u"en-GB"_qs));
    EXPECT_FALSE(sc::isNemotronLanguageSupported(u"ca"_qs));
    EXPECT_TRUE(sc::isNemotronLanguageSupported(u"pt"_qs));
    EXPECT_EQ(sc::whisperLanguageCode(u"zh-TW"_qs), u"zh-TW"_qs);
    EXPECT_EQ(sc::whisperLanguageCode(u"zh-HK"_qs), u"zh"_qs);
    EXPECT_FALSE(sc::shouldUsePromptForLanguage(u"pt"_qs));
    EXPECT_TRUE(sc::shouldUsePromptForLanguage(u"pt-BR"_qs));
}

// ---- The app locale ------------------------------------------------------------------------------

TEST(AppL10nLocaleService, SupportedLocalesAndCodeConversion) {
    const auto locales = LocalizationManager::supportedLocales();
    // An ASSERT, since the next lines read the first two entries.
    ASSERT_EQ(locales.size(), 50u);
    EXPECT_EQ(locales[0], (LocaleId{"en", {}}));
    EXPECT_EQ(locales[1], (LocaleId{"en", "GB"}));
    QStringList names;
    for (const auto &l : locales) names << l.name();
    for (const char *n : {"zh_CN", "zh_TW", "zh_HK", "pt_BR", "pt_PT"}) EXPECT_TRUE(names.contains(n)) << n;
    // Plain pt is not listed as a locale, yet localizationsFor still accepts the code and resolves
    // it to pt_BR.
    EXPECT_FALSE(names.contains("pt"));
    // An unknown code gives an empty result here, neither English texts nor an exception as from
    // lookupAppLocalizations.
    EXPECT_FALSE(LocalizationManager::localizationsFor(u"xx"_qs));
    EXPECT_FALSE(LocalizationManager::localizationsFor(u"sr-Latn"_qs));
    EXPECT_EQ(LocalizationManager::localizationsFor(u"pt"_qs)->localeName(), u"pt_BR"_qs);
    EXPECT_EQ(LocalizationManager::localizationsFor(u"en-GB"_qs)->localeName(), u"en_GB"_qs);
}

TEST(AppL10nLocaleService, UnknownCodeChangesNothing) {
    LocalizationManager m;
    int changes = 0;
    QObject::connect(&m, &LocalizationManager::localeChanged, [&] { ++changes; });
    m.updateLocale(u"de"_qs);
    m.updateLocale(u"xx"_qs);
    EXPECT_EQ(m.localeName(), u"de"_qs);
    // One signal for de and none for the rejected xx. The count is read before the next update,
    // which would raise it.
    EXPECT_EQ(changes, 1);
    m.updateLocale(u"en-GB"_qs);
    EXPECT_EQ(m.localizations().initFailedTitle(), u"Initialisation Failed"_qs);
}

QCoro::Task<bool> yes() { co_return true; }
QCoro::Task<QString> german() { co_return QStringLiteral("de"); }
// The co_return is never reached but makes this a coroutine. The exception is therefore stored in
// the task and surfaces when it is awaited; without that line the call itself would throw.
QCoro::Task<QString> failing() {
    throw std::runtime_error("store unreadable");
    co_return QString();
}

struct InitialCase {
    const char *name;
    bool signedIn;
    bool regionalReady;
    bool hasPreference;
    // Null in the signed-out rows, where no stored language is to be read.
    QCoro::Task<QString> (*language)();
    const char *device;
    const char *want;
};

// A stored language counts only when the user is signed in, the regional database is ready and a
// preference exists; otherwise the device decides. The device's region is ignored, so en_GB starts
// in en. In the last row the read throws, and the result is en, not the fr of the device.
const InitialCase kInitialCases[] = {
    {"signed_out_follows_device_language_only", false, true, false, nullptr, "en_GB", "en"},
    {"signed_out_german_device", false, true, false, nullptr, "de_AT", "de"},
    {"pre_auth_phase_ignores_stored_language", true, false, true, german, "en_US", "en"},
    {"stored_language_wins_once_ready", true, true, true, german, "en_US", "de"},
    {"no_preference_uses_device", true, true, false, german, "fr_FR", "fr"},
    {"device_language_outside_table_keeps_english", false, true, false, nullptr, "ga_IE", "en"},
    {"failure_falls_back_to_english", true, true, true, failing, "fr_FR", "en"},
};

class AppL10nInitialLocale : public ::testing::TestWithParam<InitialCase> {};

TEST_P(AppL10nInitialLocale, ChoosesTheStartingLocale) {
    const auto &c = GetParam();
    LocalizationManager m;
    // Set before initialize(), which picks the starting locale, so the result does not depend on
    // the machine running the test.
    m.setDeviceLocaleName(QString::fromLatin1(c.device));
    LocaleAccountSource source;
    source.isSignedIn = [&] { return c.signedIn; };
    source.isRegionalDatabaseReady = [&] { return c.regionalReady; };
    // Left unset in the other rows, so initialize() must also cope with a source that offers no
    // such callback.
    if (c.hasPreference) source.hasUserLanguagePreference = yes;
    source.userLanguage = c.language;
    rozi::test::runTask(m.initialize(std::move(source)));
    EXPECT_EQ(m.localeName(), QString::fromLatin1(c.want));
}

INSTANTIATE_TEST_SUITE_P(AppL10n, AppL10nInitialLocale, ::testing::ValuesIn(kInitialCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

#include "l10n/streaming_engine_notice.h"

namespace {

// The notice depends on the engine tag, and an unknown tag such as "anything" gets the parakeet
// text. A detected language is reported for the multilingual engine: "  German " is trimmed and
// gives "Detected Language: German". A blank language, or the English-only engine, gives nullopt
// and so no status at all.
TEST(AppL10nStreamingNotice, NoticeAndDetectedLanguageFollowTheEngineTag) {
    const AppLocalizations t = lookupAppLocalizations({u"en"_qs, {}});
    auto notice = [&](const char *tag) {
        return streamingEngineNoticeText(t.nemotronMultilingualLanguageNotice(), t.nemotronLanguageNotice(),
                                         t.parakeetLanguageNotice(), QString::fromLatin1(tag));
    };
    EXPECT_EQ(notice("nemotron_multilingual"), t.nemotronMultilingualLanguageNotice());
    EXPECT_EQ(notice("nemotron"), u"Nemotron English transcribes English only. For other languages, choose Nemotron "
                                  "Multilingual or Whisper."_qs);
    EXPECT_EQ(notice("parakeet"), t.parakeetLanguageNotice());
    EXPECT_EQ(notice("anything"), t.parakeetLanguageNotice());
    auto status = [&](const QString &lang, const char *tag) {
        return streamingEngineDetectedLanguageStatusText(t.dataResidencyDetected(), lang, t.language(),
                                                         QString::fromLatin1(tag));
    };
    EXPECT_EQ(status(u"  German "_qs, "nemotron_multilingual"), u"Detected Language: German"_qs);
    EXPECT_EQ(status(u"   "_qs, "nemotron_multilingual"), std::nullopt);
    EXPECT_EQ(status(u"German"_qs, "nemotron"), std::nullopt);
}

}  // namespace
