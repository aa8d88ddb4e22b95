/*
 * Holds the table of topic colour themes and the colour arithmetic that keeps a topic colour
 * visible on dark surfaces. The list of base colours is derived from the theme table, so the table
 * is the one place to add or change a colour. The contrast function works on any colour, not just
 * those in the table: it measures luminance against a fixed surface colour and lightens in steps
 * until the ratio is reached.
 */
#include "features/topics/topic_color_palette_ports.h"

#include <cmath>

const std::vector<TopicWallpaper> &topicWallpapers() {
    using A = TopicWallpaper::Alignment;
    // Built on the first call and kept for the life of the program, so references to it stay
    // valid. Values are 0xAARRGGBB, all fully opaque. In each entry the base colour is also one of
    // the three gradient colours, and the gradient runs between opposite corners or edges.
    static const std::vector<TopicWallpaper> wallpapers = {
        {QStringLiteral("gold"), 0xFFFDE68A, 0xFF92400E, {0xFFFDE68A, 0xFFFEF9C3, 0xFFFCD34D}, A::TopLeft, A::BottomRight},
        {QStringLiteral("peach"), 0xFFFED7AA, 0xFFBF360C, {0xFFFED7AA, 0xFFFFE4E6, 0xFFFDBA74}, A::TopLeft, A::BottomRight},
        {QStringLiteral("yellow"), 0xFFFEF08A, 0xFF854D0E, {0xFFFEF08A, 0xFFFEF3C7, 0xFFFDE047}, A::TopLeft, A::BottomRight},
        {QStringLiteral("copper"), 0xFFFB923C, 0xFF9A3412, {0xFFFDBA74, 0xFFFDE68A, 0xFFFB923C}, A::TopRight, A::BottomLeft},
        {QStringLiteral("sunset"), 0xFFFDBA74, 0xFF9A3412, {0xFFFDE047, 0xFFFDBA74, 0xFFFECDD3}, A::BottomCentre, A::TopCentre},
        {QStringLiteral("terracotta"), 0xFFF97316, 0xFF431407, {0xFFFDBA74, 0xFFF97316, 0xFFDC2626}, A::TopLeft, A::BottomRight},
        {QStringLiteral("coral"), 0xFFFECACA, 0xFF991B1B, {0xFFFECACA, 0xFFFFEDD5, 0xFFFCA5A5}, A::TopLeft, A::BottomRight},
        {QStringLiteral("crimson"), 0xFFF87171, 0xFF7F1D1D, {0xFFFCA5A5, 0xFFF87171, 0xFFDC2626}, A::TopCentre, A::BottomCentre},
        {QStringLiteral("rose"), 0xFFFECDD3, 0xFF9F1239, {0xFFFECDD3, 0xFFFCE7F3, 0xFFFDA4AF}, A::TopLeft, A::BottomRight},
        {QStringLiteral("burgundy"), 0xFFFDA4AF, 0xFF4C0519, {0xFFFDA4AF, 0xFFF43F5E, 0xFF9F1239}, A::TopLeft, A::BottomRight},
        {QStringLiteral("brown"), 0xFFD4956A, 0xFF3B1A08, {0xFFE8C8A0, 0xFFD4956A, 0xFFA05A2C}, A::TopRight, A::BottomLeft},
        {QStringLiteral("mint"), 0xFFA7F3D0, 0xFF065F46, {0xFFA7F3D0, 0xFFCCFBF1, 0xFF6EE7B7}, A::TopLeft, A::BottomRight},
        {QStringLiteral("sage"), 0xFFD9F99D, 0xFF3F6212, {0xFFD9F99D, 0xFFDCFCE7, 0xFFBEF264}, A::TopLeft, A::BottomRight},
        {QStringLiteral("forest"), 0xFFBBF7D0, 0xFF166534, {0xFFBBF7D0, 0xFFD1FAE5, 0xFF86EFAC}, A::TopLeft, A::BottomRight},
        {QStringLiteral("moss"), 0xFF4ADE80, 0xFF052E16, {0xFF86EFAC, 0xFF4ADE80, 0xFF15803D}, A::BottomLeft, A::TopRight},
        {QStringLiteral("teal"), 0xFFBAE6FD, 0xFF0369A1, {0xFFBAE6FD, 0xFFCFFAFE, 0xFF7DD3FC}, A::TopLeft, A::BottomRight},
        {QStringLiteral("sky"), 0xFFBFDBFE, 0xFF1E40AF, {0xFFBFDBFE, 0xFFE0F2FE, 0xFF93C5FD}, A::TopLeft, A::BottomRight},
        {QStringLiteral("navy"), 0xFF818CF8, 0xFF1E1B4B, {0xFFA5B4FC, 0xFF818CF8, 0xFF4338CA}, A::TopCentre, A::BottomCentre},
        {QStringLiteral("ice"), 0xFFE0F2FE, 0xFF0C4A6E, {0xFFF0F9FF, 0xFFE0F2FE, 0xFFBAE6FD}, A::TopLeft, A::BottomRight},
        {QStringLiteral("lavender"), 0xFFE9D5FF, 0xFF6B21A8, {0xFFE9D5FF, 0xFFFCE7F3, 0xFFD8B4FE}, A::TopLeft, A::BottomRight},
        {QStringLiteral("mauve"), 0xFFF5D0FE, 0xFF86198F, {0xFFF5D0FE, 0xFFF3E8FF, 0xFFF0ABFC}, A::TopLeft, A::BottomRight},
        {QStringLiteral("plum"), 0xFFDDD6FE, 0xFF5B21B6, {0xFFC4B5FD, 0xFFDDD6FE, 0xFFF3E8FF}, A::BottomLeft, A::TopRight},
        {QStringLiteral("slate"), 0xFFE2E8F0, 0xFF1E293B, {0xFFE2E8F0, 0xFFF3F4F6, 0xFFCBD5E1}, A::TopLeft, A::BottomRight},
        {QStringLiteral("charcoal"), 0xFF9CA3AF, 0xFF111827, {0xFFD1D5DB, 0xFF9CA3AF, 0xFF4B5563}, A::TopCentre, A::BottomCentre},
    };
    return wallpapers;
}

const std::vector<QRgb> &topicColorPalette() {
    // Filled from the themes in their order, so index i here is the base colour of theme i.
    // Reordering the table changes both lists and with them the default, which is the first entry.
    static const std::vector<QRgb> palette = [] {
        std::vector<QRgb> colors;
        for (const TopicWallpaper &w : topicWallpapers()) colors.push_back(w.baseColor);
        return colors;
    }();
    return palette;
}

// The vertical coordinate grows downwards, as on screen, so the bottom alignments have y = 1.
QPointF TopicWallpaper::point(Alignment alignment) {
    switch (alignment) {
    case Alignment::TopLeft: return {0, 0};
    case Alignment::TopRight: return {1, 0};
    case Alignment::BottomLeft: return {0, 1};
    case Alignment::BottomRight: return {1, 1};
    case Alignment::TopCentre: return {0.5, 0};
    case Alignment::BottomCentre: return {0.5, 1};
    }
    return {0, 0};
}

namespace {

// The relative luminance of WCAG, from 0 for black to 1 for white. Each channel is turned from its
// sRGB value into linear light and then weighted, green most and blue least; the weights add up to
// 1. Alpha plays no part. For the grey 0x2A, 42 / 255 is about 0.165, which gives a luminance of
// about 0.023.
double relativeLuminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

}  // namespace

QRgb topicColorOnDarkSurface(QRgb color) {
    // The dark theme's menus, cards and dialogs.
    constexpr QRgb kDarkSurface = 0xFF2A2A2A;
    constexpr double kMinimumContrast = 3.0;
    const double surface = relativeLuminance(kDarkSurface);
    // The colour is on top and the surface below, without sorting by brightness, so a colour
    // darker than the surface gives less than 1 and is lightened. With the surface at about 0.023,
    // a ratio of 3 needs a luminance of about 0.17.
    const auto contrast = [surface](QRgb c) { return (relativeLuminance(c) + 0.05) / (surface + 0.05); };
    if (contrast(color) >= kMinimumContrast) return color;
    // Lighter is always more contrast here, so the first step that reads is the least change.
    for (int step = 1; step <= 20; ++step) {
        // Each step moves the channels another 5 % of the way from the original colour to white,
        // not from the previous step, so rounding does not add up. Black reaches grey 102 at step
        // 8, a contrast of about 2.5, and grey 115 at step 9, about 3.03, so 0xFF737373 is
        // returned.
        const double t = step / 20.0;
        const auto mix = [t](int v) { return int(std::lround(v + (255 - v) * t)); };
        const QRgb lifted = qRgba(mix(qRed(color)), mix(qGreen(color)), mix(qBlue(color)), qAlpha(color));
        if (contrast(lifted) >= kMinimumContrast) return lifted;
    }
    return qRgba(255, 255, 255, qAlpha(color));
}
