#include "ui/controls/emoji_glyph_item.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFontDatabase>
#include <QImage>
#include <QQuickWindow>

namespace {

// Counts the pixels drawn in roughly `colour` (any opacity).
int pixelsOf(const QImage &image, QColor colour) {
    int n = 0;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor c = QColor::fromRgba(plain.pixel(x, y));
            if (c.alpha() > 128 && std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

struct DensityCase {
    qreal ratio;
    int pixels;
};

// A dense screen gets a picture of as many device pixels, not a small one scaled up.
TEST(EmojiGlyphItem, ThePictureIsDrawnAtTheScreensPixelDensity) {
    const DensityCase cases[] = {{1.0, 48}, {1.5, 72}, {2.0, 96}, {3.0, 144}};
    for (const DensityCase &c : cases) {
        SCOPED_TRACE(c.ratio);
        const QImage image = EmojiGlyphItem::picture(QStringLiteral("A"), QString(), 48, c.ratio, Qt::black);
        EXPECT_EQ(image.width(), c.pixels);
        EXPECT_EQ(image.height(), c.pixels);
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), c.ratio);
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(48, 48));
        EXPECT_GT(pixelsOf(image, Qt::black), 0);
    }
}

// A character the font has only in black and white takes the item's colour; each colour is its
// own picture, so one tile's colour never shows on another's.
TEST(EmojiGlyphItem, AMonochromeCharacterIsDrawnInTheGivenColour) {
    const QImage red = EmojiGlyphItem::picture(QStringLiteral("W"), QString(), 40, 1.0, QColor("#ff0000"));
    const QImage blue = EmojiGlyphItem::picture(QStringLiteral("W"), QString(), 40, 1.0, QColor("#0000ff"));
    EXPECT_GT(pixelsOf(red, QColor("#ff0000")), 0);
    EXPECT_EQ(pixelsOf(red, QColor("#0000ff")), 0);
    EXPECT_GT(pixelsOf(blue, QColor("#0000ff")), 0);
    EXPECT_EQ(pixelsOf(blue, QColor("#ff0000")), 0);
}

// Another colour is the same glyph tinted: every colour covers exactly the pixels black covers.
TEST(EmojiGlyphItem, EveryColourCoversTheSameShape) {
    const QImage black = EmojiGlyphItem::picture(QStringLiteral("G"), QString(), 44, 1.0, Qt::black).convertToFormat(QImage::Format_ARGB32);
    for (const char *colour : {"#ff0000", "#123456", "#fde68a", "#ffffff"}) {
        SCOPED_TRACE(colour);
        const QImage image = EmojiGlyphItem::picture(QStringLiteral("G"), QString(), 44, 1.0, QColor(colour)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), black.size());
        int covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                EXPECT_EQ(qAlpha(image.pixel(x, y)), qAlpha(black.pixel(x, y))) << x << "," << y;
                covered += qAlpha(image.pixel(x, y)) > 0;
            }
        EXPECT_GT(covered, 0);
        EXPECT_GT(pixelsOf(image, QColor(colour)), 0);
    }
}

// A colour emoji keeps its own colours whatever the item's colour.
TEST(EmojiGlyphItem, AColourEmojiIgnoresTheColour) {
    const QString family = QStringLiteral("Noto Color Emoji");
    if (!QFontDatabase::families().contains(family)) GTEST_SKIP() << "no colour emoji font here";
    const QString folder = QString::fromUcs4(U"\U0001F4C1");
    const QImage red = EmojiGlyphItem::picture(folder, family, 60, 1.0, QColor("#ff0000"));
    const QImage blue = EmojiGlyphItem::picture(folder, family, 60, 1.0, QColor("#0000ff"));
    EXPECT_EQ(red, blue);
    EXPECT_GT(pixelsOf(red, QColor("#f4b400")) + pixelsOf(red, QColor("#fbc02d")) + pixelsOf(red, QColor("#ffa000")), 0)
        << "the folder is drawn in its own yellow";
}

// A plain character beside a colour emoji (drawn from another font) takes the item's colour while
// the emoji keeps its own: neither is flattened into the other.
TEST(EmojiGlyphItem, APlainCharacterBesideAColourEmojiTakesTheColourAndTheEmojiKeepsItsOwn) {
    const QString family = QStringLiteral("Noto Color Emoji");
    if (!QFontDatabase::families().contains(family)) GTEST_SKIP() << "no colour emoji font here";
    const QString text = QStringLiteral("W") + QString::fromUcs4(U"\U0001F4C1");
    const auto yellow = [](const QImage &image) {
        return pixelsOf(image, QColor("#f4b400")) + pixelsOf(image, QColor("#fbc02d")) + pixelsOf(image, QColor("#ffa000"));
    };
    for (const char *colour : {"#ff0000", "#0000ff"}) {
        SCOPED_TRACE(colour);
        const QImage image = EmojiGlyphItem::picture(text, family, 80, 1.0, QColor(colour));
        EXPECT_GT(pixelsOf(image, QColor(colour)), 0) << "the plain character in the item's colour";
        EXPECT_GT(yellow(image), 0) << "the folder in its own yellow";
    }
}

// A picture too large to keep is still drawn; the kept ones stay within the bound.
TEST(EmojiGlyphItem, APictureLargerThanTheCacheIsStillMade) {
    const QImage big = EmojiGlyphItem::picture(QStringLiteral("A"), QString(), 2100, 1.0, Qt::black);
    ASSERT_GT(big.sizeInBytes(), EmojiGlyphItem::kMaxCachedBytes);
    EXPECT_EQ(big.width(), 2100);
    EXPECT_GT(pixelsOf(big, Qt::black), 0);
}

// Shown in a window, the item draws what its properties say at the frame, however many of them
// changed before it (a rebound tile sets the text, then the colour), and again after each change.
TEST(EmojiGlyphItem, AFrameShowsTheLatestTextAndColour) {
    QQuickWindow window;
    window.resize(64, 64);
    window.setColor(Qt::white);
    EmojiGlyphItem item(window.contentItem());
    item.setSize(QSizeF(48, 48));
    window.show();
    const QColor red("#ff0000"), blue("#0000ff"), green("#00aa00");
    item.setText(QStringLiteral("W"));
    item.setColor(red);
    item.setColor(blue);
    QImage shown = window.grabWindow();
    EXPECT_GT(pixelsOf(shown, blue), 20);
    EXPECT_EQ(pixelsOf(shown, red), 0) << "an earlier colour shows";
    item.setColor(green);
    shown = window.grabWindow();
    EXPECT_GT(pixelsOf(shown, green), 20);
    EXPECT_EQ(pixelsOf(shown, blue), 0);
    item.setText(QString());
    shown = window.grabWindow();
    EXPECT_EQ(pixelsOf(shown, green), 0) << "no text draws nothing";
}

}  // namespace
