#include "ui/theme/app_fonts.h"

#include "runtime/logger.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QResource>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace {

constexpr const char *kFontFiles[] = {
    "Onest-Regular.ttf",          "Onest-Medium.ttf",          "Onest-SemiBold.ttf",
    "Onest-Bold.ttf",             "PlayfairDisplay-Regular.ttf", "PlayfairDisplay-SemiBold.ttf",
    "HankenGrotesk-Regular.ttf",  "HankenGrotesk-Medium.ttf",  "HankenGrotesk-SemiBold.ttf",
    "lucide.ttf",
};

// Family names used by the theme and the controls, and the family the font file declares.
constexpr std::pair<const char *, const char *> kFamilyAliases[] = {
    {"PlayfairDisplay", "Playfair Display"},
    {"HankenGrotesk", "Hanken Grotesk"},
};

// The text sizes and weights of the screens, and the sizes of their icons and display titles (a
// topic's screen: its name at 24, its icon at 26 and its watermark at 84 and 420).
constexpr int kTextPixelSizes[] = {10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24};
constexpr QFont::Weight kTextWeights[] = {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold};
constexpr int kIconPixelSizes[] = {12, 13, 14, 15, 16, 18, 20, 24, 26, 28, 30, 36, 84, 420};
constexpr int kDisplayPixelSizes[] = {26, 34};

// The characters most text of the screens is made of, and the narrow no-break space ICU puts
// before "AM"/"PM" in times (the text family lacks it, so it loads a fallback font).
constexpr char16_t kSampleText[] =
    u"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;!?-–—'\"()[]/&%+#@•… ";

// The icons the main window's first frame shows, by pixel size.
constexpr std::pair<int, const char16_t *> kFirstFrameIcons[] = {
    {20, u"\uE55A\uE0D7\uE412\uE154\uE151"},
    {15, u"\uE06C\uE0B2\uE102\uE145\uE21D\uE29A"},
    {14, u"\uE06D"},
};
// The first frame's texts outside the application family: the filter button and the empty view's title.
constexpr std::tuple<const char *, int, QFont::Weight> kFirstFrameOtherFonts[] = {
    {"HankenGrotesk", 13, QFont::Medium},
    {"PlayfairDisplay", 34, QFont::Normal},
};

}  // namespace

QStringList bundledFontFiles() {
    QStringList files;
    for (const char *name : kFontFiles) files << QStringLiteral(":/Rozi/fonts/") + QLatin1String(name);
    return files;
}

QByteArray embeddedFontData(const QString &file) {
    if (!file.startsWith(u':')) return {};
    const QResource resource(file);
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression ||
        !resource.data() || resource.size() <= 0)
        return {};
    return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
}

namespace {

// An embedded font is registered from its bytes in place; the database would otherwise read the
// file into a copy of its own, and the font engine each face it draws into one more.
int addFontFile(const QString &file) {
    const QByteArray inPlace = embeddedFontData(file);
    return inPlace.isEmpty() ? QFontDatabase::addApplicationFont(file) : QFontDatabase::addApplicationFontFromData(inPlace);
}

}  // namespace

AppFontsReport registerFontFiles(const QStringList &files, const QHash<QString, int> &registered) {
    AppFontsReport report;
    for (const QString &file : files) {
        const auto known = registered.constFind(file);
        const int id = known != registered.constEnd() ? *known : addFontFile(file);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            if (id >= 0) QFontDatabase::removeApplicationFont(id);
            report.failed << file;
            logger().e("[Fonts] Could not load font " + file);
            continue;
        }
        // A file also lists its weight-specific legacy family ("Onest Medium"); the first is the
        // family it belongs to.
        if (!report.families.contains(families.first())) report.families << families.first();
    }
    logger().i("[Fonts] Loaded font families: " + report.families.join(QStringLiteral(", ")));
    return report;
}

namespace {

// The splash's family: its file is registered before the splash's first frame, the others after.
QString splashFontFile() { return QStringLiteral(":/Rozi/fonts/PlayfairDisplay-Regular.ttf"); }

std::optional<int> &splashFontId() {
    static std::optional<int> id;
    return id;
}

// The colour emoji families of the platforms, the first installed one taken.
constexpr const char *kEmojiFamilies[] = {"Noto Color Emoji", "Apple Color Emoji", "Segoe UI Emoji", "Twemoji Mozilla", "Onest"};

void insertFamilyAliases() {
    for (const auto &[alias, family] : kFamilyAliases)
        QFont::insertSubstitution(QLatin1String(alias), QLatin1String(family));
    QStringList emoji;
    for (const char *family : kEmojiFamilies) emoji << QLatin1String(family);
    QFont::insertSubstitutions(appEmojiFontFamily(), emoji);
}

}  // namespace

void registerSplashFont() {
    if (splashFontId()) return;
    splashFontId() = addFontFile(splashFontFile());
    insertFamilyAliases();
}

AppFontsReport registerAppFonts() {
    static std::optional<AppFontsReport> registered;
    if (registered) return *registered;
    registerSplashFont();
    // The splash's file is read again only when its early registration failed.
    QHash<QString, int> early;
    if (*splashFontId() >= 0) early.insert(splashFontFile(), *splashFontId());
    registered = registerFontFiles(bundledFontFiles(), early);
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("Onest")});
    QGuiApplication::setFont(font);
    return *registered;
}

std::vector<std::function<void()>> appFontWarmUpSteps(FontWarmUp scope, std::shared_ptr<std::vector<QFont>> held) {
    const auto load = [held](const QString &family, QFont::Weight weight, const auto &sizes) {
        for (const int size : sizes) {
            QFont font(family);
            font.setPixelSize(size);
            font.setWeight(weight);
            QFontMetricsF(font).height();
            if (held) held->push_back(font);
        }
    };
    std::vector<std::function<void()>> steps;
    for (const char *family : {"Onest", "HankenGrotesk"})
        for (const QFont::Weight weight : kTextWeights)
            steps.push_back([load, family = QString::fromLatin1(family), weight] { load(family, weight, kTextPixelSizes); });
    steps.push_back([load] { load(appIconFontFamily(), QFont::Normal, kIconPixelSizes); });
    steps.push_back([load] { load(QStringLiteral("PlayfairDisplay"), QFont::Normal, kDisplayPixelSizes); });
    if (scope == FontWarmUp::Engines) return steps;
    // Then the application family's glyphs at each text size and weight, one size and weight a
    // step: drawing the sample text once loads their metrics and renders them into the engines'
    // glyph caches, which the screens' first frames would otherwise fill while they lay out and
    // draw their text.
    for (const QFont &font : appTextFonts())
        steps.push_back([font, held] {
            warmUpGlyphs(font);
            if (held) held->push_back(font);
        });
    // Then the rest of the main window's first frame, a font a step: its icons (the rail's pages
    // at 20, the toolbars' at 15 and 14) wherever they fall between pixels, the rail's centred
    // labels likewise, and the few texts in the other families.
    for (const auto &[size, icons] : kFirstFrameIcons)
        steps.push_back([size, icons, held] {
            QFont font(appIconFontFamily());
            font.setPixelSize(size);
            for (int quarter = 0; quarter < 4; ++quarter) warmUpGlyphs(font, QString::fromUtf16(icons), quarter);
            if (held) held->push_back(font);
        });
    steps.push_back([held] {
        QFont label = QGuiApplication::font();
        label.setPixelSize(10);
        for (int quarter = 1; quarter < 4; ++quarter) warmUpGlyphs(label, {}, quarter);
        if (held) held->push_back(label);
    });
    for (const auto &[family, size, weight] : kFirstFrameOtherFonts)
        steps.push_back([family, size, weight, held] {
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(size);
            font.setWeight(weight);
            warmUpGlyphs(font);
            if (held) held->push_back(font);
        });
    return steps;
}

std::vector<QFont> appTextFonts() {
    std::vector<QFont> fonts;
    for (const QFont::Weight weight : kTextWeights)
        for (const int size : kTextPixelSizes) {
            QFont font = QGuiApplication::font();
            font.setPixelSize(size);
            font.setWeight(weight);
            fonts.push_back(font);
        }
    return fonts;
}

void warmUpGlyphs(const QFont &font, const QString &text, int quarterPixels) {
    const QString drawn = text.isEmpty() ? QString::fromUtf16(kSampleText) : text;
    const int size = std::max(1, QFontInfo(font).pixelSize());
    // Wide enough for the whole line: glyphs outside the canvas may not be drawn.
    QImage canvas(size * std::max<qsizetype>(64, drawn.size()), size * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.drawText(QPointF(std::clamp(quarterPixels, 0, 3) * 0.25, size), drawn);
}
