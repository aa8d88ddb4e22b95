#include "ui/controls/emoji_glyph_item.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxPictures = 256;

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

void EmojiGlyphItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) refresh();
}

void EmojiGlyphItem::refresh() {
    // Made as soon as it is known, so that the frame that first shows it only draws it.
    const int side = int(std::floor(std::min(width(), height())));
    picture_ = text_.isEmpty() || side <= 0 ? QImage() : picture(text_, family_, side);
    update();
}

void EmojiGlyphItem::paint(QPainter *painter) {
    if (picture_.isNull()) return;
    const QPointF at((width() - picture_.width()) / 2.0, (height() - picture_.height()) / 2.0);
    painter->drawImage(at, picture_);
}

QImage EmojiGlyphItem::picture(const QString &text, const QString &family, int side) {
    static QHash<QString, QImage> pictures;
    const QString key = family + QChar(0) + QString::number(side) + QChar(0) + text;
    if (const auto found = pictures.constFind(key); found != pictures.constEnd()) return *found;
    if (pictures.size() >= kMaxPictures) pictures.clear();
    // The largest whole pixel size, at most the side, at which one line of the text fits the square.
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
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    }
    pictures.insert(key, image);
    return image;
}
