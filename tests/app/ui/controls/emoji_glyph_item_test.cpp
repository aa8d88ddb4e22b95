#include "ui/controls/emoji_glyph_item.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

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

// A picture too large to keep is still drawn; the kept ones stay within the bound.
TEST(EmojiGlyphItem, APictureLargerThanTheCacheIsStillMade) {
    const QImage big = EmojiGlyphItem::picture(QStringLiteral("A"), QString(), 2100, 1.0, Qt::black);
    ASSERT_GT(big.sizeInBytes(), EmojiGlyphItem::kMaxCachedBytes);
    EXPECT_EQ(big.width(), 2100);
    EXPECT_GT(pixelsOf(big, Qt::black), 0);
}

}  // namespace
