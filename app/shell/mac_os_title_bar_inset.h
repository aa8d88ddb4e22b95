#pragma once

#include "shell/top_page_route_observer.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariant>

#include <memory>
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

// A colour asked for the band, with the identity of the claim that holds it: two claims of equal
// colours are still two claims, and only the holder of the stored one releases it.
using BandColor = std::shared_ptr<const QColor>;

// The title-bar inset's process-wide values that the application frame needs: the one navigator
// observer and the topmost page route it publishes, and the route that claims the title-bar row.
// Main thread only.
class MacOSTitleBarInset : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *topPageRoute READ topPageRoute NOTIFY topPageRouteChanged)
    Q_PROPERTY(QObject *claimedRoute READ claimedRoute NOTIFY claimedRouteChanged)
    Q_PROPERTY(QColor topBandColor READ topBandColorValue NOTIFY topBandColorChanged)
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

    // The band takes this colour until it is released or another claim replaces it. An equal
    // colour from another claim first clears the stored one (listeners run), then is stored.
    static void claimTopBandColor(const BandColor &color);
    // Clears the band colour, but only when `color` is the very claim stored.
    static void releaseTopBandColor(const BandColor &color);
    const BandColor &topBandColor() const { return topBandColor_; }
    // The stored colour, or an invalid colour when none is claimed.
    QColor topBandColorValue() const { return topBandColor_ ? *topBandColor_ : QColor(); }

signals:
    void topPageRouteChanged();
    void claimedRouteChanged();
    void topBandColorChanged();

private:
    MacOSTitleBarInset() = default;
    QPointer<QObject> topPageRoute_;
    QPointer<QObject> claimedRoute_;
    BandColor topBandColor_;
};
