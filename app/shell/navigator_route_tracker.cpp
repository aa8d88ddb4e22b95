/*
 * Turns changes of a StackView into route events for the title-bar inset's observer. The view's
 * signals carry no detail, so each one runs sync(), which compares the pages now on the stack with
 * those remembered from the last run and reports the difference. The tracker also lends the
 * observer its frame phase and takes it back on destruction.
 */
#include "shell/navigator_route_tracker.h"

#include "shell/mac_os_title_bar_inset.h"
#include "shell/top_page_route_observer.h"

#include <QMetaObject>

#include <algorithm>

NavigatorRouteTracker::NavigatorRouteTracker(QObject *parent) : QObject(parent) {}

NavigatorRouteTracker::~NavigatorRouteTracker() {
    // The observer holds a plain pointer to a member of this object, which would dangle after
    // destruction.
    if (phaseInstalled_) MacOSTitleBarInset::routeObserver().setFramePhase(nullptr);
}

void NavigatorRouteTracker::setNavigator(QQuickItem *navigator) {
    if (navigator_ == navigator) return;
    if (navigator_) disconnect(navigator_, nullptr, this, nullptr);
    navigator_ = navigator;
    framePhase_.setNavigator(navigator);
    if (navigator_) {
        MacOSTitleBarInset::routeObserver().setFramePhase(&framePhase_);
        phaseInstalled_ = true;
        connect(navigator_, SIGNAL(depthChanged()), this, SLOT(sync()));
        connect(navigator_, SIGNAL(currentItemChanged()), this, SLOT(sync()));
    }
    sync();
    emit navigatorChanged();
}

std::vector<QObject *> NavigatorRouteTracker::currentPages() const {
    std::vector<QObject *> out;
    if (!navigator_) return out;
    const int depth = navigator_->property("depth").toInt();
    for (int i = 0; i < depth; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(navigator_, "get", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        if (item) out.push_back(item);  // pages below the top may not be loaded yet
    }
    return out;
}

void NavigatorRouteTracker::sync() {
    const std::vector<QObject *> now = currentPages();
    std::vector<QObject *> before;
    // Pages destroyed since the last run read as null and are left out of the comparison.
    for (const auto &p : pages_)
        if (p) before.push_back(p.data());
    std::vector<QObject *> removed, added;
    for (QObject *p : before)
        if (std::find(now.begin(), now.end(), p) == now.end()) removed.push_back(p);
    for (QObject *p : now)
        if (std::find(before.begin(), before.end(), p) == before.end()) added.push_back(p);
    pages_.assign(now.begin(), now.end());
    // One stack change can fire both connected signals; the second run finds no difference and
    // stops here.
    if (removed.empty() && added.empty()) return;

    TopPageRouteObserver &observer = MacOSTitleBarInset::routeObserver();
    // With A, B becoming A, C this is didReplace(C, B), not a pop followed by a push.
    if (removed.size() == 1 && added.size() == 1 && removed[0] == before.back() && added[0] == now.back()) {
        observer.didReplace(added[0], removed[0]);
        return;
    }
    // Removals from the top down, then pushes in stack order.
    std::vector<QObject *> stack = before;
    // With A, B, C becoming A, this reports didPop(C, B) and then didPop(B, A).
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        const auto at = std::find(stack.begin(), stack.end(), *it);
        const bool onTop = at + 1 == stack.end();
        QObject *below = at == stack.begin() ? nullptr : *(at - 1);
        stack.erase(at);
        if (onTop)
            observer.didPop(*it, below);
        else
            observer.didRemove(*it, below);
    }
    for (QObject *page : added) {
        observer.didPush(page, stack.empty() ? nullptr : stack.back());
        stack.push_back(page);
    }
}
