/*
 * Publishes the topmost page route: the observer's callback hands each route to the single inset
 * object, which signals changes.
 */
#include "main/mac_os_title_bar_inset.h"

MacOSTitleBarInset &MacOSTitleBarInset::instance() {
    static MacOSTitleBarInset *inset = new MacOSTitleBarInset();
    return *inset;
}

TopPageRouteObserver &MacOSTitleBarInset::routeObserver() {
    static TopPageRouteObserver *observer =
        new TopPageRouteObserver([](QObject *route) { instance().setTopPageRoute(route); }, nullptr, &instance());
    return *observer;
}

void MacOSTitleBarInset::setTopPageRoute(QObject *route) {
    // Repeated reports of the same route stop here, without a signal.
    if (topPageRoute_.data() == route) return;
    topPageRoute_ = route;
    emit topPageRouteChanged();
}
