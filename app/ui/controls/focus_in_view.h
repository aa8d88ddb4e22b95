#pragma once

// Keeps the keyboard focus in sight: when the window's focus moves to an item inside a vertical
// scrolling list, the list scrolls just enough to show the item (with a small margin).

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The content offset that shows the span [itemTop, itemTop + itemHeight) of a list's content in a
// view of `viewHeight` now at `offset`, `margin` from its edges, within the list's scroll range
// [scrollStart, scrollEnd - viewHeight]; nothing when the span is already shown.
std::optional<double> focusScrollOffset(double offset, double viewHeight, double scrollStart, double scrollEnd, double itemTop,
                                        double itemHeight, double margin);

class FocusInView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit FocusInView(QQuickItem *parent = nullptr);
    ~FocusInView() override;

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void follow(QQuickWindow *window);
    void reveal();
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection connection_;
};
