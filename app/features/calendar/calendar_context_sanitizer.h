#pragma once

#include <QString>

#include <optional>

// Cleans the free texts of a calendar invite before they are stored on a session or placed in a
// prompt: markup reduced to its text, links replaced by a marker, fences and invisible format
// characters neutralised, whitespace normalised, the text capped. Lengths count UTF-16 code units.
class CalendarContextSanitizer {
public:
    // Texts longer than this are cut before parsing, so the parse is bounded whatever the invite.
    static constexpr qsizetype kMaxInputLength = 65536;

    // None for an absent or empty text, a cap of 0 or less, or a result that is blank.
    static std::optional<QString> sanitizeText(const std::optional<QString> &text, int maxLength);
    // "&", then "<" and ">" written as character references; quotes are kept.
    static QString escapeXmlDelimiters(const QString &text);
    // The text content of the HTML document's body (or root), without script, style, template and
    // noscript elements, nothing inserted between elements (leading white space may remain).
    static QString htmlText(const QString &html);
};
