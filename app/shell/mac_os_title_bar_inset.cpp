/*
 * Holds which route is on top, which route claims the title-bar row and which colour the band has,
 * and signals changes of each. The route observer feeds the top route in; the layout function then
 * compares claimed and top route to choose between band and overlay. Both are plain pointer
 * comparisons.
 */
#include "shell/mac_os_title_bar_inset.h"
#include "runtime/variant_checks.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>

MacOSTitleBarInset &MacOSTitleBarInset::instance() {
    // Allocated once and not deleted, so references to it stay valid while other statics are torn
    // down at exit.
    static MacOSTitleBarInset *inset = new MacOSTitleBarInset();
    return *inset;
}

TopPageRouteObserver &MacOSTitleBarInset::routeObserver() {
    static TopPageRouteObserver *observer =
        new TopPageRouteObserver([](QObject *route) { instance().setTopPageRoute(route); }, nullptr, &instance());
    return *observer;
}

void MacOSTitleBarInset::setTopPageRoute(QObject *route) {
    if (topPageRoute_.data() == route) return;
    topPageRoute_ = route;
    emit topPageRouteChanged();
}

QObject *MacOSTitleBarInset::claimTopRow(QObject *route) {
    MacOSTitleBarInset &inset = instance();
    if (inset.claimedRoute_.data() != route) {
        inset.claimedRoute_ = route;
        emit inset.claimedRouteChanged();
    }
    return route;
}

void MacOSTitleBarInset::releaseTopRow(QObject *route) {
    MacOSTitleBarInset &inset = instance();
    // Without the null test, releasing null would match an empty claim and signal a change that
    // did not happen.
    if (!route || inset.claimedRoute_.data() != route) return;
    inset.claimedRoute_ = nullptr;
    emit inset.claimedRouteChanged();
}

void MacOSTitleBarInset::claimTopBandColor(const BandColor &color) {
    MacOSTitleBarInset &inset = instance();
    if (inset.topBandColor_ == color) return;
    // Equal colours under two claims would look like no change to a listener comparing values, so
    // it sees an invalid colour in between.
    if (inset.topBandColor_ && color && *inset.topBandColor_ == *color) {
        inset.topBandColor_.reset();
        emit inset.topBandColorChanged();
    }
    inset.topBandColor_ = color;
    emit inset.topBandColorChanged();
}

void MacOSTitleBarInset::releaseTopBandColor(const BandColor &color) {
    MacOSTitleBarInset &inset = instance();
    if (!color || inset.topBandColor_ != color) return;
    inset.topBandColor_.reset();
    emit inset.topBandColorChanged();
}

TitleBarLayout titleBarLayoutFor(double width, const QObject *claimed, const QObject *topPage, bool fullScreen) {
    if (fullScreen) return {};
    const bool wide = std::isnan(width) || width >= 768;
    // At width 800 with the claimed route on top, the content overlays and the rail leaves 28. At
    // 767, or under another page, a 28-high band takes 28 from the content.
    if (wide && claimed && claimed == topPage) return {true, 0, 28, 0};
    return {false, 28, 0, 28};
}

std::optional<QList<QRectF>> parseLightFrames(const QVariant &reply) {
    QList<QRectF> frames;
    // An absent reply gives an empty list, which callers must tell apart from no value. One
    // malformed entry below rejects the whole reply.
    if (ChannelValues::isAbsent(reply)) return frames;
    if (!ChannelValues::isList(reply)) return std::nullopt;
    for (const QVariant &entry : reply.toList()) {
        if (!ChannelValues::isMap(entry)) return std::nullopt;
        const QVariantMap map = entry.toMap();
        double v[4];
        const char *keys[] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; ++i) {
            const QVariant value = map.value(QLatin1String(keys[i]));
            if (!ChannelValues::isNumber(value)) return std::nullopt;
            v[i] = value.toDouble();
            if (!std::isfinite(v[i])) return std::nullopt;
        }
        frames << QRectF(v[0], v[1], v[2], v[3]);
    }
    return frames;
}
