#pragma once

#include "main/top_page_route_observer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariant>

#include <optional>

// How the content makes room for the title-bar row: a 28-high band above it (pages), or the
// content over the whole window with the row left to the main window's rail (overlay).
struct TitleBarLayout {
    bool overlay = false;
    double bandHeight = 0;  // the band's height above the content
    double railPad = 0;     // room the rail and sidebar leave at their top
    double rowInset = 0;    // what the band takes from the content's height
};

// The layout for a window `width` wide (NaN: unknown) with `claimed` and `topPage` routes. In full
// screen nothing is left. This desktop keeps its own title bar, so the band is plain spacing.
TitleBarLayout titleBarLayoutFor(double width, const QObject *claimed, const QObject *topPage, bool fullScreen);

// The window buttons' frames from the host's "trafficLightFrames" reply: a list of maps with the
// numbers "x", "y", "width" and "height" (null: none). Nullopt when the reply has another shape.
std::optional<QList<QRectF>> parseLightFrames(const QVariant &reply);

// The title-bar inset's process-wide values that the application frame needs: the one navigator
// observer and the topmost page route it publishes, and the route that claims the title-bar row.
// Main thread only.
class MacOSTitleBarInset : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *topPageRoute READ topPageRoute NOTIFY topPageRouteChanged)
    Q_PROPERTY(QObject *claimedRoute READ claimedRoute NOTIFY claimedRouteChanged)
public:
    static MacOSTitleBarInset &instance();

    // The navigator's observer, created with an empty list at first use.
    static TopPageRouteObserver &routeObserver();

    // The topmost page route, or null; signals only when it changes.
    QObject *topPageRoute() const { return topPageRoute_.data(); }
    void setTopPageRoute(QObject *route);

    // The main window claims the row with its own route; a release by another route changes nothing.
    static QObject *claimTopRow(QObject *route);
    static void releaseTopRow(QObject *route);
    QObject *claimedRoute() const { return claimedRoute_.data(); }

signals:
    void topPageRouteChanged();
    void claimedRouteChanged();

private:
    MacOSTitleBarInset() = default;
    QPointer<QObject> topPageRoute_;
    QPointer<QObject> claimedRoute_;
};
