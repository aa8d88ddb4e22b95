#include "ui/controls/emoji_glyph_item.h"

#include <QCache>
#include <QFont>
#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace {

struct PictureKey {
    QString text;
    QString family;
    int side = 0;
    qreal devicePixelRatio = 1;
    QRgb color = 0;
    bool operator==(const PictureKey &) const = default;
};

size_t qHash(const PictureKey &key, size_t seed = 0) {
    return qHashMulti(seed, key.text, key.family, key.side, key.devicePixelRatio, key.color);
}

}  // namespace

EmojiGlyphItem::EmojiGlyphItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void EmojiGlyphItem::setText(const QString &text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
    refresh();
}

void EmojiGlyphItem::setFontFamily(const QString &family) {
    if (family_ == family) return;
    family_ = family;
    emit fontFamilyChanged();
    refresh();
}

void EmojiGlyphItem::setColor(const QColor &color) {
    if (color_ == color) return;
    color_ = color;
    emit colorChanged();
    refresh();
}

void EmojiGlyphItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) refresh();
}

void EmojiGlyphItem::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickPaintedItem::itemChange(change, value);
    // Another window or screen: the picture is made again at its pixel density.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) refresh();
}

void EmojiGlyphItem::refresh() {
    // Made once before the next frame, however many of its properties changed meanwhile (a row
    // rebound to another topic sets the text and then the colour): in the polish that precedes the
    // frame, so that the frame only draws it.
    stale_ = true;
    polish();
    update();
}

void EmojiGlyphItem::updatePolish() { makePicture(); }

void EmojiGlyphItem::makePicture() {
    if (!stale_) return;
    stale_ = false;
    const int side = int(std::floor(std::min(width(), height())));
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    picture_ = text_.isEmpty() || side <= 0 ? QImage() : picture(text_, family_, side, ratio, color_);
}

void EmojiGlyphItem::paint(QPainter *painter) {
    makePicture();
    if (picture_.isNull()) return;
    const QSizeF drawn = picture_.deviceIndependentSize();
    painter->drawImage(QPointF((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0), picture_);
}

namespace {

// The font at the largest whole pixel size (at most the side) at which one line of the text fits
// the square.
QFont fittedFont(const QString &text, const QString &family, int side) {
    QFont font(family);
    const auto fits = [&](int size) {
        font.setPixelSize(size);
        const QFontMetricsF metrics(font);
        return metrics.horizontalAdvance(text) <= side && metrics.height() <= side;
    };
    int size = side;
    if (!fits(size)) {
        // The advance grows with the size: start from the proportional guess and step to the edge.
        font.setPixelSize(side);
        const QFontMetricsF metrics(font);
        const qreal scale = std::min(side / std::max<qreal>(1, metrics.horizontalAdvance(text)), side / std::max<qreal>(1, metrics.height()));
        size = std::clamp(int(std::floor(side * scale)), 1, side);
        while (size > 1 && !fits(size)) --size;
        while (size < side && fits(size + 1)) ++size;
        font.setPixelSize(size);
    }
    return font;
}

// The text drawn into the square with `pen`.
QImage drawFitted(const QString &text, const QFont &font, int side, qreal ratio, const QColor &pen) {
    // Drawn at the screen's pixel density, so a dense screen shows it as sharp as text.
    const int pixels = int(std::ceil(side * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    return image;
}

// `mask` (a glyph drawn in opaque white) in `color`: what drawing it with that pen gives.
QImage tinted(const QImage &mask, const QColor &color) {
    QImage image = mask;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), color);
    return image;
}

// The picture of a text in any colour: a colour emoji as drawn, or, for characters the font has
// only in black and white, their coverage in white to be tinted. A text of both kinds (a plain
// character drawn from a fallback font beside a colour emoji) is drawn again per colour.
struct Glyph {
    enum class Kind { Colour, Monochrome, Mixed };
    QImage image;
    Kind kind = Kind::Colour;
    QFont font;
};

// Whether every pixel of the white and black drawings is the same coverage in the pen's colour,
// i.e. nothing of the text keeps colours of its own.
bool coverageOnly(const QImage &white, const QImage &black) {
    for (int y = 0; y < white.height(); ++y) {
        const QRgb *w = reinterpret_cast<const QRgb *>(white.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(black.constScanLine(y));
        for (int x = 0; x < white.width(); ++x) {
            const int a = qAlpha(w[x]);
            if (w[x] != qRgba(a, a, a, a) || b[x] != qRgba(0, 0, 0, a)) return false;
        }
    }
    return true;
}

}  // namespace

QImage EmojiGlyphItem::picture(const QString &text, const QString &family, int side, qreal devicePixelRatio, QColor color) {
    // The font work (the size search and the drawing, which decodes a colour emoji's bitmap) is
    // done once per text, family, side and density; each colour is then a tint of that picture.
    static QCache<PictureKey, Glyph> glyphs(kMaxCachedBytes);
    static QCache<PictureKey, QImage> pictures(kMaxCachedBytes);
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const PictureKey key{text, family, side, ratio, color.rgba()};
    if (const QImage *found = pictures.object(key)) return *found;
    const PictureKey glyphKey{text, family, side, ratio, 0};
    Glyph glyph;
    if (const Glyph *known = glyphs.object(glyphKey)) {
        glyph = *known;
    } else {
        // A pen that changes nothing marks a colour emoji.
        glyph.font = fittedFont(text, family, side);
        glyph.image = drawFitted(text, glyph.font, side, ratio, Qt::white);
        const QImage black = drawFitted(text, glyph.font, side, ratio, Qt::black);
        glyph.kind = glyph.image == black              ? Glyph::Kind::Colour
                     : coverageOnly(glyph.image, black) ? Glyph::Kind::Monochrome
                                                        : Glyph::Kind::Mixed;
        glyphs.insert(glyphKey, new Glyph(glyph), qsizetype(std::min<qint64>(glyph.image.sizeInBytes(), kMaxCachedBytes + 1)));
    }
    // A colour emoji is the same picture in every colour: kept once, among the glyphs.
    if (glyph.kind == Glyph::Kind::Colour) return glyph.image;
    const QImage image = glyph.kind == Glyph::Kind::Monochrome ? tinted(glyph.image, color) : drawFitted(text, glyph.font, side, ratio, color);
    // A picture larger than the whole bound is returned without being kept.
    pictures.insert(key, new QImage(image), qsizetype(std::min<qint64>(image.sizeInBytes(), kMaxCachedBytes + 1)));
    return image;
}
