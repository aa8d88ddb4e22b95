#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

// The two themes of the App and the colour tokens that screens ask for by role. Colours are ARGB.
struct ColorScheme {
    QRgb primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface,
        surfaceContainerHighest, onSurfaceVariant, outline, shadow, background, onBackground;
};

struct TextStyle {
    int size;
    int weight;  // 400 is normal
    const char *family;
    QRgb color;
};

struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall,
        titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;
};

// Component colours that differ between the themes (sizes are the same in both and live in QML).
struct ComponentColors {
    QRgb card, dialog, inputFill, inputLabel, inputHint, inputBorder, divider, icon, chip, chipSelected, chipLabel,
        switchThumbOffHovered, switchThumbOff, switchTrackOff, switchOutlineOff, segmentUnselected,
        segmentSelectedText, segmentUnselectedText, iconButtonOverlay, tooltip,
        // A disabled button's label and fill: readable on the dark theme's surfaces too.
        disabledContent, disabledFill;
};

struct AppThemeData {
    bool dark;
    const char *fontFamily;
    ColorScheme scheme;
    TextTheme text;
    ComponentColors components;
};

namespace AppTheme {
const AppThemeData &lightTheme();
const AppThemeData &darkTheme();
}  // namespace AppTheme

// Colour tokens; each resolves to its light or dark value from the theme in effect where asked.
enum class RoziColorToken {
    Text, TextSecondary, Background, Card, CardBorder, Divider, Icon, PinIcon, InputBackground, Shadow,
    DestructiveText, UserBubble, UserBubbleText, AssistantBubble, RecapCard, RecapCardBorder, RecapLabel,
};

namespace RoziThemeColors {
QRgb token(RoziColorToken token, bool dark);
// By token name as QML spells it ("roziTextColor"); nullopt for an unknown name.
std::optional<QRgb> tokenByName(const QString &name, bool dark);
}  // namespace RoziThemeColors

// A colour stored as text: "#RGB", "#RRGGBB", "#AARRGGBB", optionally "0x"-prefixed, surrounding
// white space ignored. Anything else gives nullopt.
std::optional<QRgb> parseHexColor(const QString &text);

// Colour overrides for the glasses animation: none in the light theme; in the dark theme both sides
// of the goggles turn white so they stay visible.
struct AnimationColorOverride {
    QString keyPath;  // layer name followed by "**"
    QRgb color;
};
std::optional<std::vector<AnimationColorOverride>> roziGlassesDarkModeDelegates(bool dark);
