#pragma once

#include <QString>

#include <optional>
#include <vector>

// A topic's icon: `iconName` holds one code point in decimal, either a glyph of the icon catalogue
// or of the older glyph set (both in the Private Use Area) or the first code point of an emoji.
namespace TopicIcons {

// One glyph: the code point topics store and the code point of the App's icon font that draws it.
// Catalogue glyphs draw themselves; the older set is drawn by a same-meaning catalogue glyph.
struct Glyph {
    char32_t codePoint = 0;
    char32_t drawnCodePoint = 0;
    // The catalogue draws a few glyphs in the font's regular weight; this build's icon font has one.
    bool regularWeight = false;
};

struct Entry {
    // Lower-case search words: the glyph's name first, then synonyms.
    QString name;
    Glyph icon;
};

// What a topic shows: a glyph or an emoji text, never both.
struct IconData {
    bool isEmoji = false;
    std::optional<Glyph> icon;
    std::optional<QString> emoji;
    static IconData ofIcon(Glyph glyph) { return {false, glyph, std::nullopt}; }
    static IconData ofEmoji(QString text) { return {true, std::nullopt, std::move(text)}; }
};

// The folder glyph, the icon of a topic without one.
inline constexpr char32_t kDefaultIconCodePoint = 57559;
// "📁", the emoji shown for an emoji value that cannot be read.
QString defaultEmoji();

// The 179 searchable entries, in catalogue order.
const std::vector<Entry> &catalogue();
// Their glyphs, in catalogue order.
const std::vector<Glyph> &availableIcons();
// The 24 older glyphs that stored topics may name; never offered for picking.
const std::vector<Glyph> &legacyIcons();

bool isValidIconCodepoint(char32_t codePoint);
bool isEmoji(const std::optional<QString> &iconName);
QString getEmojiFromCodepoint(const std::optional<QString> &iconName);
Glyph getIconByCodepoint(const std::optional<QString> &iconName);
IconData getTopicIcon(const std::optional<QString> &iconName);
// What to draw for an icon: the emoji's text, or the glyph as drawn in the App's icon font.
QString drawnText(const IconData &icon);
// Trimmed and lower-cased; empty gives the whole catalogue; else the entries whose words contain it.
std::vector<Entry> searchIcons(const QString &query);

}  // namespace TopicIcons
