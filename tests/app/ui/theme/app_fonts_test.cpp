// The bundled fonts: the family names the theme uses resolve to the embedded files at the weights
// the text styles ask for, every script subset draws from the one family, the icon font holds the
// glyphs the toasts draw, the embedded files are used where they lie, and a bad font file is
// logged without stopping the others.
#include "ui/theme/app_fonts.h"

#include "support/log_capture.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QResource>
#include <QTemporaryDir>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class AppFontsEnvironment : public ::testing::Environment {
public:
    // As the application starts: the splash's family first, the rest once the splash shows.
    void SetUp() override {
        registerSplashFont();
        splashFamily = QFontInfo(QFont(u"PlayfairDisplay"_qs)).family();
        onestBeforeTheRest = QFontDatabase::families().contains(u"Onest"_qs);
        report = registerAppFonts();
    }
    static inline AppFontsReport report;
    static inline QString splashFamily;
    static inline bool onestBeforeTheRest = true;
};
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppFontsEnvironment);

// The families of the glyph runs that draw `text` in `font`, each once, lower case (a family
// reached through a substitution is named in lower case).
std::string drawingFamilies(const QFont &font, const QString &text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns()) families << run.rawFont().familyName().toLower();
    families.removeDuplicates();
    return families.join(u", ").toStdString();
}

struct FamilyCase {
    const char *name;
    const char *requested;
    int weight;
    const char *family;
    int resolvedWeight;
};
constexpr FamilyCase kFamilyCases[] = {
    {"onest_regular", "Onest", 400, "Onest", 400},
    {"onest_medium", "Onest", 500, "Onest", 500},
    {"onest_semibold", "Onest", 600, "Onest", 600},
    {"onest_bold", "Onest", 700, "Onest", 700},
    {"playfair_alias_display_weight", "PlayfairDisplay", 600, "Playfair Display", 600},
    {"playfair_alias_regular", "PlayfairDisplay", 400, "Playfair Display", 400},
    {"hanken_alias_regular", "HankenGrotesk", 400, "Hanken Grotesk", 400},
    {"hanken_alias_semibold", "HankenGrotesk", 600, "Hanken Grotesk", 600},
    // The colour emoji font that setup installs.
    {"emoji_alias", "RoziEmoji", 400, "Noto Color Emoji", 400},
};

class AppUtilsAppFontsFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(AppUtilsAppFontsFamily, ResolvesToTheBundledFileAtThatWeight) {
    const FamilyCase &c = GetParam();
    QFont font(QString::fromLatin1(c.requested));
    font.setWeight(QFont::Weight(c.weight));
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QString::fromLatin1(c.family));
    EXPECT_EQ(info.weight(), c.resolvedWeight);
}

INSTANTIATE_TEST_SUITE_P(App, AppUtilsAppFontsFamily, ::testing::ValuesIn(kFamilyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsAppFonts, RegistersEveryBundledFileAndMakesOnestTheDefault) {
    const AppFontsReport &report = AppFontsEnvironment::report;
    EXPECT_TRUE(report.failed.isEmpty()) << report.failed.join(u' ').toStdString();
    EXPECT_EQ(report.families, (QStringList{"Onest", "Playfair Display", "Hanken Grotesk", "lucide"}));
    EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), u"Onest"_qs);
    // A second call registers nothing twice.
    EXPECT_EQ(registerAppFonts().families, report.families);
}

TEST(AppUtilsAppFonts, TheSplashFamilyIsReadyBeforeTheOthersAreRead) {
    EXPECT_EQ(AppFontsEnvironment::splashFamily, u"Playfair Display"_qs);
    EXPECT_FALSE(AppFontsEnvironment::onestBeforeTheRest);
}

TEST(AppUtilsAppFonts, LatinExtendedAndCyrillicTextIsDrawnInTheFamilyItself) {
    EXPECT_EQ(drawingFamilies(QFont(u"Onest"_qs), u"Zażółć Привет"_qs), "onest");
    EXPECT_EQ(drawingFamilies(QFont(u"PlayfairDisplay"_qs), u"Zażółć Привет"_qs), "playfair display");
    EXPECT_EQ(drawingFamilies(QFont(u"HankenGrotesk"_qs), u"Zażółć gęślą"_qs), "hanken grotesk");
}

TEST(AppUtilsAppFonts, IconFontHoldsTheToastGlyphs) {
    const QRawFont icons = QRawFont::fromFont(QFont(appIconFontFamily()));
    ASSERT_TRUE(icons.isValid());
    EXPECT_EQ(icons.familyName(), appIconFontFamily());
    // Success check mark, information, close.
    for (char32_t glyph : {U'\uE06C', U'\uE0F9', U'\uE1B2'})
        EXPECT_TRUE(icons.supportsCharacter(uint(glyph))) << std::hex << uint(glyph);
}

// Each bundled file is embedded uncompressed and handed over where it lies, not copied; a file on
// disk, a missing and a compressed resource are not (they are read as before).
TEST(AppUtilsAppFonts, BundledFilesAreUsedInPlace) {
    for (const QString &file : bundledFontFiles()) {
        const QResource resource(file);
        ASSERT_TRUE(resource.isValid()) << file.toStdString();
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << file.toStdString();
        const QByteArray bytes = embeddedFontData(file);
        EXPECT_EQ(static_cast<const void *>(bytes.constData()), static_cast<const void *>(resource.data())) << file.toStdString();
        EXPECT_EQ(bytes.size(), resource.size()) << file.toStdString();
        EXPECT_TRUE(bytes.startsWith(QByteArray("\x00\x01\x00\x00", 4))) << file.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile onDisk(dir.filePath(u"copy.ttf"_qs));
    ASSERT_TRUE(onDisk.open(QIODevice::WriteOnly));
    onDisk.write(QByteArray("\x00\x01\x00\x00", 4));
    onDisk.close();
    EXPECT_TRUE(embeddedFontData(onDisk.fileName()).isEmpty());
    EXPECT_TRUE(embeddedFontData(u":/Rozi/fonts/Missing-Regular.ttf"_qs).isEmpty());
    EXPECT_TRUE(embeddedFontData(u":/Rozi/fonts"_qs).isEmpty());
}

TEST(AppUtilsAppFonts, BadFilesAreLoggedAndTheRestStillLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString corrupt = dir.filePath(u"corrupt.ttf"_qs);
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x00\x01\x00\x00not really a font", 21));
    file.close();
    const QString missing = u":/Rozi/fonts/Missing-Regular.ttf"_qs;
    const QString good = bundledFontFiles().constFirst();

    rozi::test::ScopedLogCapture logs;
    const AppFontsReport report = registerFontFiles({corrupt, missing, good});

    EXPECT_EQ(report.failed, (QStringList{corrupt, missing}));
    EXPECT_EQ(report.families, QStringList{u"Onest"_qs});
    EXPECT_TRUE(logs->contains(u"[Fonts] Could not load font "_qs + corrupt));
    EXPECT_TRUE(logs->contains(u"[Fonts] Could not load font "_qs + missing));
    EXPECT_TRUE(logs->contains(u"[Fonts] Loaded font families: Onest"_qs));
}

}  // namespace

// The warm-up hands its caller each font it loads, in either scope: every text font of the
// screens and the styles of the main window's first frame among them (the filter's label, the top
// bar's title, the icons). Fonts it let go could lose their engines to the font cache before the
// window's texts ask for them.
TEST(AppUtilsAppFonts, TheWarmUpHandsItsCallerEveryFontItLoaded) {
    const auto holds = [](const std::vector<QFont> &held, const QString &family, int pixelSize, QFont::Weight weight) {
        return std::any_of(held.begin(), held.end(), [&](const QFont &font) {
            return font.families() == QStringList{family} && font.pixelSize() == pixelSize && font.weight() == weight;
        });
    };
    for (const FontWarmUp scope : {FontWarmUp::Engines, FontWarmUp::EnginesAndGlyphs}) {
        SCOPED_TRACE(scope == FontWarmUp::Engines ? "engines" : "engines and glyphs");
        auto held = std::make_shared<std::vector<QFont>>();
        const auto steps = appFontWarmUpSteps(scope, held);
        for (const auto &step : steps) step();
        EXPECT_TRUE(holds(*held, u"HankenGrotesk"_qs, 13, QFont::Medium));
        EXPECT_TRUE(holds(*held, u"Onest"_qs, 13, QFont::DemiBold));
        EXPECT_TRUE(holds(*held, appIconFontFamily(), 15, QFont::Normal));
        const std::vector<QFont> textFonts = appTextFonts();
        const bool everyTextFont = std::all_of(textFonts.begin(), textFonts.end(), [&](const QFont &font) {
            return std::find(held->begin(), held->end(), font) != held->end();
        });
        EXPECT_TRUE(everyTextFont);
    }
    // Without a holder the steps run as before.
    for (const auto &step : appFontWarmUpSteps(FontWarmUp::Engines)) step();
}
