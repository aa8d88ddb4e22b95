#pragma once

// Makes the empty side gutters of a centred reading column scroll that column: wheel and trackpad
// scrolling that no inner list took is handed to the first vertical list in the content.

#include "ui/controls/gutter_scroll.h"

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QWheelEvent;

class GutterScrollForwarder : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    // Pixels scrolled per wheel notch line (the platform's lines per notch apply on top).
    static constexpr double kWheelLinePixels = 20;

    explicit GutterScrollForwarder(QQuickItem *parent = nullptr);

    // What a vertical scrolling item reports; nothing for any other item.
    static std::optional<ScrollExtent> scrollExtentOf(const QQuickItem *item);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    bool forwardWheel(QWheelEvent *event);
    bool forwardPan(QWheelEvent *event);
    static bool scrollBy(QQuickItem *item, double amount);
};
