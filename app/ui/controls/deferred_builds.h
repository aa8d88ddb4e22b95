#pragma once

// Turns on the DeferredLoaders of a window once that window has shown its next frame. One
// connection per window and frame serves all of them, where a connection object of each loader's
// own made the page's first frame wait for dozens of them.

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

class DeferredBuilds : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit DeferredBuilds(QObject *parent = nullptr);

    // Sets the loader's `active` once its window has shown a frame after this call; a loader not
    // yet in a window waits for one first. A loader already active, or destroyed by then, is left.
    Q_INVOKABLE void afterNextFrame(QQuickItem *loader);

private:
    struct Waiting {
        QList<QPointer<QQuickItem>> loaders;
        QMetaObject::Connection frame;
        QMetaObject::Connection gone;
        quint64 batch = 0;
    };
    void frameShown(QQuickWindow *window, quint64 batch);

    QHash<QQuickWindow *, Waiting> waiting_;
    quint64 batches_ = 0;
};
