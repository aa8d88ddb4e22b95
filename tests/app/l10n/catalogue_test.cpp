/*
 * Follows a locale name through canonicalLocale to a LocaleId, from there through
 * lookupAppLocalizations to a table, and then reads texts from that table by typed getter or by
 * key. Three parameterised suites run rows of inputs and expected results, while single tests pin
 * errors, shared storage and plural categories. The helpers en() and gb() look their table up anew
 * on each call, so a comparison of addresses between two calls shows that the texts live outside
 * the returned object. The British part compares its table with the English one slot by slot, with
 * a small pattern scanner to check that placeholders agree.
 */
#include "l10n/app_localizations.h"
#include "l10n/catalogue_table.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {

// ---- Locale to table --------------------------------------------------------------------------

struct LookupCase {
    // Becomes the last part of the test's name, so it must be unique within the array and hold
    // just letters, digits and underscores.
    const char *name;
    // A raw locale name before any clean-up: either separator, any letter case, and possibly an
    // encoding suffix.
    const char *locale;
    // The name the chosen table gives itself, so a fallback shows: "en-AU" is expected to report
    // "en".
    const char *wantTable;
};

// The rows cover three steps. Old language codes are replaced (iw becomes he), a script part is
// passed over (zh_Hant_TW counts as zh with region TW), and a region without its own table falls
// back to the language (zh_MO reads zh, while zh_HK has a table).
constexpr LookupCase kLookupCases[] = {
    {"hebrew_by_old_code", "iw_IL", "he"},
    {"indonesian_by_old_code", "in", "id"},
    {"romanian_by_moldavian_code", "mo", "ro"},
    {"british_english", "en_GB", "en_GB"},
    {"irish_english_is_us_english", "en_IE", "en"},
    {"australian_english_is_us_english", "en-AU", "en"},
    {"plain_portuguese", "pt", "pt"},
    {"brazilian_portuguese", "pt_BR", "pt_BR"},
    {"european_portuguese", "pt-PT", "pt_PT"},
    {"hong_kong_chinese", "zh_HK", "zh_HK"},
    {"taiwan_chinese", "zh_TW", "zh_TW"},
    {"macau_chinese_is_chinese", "zh_MO", "zh"},
    {"singapore_chinese_is_chinese", "zh_SG", "zh"},
    {"script_before_region", "zh_Hant_TW", "zh_TW"},
    {"deprecated_region_subtag", "de_DD", "de"},
    {"encoding_suffix_ignored", "en_GB.UTF-8", "en_GB"},
    {"upper_case_language", "DE_at", "de"},
};

// Ties the suite to its row type. TEST_P and INSTANTIATE_TEST_SUITE_P must both name this class,
// or the rows never run.
class AppL10nLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AppL10nLookup, PicksTheTableOfTheCanonicalLocale) {
    const auto &c = GetParam();
    const AppLocalizations table = lookupAppLocalizations(canonicalLocale(QString::fromUtf8(c.locale)));
    EXPECT_EQ(table.localeName(), QString::fromUtf8(c.wantTable));
}

INSTANTIATE_TEST_SUITE_P(AppL10n, AppL10nLookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The LocaleId is built by hand, so the error comes from the lookup itself and not from
// canonicalLocale. FAIL is reached only when the lookup returns instead of throwing.
TEST(AppL10nLookupErrors, UnsupportedLanguageFailsWithTheFixedMessage) {
    try {
        lookupAppLocalizations(LocaleId{u"ga"_qs, u"IE"_qs});
        FAIL() << "ga has no table";
    } catch (const UnsupportedLocaleError &e) {
        // Pins just the opening sentence, with language and region joined as "ga_IE"; what() may
        // carry more after it.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            u"AppLocalizations.delegate failed to load unsupported locale \"ga_IE\"."_qs))
            << e.what();
    }
}

// AT has no influence on the answer for de, and the old code iw is accepted here without a prior
// call to canonicalLocale. The pinned count has to change together with the list of languages.
TEST(AppL10nLookupErrors, SupportIsDecidedByTheLanguageAlone) {
    EXPECT_TRUE(isSupportedLocale({u"de"_qs, u"AT"_qs}));
    EXPECT_TRUE(isSupportedLocale({u"iw"_qs, {}}));
    EXPECT_FALSE(isSupportedLocale({u"ga"_qs, {}}));
    EXPECT_EQ(catalogueLanguages().size(), 46);
}

// "Latn" is too long for a region, so RS is taken; three digits such as 419 do count as one. A
// name without a region leaves that part empty, the language is lowered ("C" gives "c"), and the
// old region BU is replaced by MM.
TEST(AppL10nLookupErrors, CanonicalRegionComesFromTheFirstRegionLikePart) {
    EXPECT_EQ(canonicalLocale(u"sr_Latn_RS"), (LocaleId{u"sr"_qs, u"RS"_qs}));
    EXPECT_EQ(canonicalLocale(u"es_419"), (LocaleId{u"es"_qs, u"419"_qs}));
    EXPECT_EQ(canonicalLocale(u"C"), (LocaleId{u"c"_qs, {}}));
    EXPECT_EQ(canonicalLocale(u"my_BU"), (LocaleId{u"my"_qs, u"MM"_qs}));
}

// ---- Texts --------------------------------------------------------------------------------------

AppLocalizations en() { return lookupAppLocalizations({u"en"_qs, {}}); }
AppLocalizations gb() { return lookupAppLocalizations({u"en"_qs, u"GB"_qs}); }

// The last check takes addresses from two temporary objects. It holds because an inherited slot
// points at the English text, so a British table that copied the same words would fail here even
// though the values match.
TEST(AppL10nTexts, BritishTableOverridesSomeTextsAndInheritsTheRest) {
    EXPECT_EQ(en().initFailedTitle(), u"Initialization Failed"_qs);
    EXPECT_EQ(gb().initFailedTitle(), u"Initialisation Failed"_qs);
    EXPECT_EQ(gb().noTopicsYet(), en().noTopicsYet());
    EXPECT_EQ(gb().noTopicsYet(), u"No topics yet"_qs);
    // Inherited texts are the English objects themselves, not copies.
    EXPECT_EQ(&gb().noTopicsYet(), &en().noTopicsYet());
}

// A table can exist under its own name and still hold no translations: localeName() says "de"
// while both a plain text and a plural message come out in English.
TEST(AppL10nTexts, LanguagesWithoutTextsReadEnglish) {
    const AppLocalizations de = lookupAppLocalizations({u"de"_qs, {}});
    EXPECT_EQ(de.localeName(), u"de"_qs);
    EXPECT_EQ(de.cancel(), u"Cancel"_qs);
    EXPECT_EQ(de.sessions(2), u"2 sessions"_qs);
}

TEST(AppL10nTexts, PlainTextsAreSharedConstants) {
    // The object returned by en() is gone at the end of this statement. The reference stays valid
    // only because the getter refers to static data and not to a member of that object.
    const QString &a = en().untitledSession();
    const QString &b = en().untitledSession();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a, u"Untitled Session"_qs);
    // A plain text refers to static data: copying it does not allocate a new buffer.
    QString copy = a;
    // constData() matters here: data() on a non-const QString may detach, which would give the
    // copy its own buffer and break the comparison.
    EXPECT_EQ(copy.constData(), a.constData());
}

// Comparing the whole sentence catches a text that was cut at, or escaped wrongly around, its
// inner quotation marks.
TEST(AppL10nTexts, QuotesInsideATextAreKeptWhole) {
    EXPECT_EQ(en().noSummaryYetClickUpdate(), u"No summary available yet. Click \"Update Summary\" to create one."_qs);
}

// Only the C++ getter carries the underscore, since delete is a reserved word; the lookup key
// stays "delete". plainText returns a pointer that is null for an unknown key, so callers must
// check it before reading.
TEST(AppL10nTexts, KeysNamedLikeCppKeywordsGetAnUnderscore) {
    EXPECT_EQ(en().delete_(), u"Delete"_qs);
    EXPECT_EQ(*en().plainText(u"delete"), u"Delete"_qs);
    EXPECT_EQ(en().plainText(u"noSuchKey"), nullptr);
}

struct MessageCase {
    const char *name;
    // A plain function pointer, so the lambdas in the rows cannot capture anything; each one
    // writes its arguments out.
    QString (*format)(const AppLocalizations &);
    // Read as UTF-8, because some expected texts hold characters such as "·" and "…".
    const char *want;
};

// The plural rows show how a form is picked. For 0, sessions has no special form and gives "0
// sessions", while exportSessionCount has one and gives "No sessions". In
// meetingHistoryImportProgress the second number decides, so (3, 1) ends in "meeting" and (1, 4)
// in "meetings". The select rows use the part after the last dot, so "DeviceKind.pc" matches pc,
// and an unmatched value such as "linux" takes the other case. An inserted string is not scanned
// again, so "{count}" stays as written.
const MessageCase kMessageCases[] = {
    {"sessions_zero", [](const AppLocalizations &t) { return t.sessions(0); }, "0 sessions"},
    {"sessions_one", [](const AppLocalizations &t) { return t.sessions(1); }, "1 session"},
    {"sessions_two", [](const AppLocalizations &t) { return t.sessions(2); }, "2 sessions"},
    {"explicit_zero_form", [](const AppLocalizations &t) { return t.exportSessionCount(0); }, "No sessions"},
    {"explicit_zero_one", [](const AppLocalizations &t) { return t.exportSessionCount(1); }, "1 session"},
    {"explicit_zero_two", [](const AppLocalizations &t) { return t.exportSessionCount(2); }, "2 sessions"},
    {"pick_people_zero", [](const AppLocalizations &t) { return t.sharedTopicPickPeople(0); }, "Choose people"},
    {"views_zero", [](const AppLocalizations &t) { return t.publicShareViews(0); }, "No views"},
    {"terms_zero", [](const AppLocalizations &t) { return t.importedTermsCount(0); }, "No terms imported"},
    {"other_only_plural_at_one", [](const AppLocalizations &t) { return t.attachmentsAddedToNotesCount(1); },
     "1 added to Notes"},
    {"plural_inside_sentence", [](const AppLocalizations &t) { return t.transcriptSpeakerChanged(1); },
     "Changed the speaker of 1 turn."},
    {"two_plurals_one_and_other", [](const AppLocalizations &t) { return t.transcriptTurnsSelected(1, 2); },
     "1 turn selected · 2 speakers"},
    {"chooses_by_second_argument_one", [](const AppLocalizations &t) { return t.meetingHistoryImportProgress(3, 1); },
     "3 of 1 meeting"},
    {"chooses_by_second_argument_other",
     [](const AppLocalizations &t) { return t.meetingHistoryImportProgress(1, 4); }, "1 of 4 meetings"},
    {"no_grouping_separator", [](const AppLocalizations &t) { return t.sessionNotesAiLimitReached(10000); },
     "Rozi uses first 10000 chars"},
    {"negative_count", [](const AppLocalizations &t) { return t.matchesFound(-3); }, "-3 matches"},
    {"select_known_case", [](const AppLocalizations &t) { return t.speechPickerLocalSection(u"mac"_qs); },
     "On this computer"},
    {"select_unknown_case_is_other",
     [](const AppLocalizations &t) { return t.speechPickerLocalSection(u"linux"_qs); }, "On this device"},
    {"select_by_last_segment",
     [](const AppLocalizations &t) { return t.modelPickerRecommendedFor(u"DeviceKind.pc"_qs); },
     "Recommended for your PC"},
    {"select_inside_sentence",
     [](const AppLocalizations &t) { return t.attachmentStatusReadingProgress(2, 9, u"sheets"_qs); },
     "Indexing… 2 of 9 parts"},
    {"select_pages", [](const AppLocalizations &t) { return t.attachmentStatusReadingProgress(1, 3, u"pages"_qs); },
     "Indexing… 1 of 3 pages"},
    {"leading_blank_kept", [](const AppLocalizations &t) { return t.localAiDeviceTestTokenCounts(512, 128); },
     " (512 prompt + 128 generated tokens)"},
    {"empty_detail_adds_nothing",
     [](const AppLocalizations &t) { return t.localAiDeviceTestTimedOut(u"90"_qs, QString()); },
     "The test timed out after 90 seconds."},
    {"trailing_unshown_parameter",
     [](const AppLocalizations &t) { return t.assignedSessionsPartial(2, 5, u"Q3"_qs, 2); },
     "Assigned 2 of 5 sessions to Q3"},
    {"line_breaks", [](const AppLocalizations &t) { return t.unsupportedFileFormat(u"xyz"_qs, u"mp3"_qs); },
     "Unsupported file format: xyz\n\nSupported formats: mp3"},
    {"string_with_braces_inserted_as_is",
     [](const AppLocalizations &t) { return t.sessionAssignedTo(u"{count}"_qs); }, "Session assigned to {count}"},
};

class AppL10nMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(AppL10nMessages, FormatsTheEnglishText) {
    EXPECT_EQ(GetParam().format(en()), QString::fromUtf8(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(AppL10n, AppL10nMessages, ::testing::ValuesIn(kMessageCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppL10nMessagesByKey, IconMarkerSplitsTheHint) {
    // Three zero-width spaces serve as the argument, a run that does not occur in the sentence
    // itself. Splitting on it therefore yields exactly the words before and after the placeholder.
    const QString marker = QString(3, QChar(0x200B));
    const QStringList pieces = en().sessionsEmptyStartHint(marker).split(marker);
    // An ASSERT, because the next lines index both pieces.
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], u"Tap the "_qs);
    EXPECT_EQ(pieces[1], u" button below, or tap here, to start your first session."_qs);
}

// Arguments of the generic call are matched by position and may mix numbers and strings. The
// result is an optional that is empty for an unknown key, which keeps that case apart from a
// message that formats to an empty text.
TEST(AppL10nMessagesByKey, GenericCallMatchesTypedCall) {
    EXPECT_EQ(en().message(u"sessions", {3}).value(), en().sessions(3));
    EXPECT_EQ(en().message(u"topicCatchUpDone", {1, u"Sales"_qs}).value(), u"Moved 1 session to Sales"_qs);
    EXPECT_FALSE(en().message(u"noSuchMessage", {}).has_value());
    // Missing arguments read as empty or zero rather than failing.
    EXPECT_EQ(en().message(u"sessions", {}).value(), u"0 sessions"_qs);
}

// ---- The British table ------------------------------------------------------------------------

// The placeholders of a pattern in order: "{name}", "{name,plural", "{name,select" and the case
// labels of plural and select parts ("one{", "other{", "mac{"); literal text is left out.
void collectShape(QStringView p, qsizetype &i, QStringList &shape);

// Expects i on the opening brace and leaves it just past the matching closing one. For "{count,
// plural, one{1 file} other{{count} files}}" it adds "{count,plural", "one{", "other{", "{count}"
// and "}". The steps over a brace or comma are not checked, so i can pass the end of an unclosed
// pattern; that is why the loops test i < p.size() and not inequality.
void collectArgument(QStringView p, qsizetype &i, QStringList &shape) {
    ++i;  // '{'
    QString name;
    while (i < p.size() && (p[i].isLetterOrNumber() || p[i] == u'_')) name += p[i++];
    while (i < p.size() && p[i].isSpace()) ++i;
    // A simple placeholder ends right after its name and has no cases to read.
    if (i < p.size() && p[i] == u'}') {
        shape << u'{' + name + u'}';
        ++i;
        return;
    }
    ++i;  // ','
    QString kind;
    while (i < p.size() && p[i] != u',') kind += p[i++];
    shape << u'{' + name + u',' + kind.trimmed();
    ++i;  // ','
    // One turn per case: a label up to its brace, then the body. The closing brace of the whole
    // argument ends the loop.
    while (i < p.size()) {
        while (i < p.size() && p[i].isSpace()) ++i;
        if (i >= p.size() || p[i] == u'}') break;
        QString label;
        while (i < p.size() && p[i] != u'{') label += p[i++];
        shape << label.trimmed() + u'{';
        ++i;  // '{' of the case body
        // The body may hold further arguments, so the scan recurses. It stops on the closing brace
        // of the body without consuming it, which the next step does.
        collectShape(p, i, shape);
        ++i;  // '}' of the case body
    }
    // Records where the argument ends, so a placeholder inside the last case and one after the
    // argument give different shapes.
    shape << u"}"_qs;
    ++i;
}

// Handles a whole pattern as well as a case body: literal characters are skipped, and the scan
// stops at a closing brace that belongs to the caller or at the end of the text.
void collectShape(QStringView p, qsizetype &i, QStringList &shape) {
    while (i < p.size() && p[i] != u'}') {
        if (p[i] == u'{')
            collectArgument(p, i, shape);
        else
            ++i;
    }
}

QStringList placeholderShape(QStringView pattern) {
    QStringList shape;
    qsizetype i = 0;
    collectShape(pattern, i, shape);
    return shape;
}

// Checks the scanner itself, since the table comparison below relies on it. The select pair
// differs in one label only (mac against pc), and that must be enough to make the shapes unequal.
TEST(AppL10nBritish, PlaceholderShapeSeesArgumentsAndCasesOnly) {
    EXPECT_EQ(placeholderShape(u"Hi {name}!"), QStringList({u"{name}"_qs}));
    EXPECT_EQ(placeholderShape(u"{count, plural, one{1 file} other{{count} files}} left"),
              QStringList({u"{count,plural"_qs, u"one{"_qs, u"other{"_qs, u"{count}"_qs, u"}"_qs}));
    EXPECT_NE(placeholderShape(u"{d, select, mac{Mac} other{device}}"),
              placeholderShape(u"{d, select, pc{PC} other{device}}"));
}

// Every text the British table replaces reads differently from English and keeps exactly its
// placeholders, plural forms and select cases; every other text is the English one itself.
TEST(AppL10nBritish, EveryOverrideDiffersFromEnglishAndKeepsItsPlaceholders) {
    // Found by name and not by position, so the order of the locales can change freely.
    const CatalogueTable *gbTable = nullptr;
    for (std::size_t i = 0; i < kCatalogueLocaleCount; ++i) {
        if (*kCatalogueLocales[i]->localeName == u"en_GB"_qs) gbTable = kCatalogueLocales[i];
    }
    ASSERT_NE(gbTable, nullptr);
    // Counts the replaced slots. Without it, a British table that points at English everywhere
    // would skip all checks in both loops and still pass.
    std::size_t overridden = 0;
    for (std::size_t i = 0; i < AppLocalizations::kPlainCount; ++i) {
        // Compares pointers, not words: an equal pointer means the text is inherited. A separate
        // text that merely repeats the English words gets past this line and fails the next
        // expectation. Index i stands for the same key in both tables and in plainKey.
        if (gbTable->plain[i] == kCatalogueEn.plain[i]) continue;
        ++overridden;
        EXPECT_NE(*gbTable->plain[i], *kCatalogueEn.plain[i]) << AppLocalizations::plainKey(i).toString().toStdString();
    }
    for (std::size_t i = 0; i < AppLocalizations::kMessageCount; ++i) {
        if (gbTable->messages[i] == kCatalogueEn.messages[i]) continue;
        ++overridden;
        const QStringView british(gbTable->messages[i]);
        const QStringView english(kCatalogueEn.messages[i]);
        const std::string key = AppLocalizations::messageKey(i).toString().toStdString();
        EXPECT_NE(british, english) << key;
        // The shapes are ordered lists, so a British message that swaps two placeholders fails as
        // well as one that drops a case.
        EXPECT_EQ(placeholderShape(british), placeholderShape(english)) << key;
    }
    EXPECT_GT(overridden, 0u);
}

// One reader runs against both tables, so a row proves a difference, or, where both expected texts
// are equal, that the British table inherits.
struct BritishCase {
    const char *name;
    QString (*read)(const AppLocalizations &);
    const char *wantBritish;
    const char *wantEnglish;
};

const BritishCase kBritishCases[] = {
    {"spelling", [](const AppLocalizations &t) { return t.color(); }, "Colour", "Color"},
    {"wording", [](const AppLocalizations &t) { return t.pickerCheckAll(); }, "Tick all", "Check all"},
    {"settings_path", [](const AppLocalizations &t) { return t.settingsTabPersonalization(); }, "Personalisation",
     "Personalization"},
    {"message_keeps_its_argument",
     [](const AppLocalizations &t) { return t.initFailedMessage(u"no model"_qs); },
     "Could not initialise speech recognition: no model\n\nPlease try restarting the app or contact support if the "
     "issue persists.",
     "Could not initialize speech recognition: no model\n\nPlease try restarting the app or contact support if the "
     "issue persists."},
    {"inherited_plural", [](const AppLocalizations &t) { return t.sessions(1); }, "1 session", "1 session"},
    {"inherited_select", [](const AppLocalizations &t) { return t.modelPickerRecommendedFor(u"mac"_qs); },
     "Recommended for this computer", "Recommended for this computer"},
};

class AppL10nBritishTexts : public ::testing::TestWithParam<BritishCase> {};

// English is read after British, so a British lookup that altered shared texts would show up in
// the second check.
TEST_P(AppL10nBritishTexts, ReadsTheBritishTextAndLeavesEnglishAlone) {
    EXPECT_EQ(GetParam().read(gb()), QString::fromUtf8(GetParam().wantBritish));
    EXPECT_EQ(GetParam().read(en()), QString::fromUtf8(GetParam().wantEnglish));
}

INSTANTIATE_TEST_SUITE_P(AppL10n, AppL10nBritishTexts, ::testing::ValuesIn(kBritishCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The category comes from the rules of the table's locale, the wording from the text it holds. For
// ru, 2 is "few"; the English pattern has no such form, so other is used and gives "2 sessions". A
// full locale name such as en_GB is accepted too.
TEST(AppL10nMessagesByKey, OtherLocalesChooseByTheirPluralCategories) {
    // Russian: 2 is "few", 5 is "many"; both fall back to the other form of an English text.
    EXPECT_EQ(pluralCategory(u"ru"_qs, 2), u"few");
    EXPECT_EQ(pluralCategory(u"ru"_qs, 5), u"many");
    EXPECT_EQ(pluralCategory(u"ru"_qs, 21), u"one");
    EXPECT_EQ(pluralCategory(u"ar"_qs, 0), u"zero");
    EXPECT_EQ(pluralCategory(u"en_GB"_qs, 1), u"one");
    const AppLocalizations ru = lookupAppLocalizations({u"ru"_qs, {}});
    EXPECT_EQ(ru.sessions(21), u"1 session"_qs);  // the one form of the English text
    EXPECT_EQ(ru.sessions(2), u"2 sessions"_qs);
}

}  // namespace
