#pragma once

#include <QColor>
#include <QPointF>
#include <QString>

#include <array>
#include <vector>

// The 24 named colour themes of topics, in their fixed order; their base colours are the colours a
// topic can be given.
struct TopicWallpaper {
    QString name;
    QRgb baseColor;
    // The dark colour drawn on top of the theme (a selected swatch's check mark).
    QRgb inkColor;
    // The theme's gradient: three colours from `gradientBegin` to `gradientEnd` (drawn at 60 %
    // opacity).
    enum class Alignment { TopLeft, TopRight, BottomLeft, BottomRight, TopCentre, BottomCentre };
    std::array<QRgb, 3> gradientColors;
    Alignment gradientBegin;
    Alignment gradientEnd;
    // The alignment as a point of the unit square (top left 0,0; bottom right 1,1).
    static QPointF point(Alignment alignment);
};
const std::vector<TopicWallpaper> &topicWallpapers();
// The base colours of the themes, in order; the first (gold, "fde68a") is the default.
const std::vector<QRgb> &topicColorPalette();
// A topic colour as the dark theme draws it on its surfaces: unchanged when it stands out from them
// (contrast at least 3:1), else mixed towards white just enough that it does (a navy icon would
// vanish on a dark menu). Alpha is kept.
QRgb topicColorOnDarkSurface(QRgb color);
