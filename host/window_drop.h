#pragma once

// Dropping files on a window as a file manager does: the drag enters, moves and is dropped at one
// point, so whatever drop area lies there takes it (the window's own, or a files section's). Shared
// by the screenshot mode's --drop and the test UI driver; Qt Quick only.
#include <QCoreApplication>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "scroll_into_view.h"

// The shown files section that takes drops itself (an attachment drop scope), scrolled into view;
// none when no such section shows.
inline QQuickItem *shownAttachmentDropScope(QQuickItem *item) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return nullptr;
    if (QByteArray(item->metaObject()->className()).startsWith("AttachmentDropScope") && item->width() > 0 && item->height() > 0) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = shownAttachmentDropScope(child)) return found;
    return nullptr;
}

// Where a user drops: on a files section that shows (the middle of its part on screen), else in
// the middle of the window.
inline QPoint dropPoint(QQuickWindow *window) {
    if (QQuickItem *scope = shownAttachmentDropScope(window->contentItem())) {
        scrollIntoView(scope);
        QRectF rect = scope->mapRectToScene(QRectF(0, 0, scope->width(), scope->height()));
        rect &= QRectF(QPointF(0, 0), QSizeF(window->size()));
        if (!rect.isEmpty()) return rect.center().toPoint();
    }
    return QPoint(window->width() / 2, window->height() / 2);
}

// Answers whether something at that point took the drag.
inline bool dropOnWindow(QQuickWindow *window, const QList<QUrl> &urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = dropPoint(window);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &dropped);
    return true;
}
