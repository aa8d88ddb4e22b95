#pragma once

#include "shell/frame_phase.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

// Keeps the full-page routes of the navigator, oldest first, and publishes the topmost one (or
// null) through `publish`. Routes are the navigator's objects: a page route is a visual item; a
// dialog, sheet or popup is not and is ignored. While a frame is being produced the publication
// waits until after that frame and then publishes the list of that moment. Main thread only.
class TopPageRouteObserver : public QObject {
    Q_OBJECT
public:
    using Publish = std::function<void(QObject *topPageRoute)>;

    // `phase` is not owned; null publishes at once.
    explicit TopPageRouteObserver(Publish publish, FramePhase *phase = nullptr, QObject *parent = nullptr);

    void setFramePhase(FramePhase *phase) { phase_ = phase; }

    static bool isPageRoute(const QObject *route);

    void didPush(QObject *route, QObject *previousRoute);
    void didPop(QObject *route, QObject *previousRoute);
    void didRemove(QObject *route, QObject *previousRoute);
    void didReplace(QObject *newRoute, QObject *oldRoute);

    // The page routes on the navigator, oldest first (routes destroyed meanwhile are dropped).
    std::vector<QObject *> pageRoutes() const;

private:
    void removeRoute(QObject *route);
    void publishTop();
    QObject *top() const;

    Publish publish_;
    FramePhase *phase_;
    std::vector<QPointer<QObject>> routes_;
};
