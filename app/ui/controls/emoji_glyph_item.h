#pragma once

// One emoji drawn whole into the item's square, at the largest pixel size (up to the square's
// side) at which it fits, as a Text with `fontSizeMode: Text.Fit` draws it. Colour emoji are
// stored as compressed bitmaps that the font engine decodes again each time it lays out or paints
// them at a scaled size; this item draws each emoji once per family and side and reuses the
// picture, so lists of many rows repaint and rebind without decoding.

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class EmojiGlyphItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
public:
    explicit EmojiGlyphItem(QQuickItem *parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString &text);
    QString fontFamily() const { return family_; }
    void setFontFamily(const QString &family);

    void paint(QPainter *painter) override;

    // The emoji in a square of `side` pixels, made once and kept (a few hundred at most).
    static QImage picture(const QString &text, const QString &family, int side);

signals:
    void textChanged();
    void fontFamilyChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void refresh();

    QString text_;
    QString family_;
    QImage picture_;
};
