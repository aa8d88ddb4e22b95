/*
 * Tracks page routes in a list and hands the last living one to a callback after pushes, removals
 * and replacements. Pop and remove share one path, and publishTop decides whether the callback
 * runs now or after the current frame.
 */
#include "shell/top_page_route_observer.h"

#include <algorithm>

TopPageRouteObserver::TopPageRouteObserver(Publish publish, FramePhase *phase, QObject *parent)
    : QObject(parent), publish_(std::move(publish)), phase_(phase) {}

bool TopPageRouteObserver::isPageRoute(const QObject *route) { return route && route->inherits("QQuickItem"); }

void TopPageRouteObserver::didPush(QObject *route, QObject *) {
    if (!isPageRoute(route)) return;
    routes_.emplace_back(route);
    publishTop();
}

void TopPageRouteObserver::didPop(QObject *route, QObject *) { removeRoute(route); }

void TopPageRouteObserver::didRemove(QObject *route, QObject *) { removeRoute(route); }

void TopPageRouteObserver::didReplace(QObject *newRoute, QObject *oldRoute) {
    if (oldRoute) {
        const auto it = std::find(routes_.begin(), routes_.end(), oldRoute);
        if (it != routes_.end()) {
            // The new page takes the old one's place, so replacing a covered page leaves the top
            // unchanged.
            if (isPageRoute(newRoute))
                *it = newRoute;
            else
                routes_.erase(it);
        }
    }
    publishTop();
}

void TopPageRouteObserver::removeRoute(QObject *route) {
    const auto it = std::find(routes_.begin(), routes_.end(), route);
    // Dialogs were not listed by didPush, so closing one ends here without publishing.
    if (it == routes_.end()) return;
    routes_.erase(it);
    publishTop();
}

std::vector<QObject *> TopPageRouteObserver::pageRoutes() const {
    std::vector<QObject *> out;
    for (const auto &r : routes_)
        if (r) out.push_back(r.data());
    return out;
}

QObject *TopPageRouteObserver::top() const {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

void TopPageRouteObserver::publishTop() {
    if (!phase_ || !phase_->producingFrame()) {
        publish_(top());
        return;
    }
    QPointer<TopPageRouteObserver> self(this);
    // top() is read inside the callback, so two pushes during one frame both publish the final
    // page. The guard covers an observer destroyed before then.
    phase_->afterFrame([self] {
        if (self) self->publish_(self->top());
    });
}
