#include "features/topics/topic_color_palette.h"

const std::vector<TopicWallpaper> &topicWallpapers() {
    static const std::vector<TopicWallpaper> wallpapers = {
        {QStringLiteral("gold"), 0xFFFDE68A, 0xFF92400E},       {QStringLiteral("peach"), 0xFFFED7AA, 0xFFBF360C},
        {QStringLiteral("yellow"), 0xFFFEF08A, 0xFF854D0E},     {QStringLiteral("copper"), 0xFFFB923C, 0xFF9A3412},
        {QStringLiteral("sunset"), 0xFFFDBA74, 0xFF9A3412},     {QStringLiteral("terracotta"), 0xFFF97316, 0xFF431407},
        {QStringLiteral("coral"), 0xFFFECACA, 0xFF991B1B},      {QStringLiteral("crimson"), 0xFFF87171, 0xFF7F1D1D},
        {QStringLiteral("rose"), 0xFFFECDD3, 0xFF9F1239},       {QStringLiteral("burgundy"), 0xFFFDA4AF, 0xFF4C0519},
        {QStringLiteral("brown"), 0xFFD4956A, 0xFF3B1A08},      {QStringLiteral("mint"), 0xFFA7F3D0, 0xFF065F46},
        {QStringLiteral("sage"), 0xFFD9F99D, 0xFF3F6212},       {QStringLiteral("forest"), 0xFFBBF7D0, 0xFF166534},
        {QStringLiteral("moss"), 0xFF4ADE80, 0xFF052E16},       {QStringLiteral("teal"), 0xFFBAE6FD, 0xFF0369A1},
        {QStringLiteral("sky"), 0xFFBFDBFE, 0xFF1E40AF},        {QStringLiteral("navy"), 0xFF818CF8, 0xFF1E1B4B},
        {QStringLiteral("ice"), 0xFFE0F2FE, 0xFF0C4A6E},        {QStringLiteral("lavender"), 0xFFE9D5FF, 0xFF6B21A8},
        {QStringLiteral("mauve"), 0xFFF5D0FE, 0xFF86198F},      {QStringLiteral("plum"), 0xFFDDD6FE, 0xFF5B21B6},
        {QStringLiteral("slate"), 0xFFE2E8F0, 0xFF1E293B},      {QStringLiteral("charcoal"), 0xFF9CA3AF, 0xFF111827},
    };
    return wallpapers;
}

const std::vector<QRgb> &topicColorPalette() {
    static const std::vector<QRgb> palette = [] {
        std::vector<QRgb> colors;
        for (const TopicWallpaper &w : topicWallpapers()) colors.push_back(w.baseColor);
        return colors;
    }();
    return palette;
}
