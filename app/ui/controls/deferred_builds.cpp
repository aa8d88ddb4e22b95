#include "ui/controls/deferred_builds.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

DeferredBuilds::DeferredBuilds(QObject *parent) : QObject(parent) {}

void DeferredBuilds::afterNextFrame(QQuickItem *loader) {
    if (!loader) return;
    QQuickWindow *window = loader->window();
    if (!window) {
        // Placed in a window later (a page made before it is put on the stack): wait from then on.
        auto pending = std::make_shared<QMetaObject::Connection>();
        *pending = connect(loader, &QQuickItem::windowChanged, this, [this, pending, loader](QQuickWindow *now) {
            if (!now) return;
            disconnect(*pending);
            afterNextFrame(loader);
        });
        return;
    }
    Waiting &entry = waiting_[window];
    entry.loaders.append(loader);
    if (entry.frame) return;
    // Queued: the loaders start after whatever else waits on the frame (the render thread's
    // report, where there is one, reaches this thread that way too).
    entry.batch = ++batches_;
    entry.frame = connect(window, &QQuickWindow::frameSwapped, this,
                          [this, window, batch = entry.batch] { frameShown(window, batch); }, Qt::QueuedConnection);
    entry.gone = connect(window, &QObject::destroyed, this, [this, window] { waiting_.remove(window); });
}

void DeferredBuilds::frameShown(QQuickWindow *window, quint64 batch) {
    // A report queued before its batch was served (or its window went) finds nothing to start.
    const auto it = waiting_.find(window);
    if (it == waiting_.end() || it->batch != batch) return;
    const Waiting entry = std::move(*it);
    waiting_.erase(it);
    disconnect(entry.frame);
    disconnect(entry.gone);
    for (const QPointer<QQuickItem> &loader : entry.loaders)
        if (loader && !loader->property("active").toBool()) loader->setProperty("active", true);
}
