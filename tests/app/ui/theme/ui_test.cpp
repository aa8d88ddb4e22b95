// Theme and palette, reading scale, the leading-edge throttle and help links.
#include "features/settings/help_links.h"
#include "runtime/clock.h"
#include "runtime/leading_edge_throttle.h"
#include "runtime/preferences_store.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_palette.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"

#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Calls the theme, reading-scale, throttle and help-link code directly and compares its results
// with fixed values. PrefsFixture gives a test its own temporary preferences file and installs a
// store over it as the shared instance, because the services are built without arguments. Pure
// conversions run as tables whose `name` becomes the test's suffix. Tests of saved settings write
// through one service, call reopen(), and then build a second service that can know the value only
// from the file. Time in the throttle tests moves only by hand, and the help-link test swaps in
// its own opener and toast overlay and removes both at its end.
class PrefsFixture : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    // The instance and both preloaded values are static and outlive the fixture. Left set, they
    // would leak into the next test's services, and the instance pointer would outlast prefs_.
    void TearDown() override {
        PreferencesStore::setInstance(nullptr);
        ThemeService::setPreloadedThemeMode(std::nullopt);
        ReadingScaleService::setPreloadedScale(std::nullopt);
    }
    // A fresh store on the same file: what the next launch reads.
    void reopen() {
        // The shared pointer is cleared first because assigning to prefs_ destroys the old store,
        // and nothing may reach that store through the instance meanwhile.
        PreferencesStore::setInstance(nullptr);
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
    }
    // Declared before prefs_ so that it is destroyed after it: the store goes first, then the
    // directory with its file.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
};

// ---- parseHexColor ----

struct HexCase {
    // Used as the GoogleTest suffix, so it must be unique within its table and hold only letters,
    // digits and underscores.
    const char *name;
    const char *text;
    // std::nullopt means the text must be rejected, which stays distinct from a valid colour of
    // value 0.
    std::optional<QRgb> want;
};

class AppUtilsParseHexColor : public ::testing::TestWithParam<HexCase> {};

TEST_P(AppUtilsParseHexColor, ParsesTheStoredForms) {
    EXPECT_EQ(parseHexColor(QString::fromUtf8(GetParam().text)), GetParam().want);
}

// Three digits are doubled and made opaque, so "#abc" becomes FF AA BB CC. Six digits also get
// alpha FF, while eight keep their own, here 80. "#-12345" has six characters after the hash, so a
// length check alone would let it through to a number parser that accepts a sign.
INSTANTIATE_TEST_SUITE_P(
    AppUtils, AppUtilsParseHexColor,
    ::testing::Values(HexCase{"short_form", "#abc", 0xFFAABBCC}, HexCase{"argb_with_0x", "0x80FF0000", 0x80FF0000},
                      HexCase{"bare_with_spaces", "  ff8800 ", 0xFFFF8800}, HexCase{"five_digits", "#12345", std::nullopt},
                      HexCase{"seven_digits", "#1234567", std::nullopt}, HexCase{"not_hex", "#xyz", std::nullopt},
                      HexCase{"empty", "", std::nullopt}, HexCase{"only_hash", "#", std::nullopt},
                      HexCase{"signed_text", "#-12345", std::nullopt}, HexCase{"lower_0x", "0xff00ff00", 0xFF00FF00}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsThemePalette, TokensFollowTheThemeAskedFor) {
    EXPECT_EQ(RoziThemeColors::token(RoziColorToken::Text, true), 0xFFF8F8F8u);
    EXPECT_EQ(RoziThemeColors::token(RoziColorToken::Text, false), 0xFF26231Au);
    // The user's bubble inverts the page: light on dark, dark on light.
    EXPECT_EQ(RoziThemeColors::token(RoziColorToken::UserBubble, true), 0xFFEDE8E2u);
    EXPECT_EQ(RoziThemeColors::token(RoziColorToken::UserBubble, false), 0xFF2B2724u);
    // Here the alpha carries the difference between the themes: 0x42 is 66 of 255, about 26 %, and
    // 0x1F is 31 of 255, about 12 %. An unknown name gives no value instead of some default
    // colour.
    EXPECT_EQ(RoziThemeColors::tokenByName("roziShadowColor", true), 0x42000000u);
    EXPECT_EQ(RoziThemeColors::tokenByName("roziShadowColor", false), 0x1F000000u);
    EXPECT_EQ(RoziThemeColors::tokenByName("noSuchToken", false), std::nullopt);
    EXPECT_EQ(AppTheme::darkTheme().scheme.background, 0xFF1A1A1Au);
    EXPECT_EQ(AppTheme::lightTheme().scheme.background, 0xFFFBFAF9u);
    EXPECT_EQ(AppTheme::lightTheme().text.bodySmall.color, 0xFF6F6F6Fu);
    EXPECT_STREQ(AppTheme::darkTheme().text.displayLarge.family, "PlayfairDisplay");
    EXPECT_FALSE(roziGlassesDarkModeDelegates(false).has_value());
    // This has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(roziGlassesDarkModeDelegates(true).has_value());
    EXPECT_EQ(roziGlassesDarkModeDelegates(true)->size(), 2u);
}

// A disabled button's label over its fill over the page stays readable in the dark theme (at
// least 4.5:1); the light theme keeps its earlier look (38 % and 12 % of its text colour).
TEST(AppUtilsThemePalette, ADisabledButtonLabelStaysReadableOnTheDarkPage) {
    // Blends a translucent colour onto an opaque one, channel by channel, and returns an opaque
    // result. A channel of 255 at alpha 0x80 over 26 gives 128 + 26 * 127 / 255, which rounds to
    // 141. The alpha of `under` is ignored, so it must already be opaque.
    const auto over = [](QRgb top, QRgb under) {
        const double a = qAlpha(top) / 255.0;
        const auto mix = [a](int t, int u) { return int(std::lround(t * a + u * (1 - a))); };
        return qRgb(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)));
    };
    // Relative luminance from 0 for black to 1 for white. Each channel is made linear before
    // weighting. The weights add up to 1, so a grey has the luminance of its single channel: 0x1A
    // is 26 / 255 = 0.102, which gives about 0.010.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const AppThemeData &dark = AppTheme::darkTheme();
    // The order follows the layers on screen: the fill is blended onto the page first, then the
    // label onto that result. Blending the label straight onto the page would measure a contrast
    // nobody sees.
    const QRgb fill = over(dark.components.disabledFill, dark.scheme.background);
    const QRgb label = over(dark.components.disabledContent, fill);
    const double a = luminance(label), b = luminance(fill);
    // Taking the larger luminance as the numerator makes the ratio independent of which colour is
    // lighter. Equal colours give 1, white on black gives 1.05 / 0.05 = 21.
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
    EXPECT_EQ(AppTheme::lightTheme().components.disabledContent, 0x6126231Au);
    EXPECT_EQ(AppTheme::lightTheme().components.disabledFill, 0x1F26231Au);
}

// ---- theme mode ----

struct StoredThemeCase {
    const char *name;
    // std::nullopt stands for a key that was never written.
    std::optional<QString> stored;
    ThemeMode want;
};

class AppUtilsThemeModeStored : public ::testing::TestWithParam<StoredThemeCase> {};

TEST_P(AppUtilsThemeModeStored, OnlyTheExactPrefixedFormsSelectAMode) {
    EXPECT_EQ(themeModeFromStored(GetParam().stored), GetParam().want);
}

// The comparison is case-sensitive and needs the whole "ThemeMode." form. Any other text in the
// table falls back to System, just as a missing value does, so "dark" alone does not select the
// dark theme.
INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsThemeModeStored,
                         ::testing::Values(StoredThemeCase{"dark", QString("ThemeMode.dark"), ThemeMode::Dark},
                                           StoredThemeCase{"light", QString("ThemeMode.light"), ThemeMode::Light},
                                           StoredThemeCase{"bare_name", QString("dark"), ThemeMode::System},
                                           StoredThemeCase{"other_case", QString("ThemeMode.Dark"), ThemeMode::System},
                                           StoredThemeCase{"system", QString("ThemeMode.system"), ThemeMode::System},
                                           StoredThemeCase{"absent", std::nullopt, ThemeMode::System}),
                         [](const auto &info) { return std::string(info.param.name); });

using AppUtilsThemeService = PrefsFixture;

TEST_F(AppUtilsThemeService, UpdatedModeIsStoredAndReadBackAfterARestart) {
    {
        // The service lives in its own block so that it is gone before reopen(). What is read
        // afterwards can then come only from the file.
        ThemeService service;
        rozi::test::runTask(service.updateThemeMode(ThemeMode::Light));
        EXPECT_EQ(service.themeMode(), ThemeMode::Light);
        EXPECT_FALSE(service.isDark());
    }
    reopen();
    EXPECT_EQ(prefs_->getString("theme_mode"), QString("ThemeMode.light"));
    // The mode has to be preloaded before the next service is constructed. loadStoredMode() is
    // deliberately not called here, so the expectation shows that construction alone picks up the
    // mode.
    ThemeService::setPreloadedThemeMode(themeModeFromStored(prefs_->getString("theme_mode")));
    ThemeService next;
    EXPECT_EQ(next.themeMode(), ThemeMode::Light);  // the first frame already uses it
}

TEST_F(AppUtilsThemeService, LoadingIgnoresANonTextValueAndKeepsThePreloadedMode) {
    // A value of the wrong type under the right key must neither be converted nor push the mode
    // back to System. The text written further down then shows that the same load does replace the
    // preloaded mode when the value is usable.
    prefs_->setBool("theme_mode", true);
    ThemeService::setPreloadedThemeMode(ThemeMode::Dark);
    ThemeService service;
    rozi::test::runTask(service.loadStoredMode());
    EXPECT_EQ(service.themeMode(), ThemeMode::Dark);
    prefs_->setString("theme_mode", "ThemeMode.light");
    rozi::test::runTask(service.loadStoredMode());
    EXPECT_EQ(service.themeMode(), ThemeMode::Light);
}

TEST_F(AppUtilsThemeService, ToggleGoesToTheOppositeOfTheThemeInEffect) {
    ThemeService service;
    // Starting from an explicit mode makes the result of toggle() independent of the theme the
    // platform currently reports.
    rozi::test::runTask(service.updateThemeMode(ThemeMode::Dark));
    service.toggle();
    // toggle() hands back no task to wait for, so pending events are processed before the mode is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.themeMode(), ThemeMode::Light);
    service.toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(service.themeMode(), ThemeMode::Dark);
}

// ---- reading scale ----

struct ScaleCase {
    const char *name;
    std::optional<PreferencesStore::Value> stored;
    double want;
};

class AppUtilsReadingScaleStored : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AppUtilsReadingScaleStored, NormalisesWhateverIsStored) {
    EXPECT_DOUBLE_EQ(ReadingScaleService::scaleFromStoredValue(GetParam().stored), GetParam().want);
}

// Numbers are clamped to 0.8 to 3.0 and rounded to one decimal, with 1.25 going up to 1.3. Text is
// not parsed, so "1.2" yields the default 1.0, as do a flag and a missing value. Infinity also
// gives 1.0 and is not clamped to 3.0.
INSTANTIATE_TEST_SUITE_P(
    AppUtils, AppUtilsReadingScaleStored,
    ::testing::Values(ScaleCase{"above_range", PreferencesStore::Value(5.0), 3.0},
                      ScaleCase{"below_range", PreferencesStore::Value(0.5), 0.8},
                      ScaleCase{"three_decimals", PreferencesStore::Value(1.234), 1.2},
                      ScaleCase{"half_rounds_up", PreferencesStore::Value(1.25), 1.3},
                      ScaleCase{"integer", PreferencesStore::Value(qint64(2)), 2.0},
                      ScaleCase{"text", PreferencesStore::Value(QString("1.2")), 1.0},
                      ScaleCase{"flag", PreferencesStore::Value(true), 1.0},
                      ScaleCase{"absent", std::nullopt, 1.0},
                      ScaleCase{"infinite", PreferencesStore::Value(std::numeric_limits<double>::infinity()), 1.0}),
    [](const auto &info) { return std::string(info.param.name); });

using AppUtilsReadingScale = PrefsFixture;

TEST_F(AppUtilsReadingScale, UpdateAppliesAtOnceAndStoresTheNormalisedValue) {
    ReadingScaleService service;
    int changes = 0;
    QObject::connect(&service, &ReadingScaleService::scaleChanged, [&] { ++changes; });
    rozi::test::runTask(service.updateScale(1.25));
    EXPECT_DOUBLE_EQ(service.scale(), 1.3);
    // The comparison is made on the normalised scale: 1.25 was already turned into 1.3, so passing
    // 1.3 changes nothing and the counter stays at 1.
    rozi::test::runTask(service.updateScale(1.3));
    EXPECT_EQ(changes, 1);  // the same scale again does not notify
    reopen();
    ASSERT_TRUE(prefs_->getDouble("reading_text_scale").has_value());
    EXPECT_DOUBLE_EQ(*prefs_->getDouble("reading_text_scale"), 1.3);
    ReadingScaleService next;
    rozi::test::runTask(next.load());
    EXPECT_DOUBLE_EQ(next.scale(), 1.3);
}

TEST(AppUtilsReadingSizes, DependOnWindowWidthAndScale) {
    EXPECT_NEAR(ReadingSizes::body(500, 1.2), 18.6, 1e-9);
    EXPECT_NEAR(ReadingSizes::meta(500, 1.2), 15.0, 1e-9);
    EXPECT_NEAR(ReadingSizes::body(1200, 1.2), 17.4, 1e-9);
    EXPECT_NEAR(ReadingSizes::meta(1200, 1.2), 13.8, 1e-9);
    EXPECT_TRUE(ReadingSizes::isPhone(599.9));
    EXPECT_FALSE(ReadingSizes::isPhone(600));
}

// ---- leading-edge throttle ----

struct ThrottleStep {
    // Milliseconds since the start of the test, not since the previous step.
    int atMs;
    const char *key;
    bool want;
};

TEST(AppUtilsLeadingEdgeThrottle, WindowRunsFromTheLastAcceptedCall) {
    ScopedVirtualClock clock;
    LeadingEdgeThrottle<QString> throttle;
    // "a" is accepted at 0, refused at 1999 and accepted at 2000, so the end of the 2000 ms window
    // is already open. The refusal at 3000 must not start a new window, otherwise the call at 4000
    // would fail. "b" at 0 shows that keys do not block each other.
    const std::vector<ThrottleStep> steps = {
        {0, "a", true},    {0, "b", true},     {1999, "a", false}, {2000, "a", true},
        {3000, "a", false}, {4000, "a", true}, {5000, "a", false}, {6000, "a", true},
    };
    int now = 0;
    for (const auto &s : steps) {
        // Turns the absolute time into a step from the previous one. Two entries with the same
        // time advance the clock by zero, so the table must be in ascending order.
        clock->advance(std::chrono::milliseconds(s.atMs - now));
        now = s.atMs;
        EXPECT_EQ(throttle.shouldExecute(s.key), s.want) << s.key << " at " << s.atMs;
    }
}

TEST(AppUtilsLeadingEdgeThrottle, ResetForgetsOneKeyOrAll) {
    ScopedVirtualClock clock;
    LeadingEdgeThrottle<QString> throttle;
    ASSERT_TRUE(throttle.shouldExecute("a"));
    ASSERT_TRUE(throttle.shouldExecute("b"));
    // Half a second is well inside the window, so "a" can be accepted again only because of its
    // reset, and the refusal of "b" shows that the reset touched one key. The clock does not move
    // again before the reset of all keys.
    clock->advance(500ms);
    throttle.reset(QString("a"));
    EXPECT_TRUE(throttle.shouldExecute("a"));
    EXPECT_FALSE(throttle.shouldExecute("b"));
    throttle.reset();
    EXPECT_TRUE(throttle.shouldExecute("b"));
}

// ---- help links ----

struct HelpCase {
    const char *name;
    const char *locale;
    const char *wantPath;
};

class AppServicesHelpLinks : public ::testing::TestWithParam<HelpCase> {};

TEST_P(AppServicesHelpLinks, ArticleAddressCarriesTheLanguagePrefix) {
    const QUrl url = HelpLinks::urlForArticle(HelpArticle::webhooks, HelpLinks::languageOf(GetParam().locale));
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), HelpLinks::websiteHost());
    EXPECT_EQ(url.path(), QString::fromUtf8(GetParam().wantPath));
}

// Region parts are dropped, so pt-BR becomes pt, and the code is lowered, so FR becomes fr.
// Italian and an empty locale both lead to the address without a prefix.
INSTANTIATE_TEST_SUITE_P(AppServices, AppServicesHelpLinks,
                         ::testing::Values(HelpCase{"german", "de_DE", "/de/help/webhooks/"},
                                           HelpCase{"italian", "it", "/help/webhooks/"},
                                           HelpCase{"brazilian", "pt-BR", "/pt/help/webhooks/"},
                                           HelpCase{"no_locale", "", "/help/webhooks/"},
                                           HelpCase{"upper_case_code", "FR", "/fr/help/webhooks/"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppServicesHelpLinksCenter, EnglishHelpCentreAndDeprecatedCodes) {
    EXPECT_EQ(HelpLinks::urlForHelpCenter(HelpLinks::languageOf("en_US")).path(), "/help/");
    // "iw" is the old code for Hebrew and is mapped to "he".
    EXPECT_EQ(HelpLinks::languageOf("iw_IL"), QString("he"));
    EXPECT_EQ(HelpLinks::urlForArticle(HelpArticle::connectionIssuesVpnFirewall, std::nullopt).path(),
              "/help/rozi-connection-issues-vpn-firewall-corporate-network/");
}

TEST(AppServicesHelpLinksOpen, FailureShowsTheErrorToastOnlyWhileTheScreenExists) {
    ToastOverlay overlay;
    ToastOverlay::setCurrent(&overlay);
    // An opener that returns false plays a platform that could not open the address, and no
    // browser is started.
    HelpLinks::setOpener([](const QUrl &) { return false; });
    auto screen = std::make_unique<QObject>();
    HelpLinks::openArticle(screen.get(), "de", HelpArticle::webhooks);
    ASSERT_EQ(overlay.rowCount(), 1);
    EXPECT_EQ(overlay.data(overlay.index(0), ToastOverlay::TitleRole).toString(), "Error");
    EXPECT_EQ(overlay.data(overlay.index(0), ToastOverlay::DescriptionRole).toString(), "Could not open help article");
    // The opener still fails here, so only the null screen can explain why no second toast
    // appears.
    HelpLinks::openArticle(nullptr, "de", HelpArticle::webhooks);  // the screen has gone away
    EXPECT_EQ(overlay.rowCount(), 1);
    QUrl opened;
    // This opener keeps a reference to the local `opened`, which is one reason it must be removed
    // before the test returns.
    HelpLinks::setOpener([&](const QUrl &url) {
        opened = url;
        return true;
    });
    HelpLinks::openHelpCenter(screen.get(), "es_ES");
    EXPECT_EQ(opened.path(), "/es/help/");
    EXPECT_EQ(overlay.rowCount(), 1);
    // Toasts are dismissed while the overlay is still the current one. The static pointer is then
    // cleared, because the overlay is a local object.
    ToastService::dismissAll();
    HelpLinks::setOpener(nullptr);
    ToastOverlay::setCurrent(nullptr);
}

}  // namespace
