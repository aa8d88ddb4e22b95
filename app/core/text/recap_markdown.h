#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The derived forms of a stored recap (one Markdown document). Pure text functions: they keep no
// state and never fail on odd input.

// Follows fenced code blocks line by line: an opening fence of three or more backticks (an info
// string without backticks) or tildes, closed by a later fence of the same character, at least as
// long, with a blank info string.
class RecapFenceTracker {
public:
    // Feeds the next line; true when it is inside a fence (its opening and closing lines included).
    bool feed(const QString &line);

private:
    QChar fenceChar_;
    qsizetype fenceLength_ = 0;
};

// The form shown everywhere: older "Header:" lines over "• " bullets become H2 sections with "- "
// items, and every line that would open a raw HTML block outside a fence gets a "\" before its "<".
QString recapMarkdownForDisplay(const QString &markdown);

// The recap e-mail's blocks, from the display form: {"type": "header", "level", "content"},
// {"type": "paragraph", "content"} and {"type": "list", "items": [{"text", "subitems"}], "title"
// when a heading stood directly above}; every text inline HTML, escaped. Empty for an empty recap.
nlohmann::ordered_json formatRecapMarkdownForEmail(const QString &markdown);

// Plain text for search, copying and text documents: headings end in ":", "- " items become "• ",
// links show their target in parentheses, raw HTML, emphasis and code-span marks are removed.
QString recapMarkdownToPlainText(const QString &markdown);

// Every heading moved to level clamp(clamp(level - 1, 1, 5) + offset, 1, 6): "#" and "##" both
// count as level 1 + offset.
QString rebaseRecapMarkdownHeadings(const QString &markdown, int offset);
