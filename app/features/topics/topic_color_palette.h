#pragma once

#include <QColor>
#include <QString>

#include <vector>

// The 24 named colour themes of topics, in their fixed order; their base colours are the colours a
// topic can be given.
struct TopicWallpaper {
    QString name;
    QRgb baseColor;
    // The dark colour drawn on top of the theme (a selected swatch's check mark).
    QRgb inkColor;
};
const std::vector<TopicWallpaper> &topicWallpapers();
// The base colours of the themes, in order; the first (gold, "fde68a") is the default.
const std::vector<QRgb> &topicColorPalette();
