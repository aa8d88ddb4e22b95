#pragma once

// Markdown that a model wrote over the user's files (recaps, detailed notes), made safe to show as
// rich text: HTML in it stays visible text and is never read, images are dropped (nothing remote
// is loaded), a link either keeps an http, https or mailto target or loses its target, and list and
// quote nesting stops at a fixed depth.

#include <QString>
#include <QUrl>

#include <functional>

enum class MarkdownLinks {
    Removed,   // every link becomes plain text
    Openable,  // http, https and mailto links keep their target; any other becomes plain text
};

enum class MarkdownImages {
    Dropped,  // images vanish
    AltText,           // an image becomes its alt text (none without one); nothing is loaded
    AltTextOrAddress,  // the same, with its address where it has no alt text
};

class QTextDocument;

// The deepest list and quote nesting laid out: deeper items and quotes keep their text at this level,
// so the time and memory of a layout follow the text's size, not its depth.
inline constexpr int kMaxMarkdownNesting = 8;

// The Markdown as rich text (HTML); empty for blank text.
QString markdownRichText(const QString &markdown, MarkdownLinks links = MarkdownLinks::Openable,
                         MarkdownImages images = MarkdownImages::Dropped);

// The same rich text laid straight into `document` (a shown text edit's own, whose default font it
// keeps), with no HTML in between; blank text empties it.
void setMarkdownRichText(QTextDocument &document, const QString &markdown, MarkdownLinks links = MarkdownLinks::Openable,
                         MarkdownImages images = MarkdownImages::Dropped);

// Markdown images (inline form) become their alternative text, or their address when they have none.
QString replaceMarkdownImages(const QString &markdown);

// An http or https link with a host, or a mailto link with an address.
bool isOpenableMarkdownLink(const QUrl &url);

// Opens an activated link with `open` (the system's handler when empty), only when it is openable;
// true when it was handed over.
bool openMarkdownLink(const QString &link, const std::function<bool(const QUrl &)> &open = {});
