#pragma once

// The fonts bundled with the application: Onest (the default text family), Playfair Display
// (display styles), Hanken Grotesk (sign-up and text fields) and the Lucide line-icon font, all
// embedded under :/Rozi/fonts.

#include <QByteArray>
#include <QHash>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// What one registration pass loaded.
struct AppFontsReport {
    QStringList families;  // the families found in the loaded files, each once, in load order
    QStringList failed;    // the files that could not be read or are not fonts
};

// The family of the line-icon font; glyph texts are its code points.
inline QString appIconFontFamily() { return QStringLiteral("lucide"); }

// The family an emoji is drawn in: the platform's colour emoji font (the text font when there is
// none). Emoji whose default presentation is text (an airplane, a heart) would otherwise come from
// the first font with a black-and-white glyph for them, though the text asks for colour.
inline QString appEmojiFontFamily() { return QStringLiteral("RoziEmoji"); }

// The embedded font files, in registration order.
QStringList bundledFontFiles();

// The bytes of an embedded, uncompressed font file where they lie in the program's image, without a
// copy; empty for a file on disk, a compressed or a missing resource (those are read as usual).
// Registering the bundled fonts from these keeps one copy of each file instead of two on the heap
// (the database's and the font engine's).
QByteArray embeddedFontData(const QString &file);

// Adds `files` to the application font database. Logs one INFO line naming the loaded families
// and one ERROR line per file that fails; a bad file never stops the others. A file in
// `registered` was added before under that id and is only reported.
AppFontsReport registerFontFiles(const QStringList &files, const QHash<QString, int> &registered = {});

// Registers the splash's display family (Playfair Display, regular) and the family aliases, so
// that the splash's first frame waits for one font file instead of all of them. Call before the
// root screen is loaded; registerAppFonts() adds the rest.
void registerSplashFont();

// Registers every bundled font once per process (later calls return the first report), lets the
// family names the code uses ("PlayfairDisplay", "HankenGrotesk") resolve to the families inside
// the files, and makes "Onest" the application's default font. Call after the QGuiApplication
// exists and before the screens after the splash are loaded.
AppFontsReport registerAppFonts();

// What the font warm-up prepares: the font engines only, or their glyphs as well.
enum class FontWarmUp { Engines, EnginesAndGlyphs };

// Steps that load the font engines of the text styles the screens use (the bundled text families
// at their sizes and weights, the icon font and the display titles), one family and weight a
// step, so that the first frames of the screens do not wait for font matching and font files.
// With EnginesAndGlyphs, then the application family's common glyphs at each text size and weight,
// drawn once: the main window's text styles, whose glyph caches hold some 2 MB; and the glyphs
// of the main window's first frame, its icons among them. Meant for idle moments, such as the
// splash's; a step takes about a millisecond. `held`, when given, receives
// each font a step loads: while the caller keeps them their engines stay in the font cache, which
// drops the engines no font uses once it holds more than its limit (the warm-up alone passes it),
// and the screens shown next would load them again.
std::vector<std::function<void()>> appFontWarmUpSteps(FontWarmUp scope,
                                                      std::shared_ptr<std::vector<QFont>> held = {});

// The application font at each text size and weight the screens use, as their text items make it.
std::vector<QFont> appTextFonts();

// Draws `text` once in `font` off screen: the glyphs' metrics load, and their pictures go into the
// font engine's glyph cache, which the first frame showing them would otherwise fill. Empty text
// draws the common characters of the screens' text. Where the font engine places glyphs between
// pixels, the cache keeps a picture per quarter-pixel place: the text starts `quarterPixels` (0 to
// 3) quarters of a pixel to the right of a whole pixel.
void warmUpGlyphs(const QFont &font, const QString &text = {}, int quarterPixels = 0);
