#pragma once

// Drives a loaded QML window as a user would: items found by object name through the visual tree
// (delegates and popup contents have no QObject parent to search), clicks at an item's middle, and
// typing into a text field.

#include "support/run_task.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace rozi::test {

inline QQuickItem *findItem(QQuickItem *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

inline QQuickItem *findItem(QQuickWindow *window, const QString &name) { return findItem(window->contentItem(), name); }

inline bool itemShown(QQuickWindow *window, const QString &name) {
    QQuickItem *found = findItem(window, name);
    return found && found->isVisible();
}

// Lays out and draws the window now, so that item positions are the ones the user would see.
inline void settleLayout(QQuickWindow *window) {
    QCoreApplication::processEvents();
    (void)window->grabWindow();
}

// Clicks the middle of the item once it is shown; false when it never shows.
inline bool clickItem(QQuickWindow *window, const QString &name) {
    if (!spinUntil([&] { return itemShown(window, name); })) return false;
    settleLayout(window);
    QQuickItem *target = findItem(window, name);
    QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    QCoreApplication::processEvents();
    return true;
}

inline void typeKeys(QQuickWindow *window, const QString &text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
    QCoreApplication::processEvents();
}

// Clicks into the input `inputName` inside the item `name` and types `text`; false when the input
// never shows or does not take the focus.
inline bool typeInto(QQuickWindow *window, const QString &name, const QString &inputName, const QString &text) {
    if (!spinUntil([&] { return itemShown(window, name); })) return false;
    settleLayout(window);
    QQuickItem *input = findItem(findItem(window, name), inputName);
    if (!input) return false;
    QTest::mouseClick(window, Qt::LeftButton, {}, input->mapToScene(QPointF(input->width() / 2, input->height() / 2)).toPoint());
    if (!input->hasActiveFocus()) return false;
    typeKeys(window, text);
    return true;
}

// WCAG 2 contrast of two opaque colours: 1 for the same colour, 21 for black on white.
inline double contrastRatio(const QColor &a, const QColor &b) {
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour the window draws at `at` of `item` (item coordinates), as the user sees it.
inline QColor drawnColor(QQuickWindow *window, QQuickItem *item, QPointF at) {
    settleLayout(window);
    const QImage image = window->grabWindow();
    const QPointF scene = item->mapToScene(at) * image.devicePixelRatio();
    return image.pixelColor(scene.toPoint());
}

// Whether an item shown under `root` (itself included) has the text `text`.
inline bool showsText(QQuickItem *root, const QString &text) {
    if (!root || !root->isVisible()) return false;
    if (root->property("text").toString() == text) return true;
    const QList<QQuickItem *> children = root->childItems();
    return std::any_of(children.begin(), children.end(), [&text](QQuickItem *child) { return showsText(child, text); });
}

// Lays a screen out again just after its rows were replaced: the freed rows are deleted there and
// then, not on a later turn, and `object` (an item or a popup) flips between the widths `a` and `b`,
// twice. With Qt 6.4 a layout that still holds a freed row reads it in that pass and the process
// crashes.
inline void layOutAgainNow(QObject *object, qreal a, qreal b) {
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        object->setProperty("width", object->property("width").toReal() == a ? b : a);
    }
}

// `layOutAgainNow` each time the rows were replaced (`replaced` of `sender`). The connection ends
// with `object`.
template <typename Sender, typename Signal>
QMetaObject::Connection layOutAgainOnReplace(Sender *sender, Signal replaced, QObject *object, qreal a, qreal b) {
    return QObject::connect(sender, replaced, object, [object, a, b] { layOutAgainNow(object, a, b); });
}

// Whether the rows named `names` lie in `holder` as a list: each shown, as wide as the list that
// holds it, inside the height of every item between it and `holder` (a layout that kept a stale
// height for the list lays what follows over it), and below the row before without overlapping
// it. Empty when they do, else what is wrong with the first row that does not.
inline QString rowsLaidOutIn(QQuickItem *holder, const QStringList &names) {
    qreal bottom = 0;
    for (const QString &name : names) {
        QQuickItem *row = findItem(holder, name);
        if (!row || !row->isVisible()) return name + QStringLiteral(" is not shown");
        if (row->height() <= 0) return name + QStringLiteral(" has no height");
        if (row->parentItem() && std::abs(row->width() - row->parentItem()->width()) > 0.5)
            return name + QStringLiteral(" is %1 wide in a list %2 wide").arg(row->width()).arg(row->parentItem()->width());
        for (QQuickItem *around = row->parentItem(); around && around != holder; around = around->parentItem()) {
            const qreal end = row->mapRectToItem(around, QRectF(0, 0, row->width(), row->height())).bottom();
            if (end > around->height() + 0.5)
                return name + QStringLiteral(" ends at %1 in a %2 %3 high").arg(end).arg(QString::fromLatin1(around->metaObject()->className())).arg(around->height());
        }
        const QRectF at = row->mapRectToItem(holder, QRectF(0, 0, row->width(), row->height()));
        if (at.top() < bottom - 0.5) return name + QStringLiteral(" overlaps the row before it");
        if (at.bottom() > holder->height() + 0.5)
            return name + QStringLiteral(" ends at %1, below its holder's %2").arg(at.bottom()).arg(holder->height());
        bottom = at.bottom();
    }
    return {};
}

}  // namespace rozi::test
