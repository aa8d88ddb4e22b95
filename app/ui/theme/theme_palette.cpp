/*
 * Holds the colours and text styles of both themes as constant tables and answers lookups into
 * them. Whole themes are handed out by reference, while single tokens are searched in one table by
 * enum value or by name, with the caller saying whether the dark or the light value is wanted.
 * Apart from the tables, it turns colour text into ARGB and lists the colour overrides of an
 * animation; nothing here changes after start-up.
 */
#include "ui/theme/theme_palette.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

// Fills the fifteen styles by position, so the rows must follow the field order of TextTheme. The
// muted colour goes to the twelfth and fifteenth, bodySmall and labelSmall.
constexpr TextTheme makeText(QRgb text, QRgb muted) {
    return TextTheme{
        {30, 600, "PlayfairDisplay", text}, {26, 600, "PlayfairDisplay", text}, {22, 600, "PlayfairDisplay", text},
        {20, 600, "Onest", text},           {18, 600, "Onest", text},           {16, 500, "Onest", text},
        {16, 400, "Onest", text},           {15, 400, "Onest", text},           {13, 400, "Onest", text},
        {15, 400, "Onest", text},           {13, 400, "Onest", text},           {11, 400, "Onest", muted},
        {13, 400, "Onest", text},           {11, 400, "Onest", text},           {10, 400, "Onest", muted},
    };
}

// The colour groups are filled by position and all their fields have the same type. A field
// inserted in the middle of ColorScheme or ComponentColors therefore shifts the later colours
// without a compile error, here and in kDark.
const AppThemeData kLight{
    false,
    "Onest",
    {0xFF2B2724, kWhite, 0xFFDA927C, kWhite, 0xFFD32F2F, kWhite, kWhite, 0xFF26231A, 0xFFF8F8F8, 0xFF6F6F6F,
     0xFFE0E0E0, 0x1A000000, 0xFFFBFAF9, 0xFF26231A},
    makeText(0xFF26231A, 0xFF6F6F6F),
    {kWhite, kWhite, 0xFFF8F8F8, 0xFF6F6F6F, 0xFF6F6F6F, 0xFFE0E0E0, 0xFFE0E0E0, 0xFF525252, 0xFFF8F8F8, 0xFFEB8B4F,
     0xFF26231A, 0xFF6F6F6F, 0xFFC6C6C6, 0xFFE0E0E0, 0xFFE0E0E0, 0xFFF8F8F8, kWhite, 0xFF525252, 0x0D000000,
     0xF2303030, 0x6126231A, 0x1F26231A},
};

const AppThemeData kDark{
    true,
    "Onest",
    {0xFFE8E4E0, 0xFF1A1A1A, 0xFFDA927C, kWhite, 0xFFD32F2F, kWhite, 0xFF2A2A2A, kWhite, 0xFF323232, 0xFFC6C6C6,
     0xFF525252, 0x33000000, 0xFF1A1A1A, kWhite},
    makeText(kWhite, 0xFFC6C6C6),
    {0xFF2A2A2A, 0xFF2A2A2A, 0xFF383838, 0xFFC6C6C6, 0xFFA8A8A8, 0xFF525252, 0xFF525252, 0xFFC6C6C6, 0xFF383838,
     0xFFC05410, kWhite, 0xFFA8A8A8, 0xB3FFFFFF, 0xFF525252, 0xFF6F6F6F, 0xFF383838, 0xFF1A1A1A, 0xFFC6C6C6,
     0x14FFFFFF, 0xF2303030, 0xA3FFFFFF, 0x1FFFFFFF},
};

struct TokenRow {
    RoziColorToken token;
    std::string_view name;
    QRgb dark;
    QRgb light;
};

// The dark value comes before the light one in each row. A new token needs a row here and a larger
// array size: too many rows fail to compile, while too few leave a zero-filled row at the end.
constexpr std::array<TokenRow, 17> kTokens{{
    {RoziColorToken::Text, "roziTextColor", 0xFFF8F8F8, 0xFF26231A},
    {RoziColorToken::TextSecondary, "roziTextSecondaryColor", 0xFFC6C6C6, 0xFF6F6F6F},
    {RoziColorToken::Background, "roziBackgroundColor", 0xFF1A1A1A, 0xFFFBFAF9},
    {RoziColorToken::Card, "roziCardColor", 0xFF2A2A2A, 0xFFFFFFFF},
    {RoziColorToken::CardBorder, "roziCardBorderColor", 0xFF333333, 0xFFF0EDE8},
    {RoziColorToken::Divider, "roziDividerColor", 0xFF3D3D3D, 0xFFE0E0E0},
    {RoziColorToken::Icon, "roziIconColor", 0xFFC6C6C6, 0xFF736359},
    {RoziColorToken::PinIcon, "roziPinIconColor", 0xFFE0E0E0, 0xFF525252},
    {RoziColorToken::InputBackground, "roziInputBackgroundColor", 0xFF383838, 0xFFF8F8F8},
    {RoziColorToken::Shadow, "roziShadowColor", 0x42000000, 0x1F000000},
    {RoziColorToken::DestructiveText, "roziDestructiveTextColor", 0xFFE57373, 0xFFD32F2F},
    {RoziColorToken::UserBubble, "roziUserBubbleColor", 0xFFEDE8E2, 0xFF2B2724},
    {RoziColorToken::UserBubbleText, "roziUserBubbleTextColor", 0xFF1C1916, 0xFFFFFFFF},
    {RoziColorToken::AssistantBubble, "roziAssistantBubbleColor", 0xFF42392F, 0xFFF3EFE9},
    {RoziColorToken::RecapCard, "roziRecapCardColor", 0xFF382D22, 0xFFFFF8F1},
    {RoziColorToken::RecapCardBorder, "roziRecapCardBorderColor", 0xFF7A5A3D, 0xFFF1D9C2},
    {RoziColorToken::RecapLabel, "roziRecapLabelColor", 0xFFF08A45, 0xFFB4500C},
}};

}  // namespace

const AppThemeData &AppTheme::lightTheme() { return kLight; }
const AppThemeData &AppTheme::darkTheme() { return kDark; }

QRgb RoziThemeColors::token(RoziColorToken token, bool dark) {
    for (const auto &row : kTokens)
        if (row.token == token) return dark ? row.dark : row.light;
    // A token without a row gives 0, which is fully transparent black.
    return 0;
}

std::optional<QRgb> RoziThemeColors::tokenByName(const QString &name, bool dark) {
    // The bytes stay in a local because the view below only points into them. The token names are
    // plain ASCII, so a name with other characters cannot match after the conversion.
    const QByteArray latin = name.toLatin1();
    for (const auto &row : kTokens)
        if (std::string_view(latin.constData(), size_t(latin.size())) == row.name) return dark ? row.dark : row.light;
    return std::nullopt;
}

std::optional<QRgb> parseHexColor(const QString &input) {
    if (input.isEmpty()) return std::nullopt;
    // Upper case first, so that one prefix test covers "0x" and "0X" and the digit check needs
    // only A to F.
    QString text = input.trimmed().toUpper();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    else if (text.startsWith(QLatin1String("0X")))
        text.remove(0, 2);
    // Short form doubles each digit: "#F80" is "F80" here and becomes "FF8800", which ends as
    // 0xFFFF8800.
    if (text.size() == 3) text = QString(text[0]) + text[0] + text[1] + text[1] + text[2] + text[2];
    // Checked character by character before the conversion, so text such as "#0x1234" is refused
    // whatever prefixes the number parser accepts itself.
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return std::nullopt;
    // The conversion fails for a lone "#", which leaves no digits, and for a number that does not
    // fit in 32 bits.
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    // Six digits carry no alpha, so the colour is made opaque. Eight digits start with their own
    // alpha: "80FF0000" is a half-transparent red.
    if (text.size() == 6) return QRgb(0xFF000000u | value);
    if (text.size() == 8) return QRgb(value);
    return std::nullopt;
}

std::optional<std::vector<AnimationColorOverride>> roziGlassesDarkModeDelegates(bool dark) {
    if (!dark) return std::nullopt;
    return std::vector<AnimationColorOverride>{{QStringLiteral("right side of goggles.**"), 0xFFFFFFFF},
                                               {QStringLiteral("left side of goggles.**"), 0xFFFFFFFF}};
}
