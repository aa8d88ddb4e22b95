#pragma once

// One emoji drawn whole into the item's square, at the largest pixel size (up to the square's
// side) at which it fits, as a Text with `fontSizeMode: Text.Fit` draws it. Colour emoji are
// stored as compressed bitmaps that the font engine decodes again each time it lays out or paints
// them at a scaled size; this item draws each emoji once per family, side and device pixel
// ratio (a black-and-white character is then tinted per colour) and reuses the picture, so lists
// of many rows repaint and rebind without decoding.

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class EmojiGlyphItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    // The pen for a character the font has only in black and white (a colour emoji ignores it).
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit EmojiGlyphItem(QQuickItem *parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString &text);
    QString fontFamily() const { return family_; }
    void setFontFamily(const QString &family);
    QColor color() const { return color_; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

    // The emoji in a square of `side` device-independent pixels at `devicePixelRatio`, made once
    // and kept while the kept glyphs, and apart from them the kept tints, each stay within
    // kMaxCachedBytes (least recently used go first).
    static QImage picture(const QString &text, const QString &family, int side, qreal devicePixelRatio, QColor color);
    static constexpr qsizetype kMaxCachedBytes = 16 * 1024 * 1024;

signals:
    void textChanged();
    void fontFamilyChanged();
    void colorChanged();

protected:
    void updatePolish() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void refresh();
    // The picture for the current properties, when they changed since it was made.
    void makePicture();

    QString text_;
    QString family_;
    QColor color_ = Qt::black;
    QImage picture_;
    bool stale_ = false;
};
