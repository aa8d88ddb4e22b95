#pragma once

#include "main/top_page_route_observer.h"

#include <QObject>
#include <QPointer>

// The title-bar inset's process-wide values that the application frame needs: the one navigator
// observer and the topmost page route it publishes. Main thread only.
class MacOSTitleBarInset : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *topPageRoute READ topPageRoute NOTIFY topPageRouteChanged)
public:
    static MacOSTitleBarInset &instance();

    // The navigator's observer, created with an empty list at first use.
    static TopPageRouteObserver &routeObserver();

    // The topmost page route, or null; signals only when it changes.
    QObject *topPageRoute() const { return topPageRoute_.data(); }
    void setTopPageRoute(QObject *route);

signals:
    void topPageRouteChanged();

private:
    MacOSTitleBarInset() = default;
    QPointer<QObject> topPageRoute_;
};
