/*
 * Turns the free text of an invite into short plain text. sanitizeText runs the sequence: htmlText
 * parses the markup with gumbo and collects the text nodes, then invisible characters go, links
 * and code fences are replaced, white space is normalised and the length is capped. Parsing comes
 * first so that the later steps also see characters that were written as character references.
 * Escaping for a prompt's tags is a separate step that sanitizeText does not run. The patterns are
 * function-local statics, built on first use and shared by later calls.
 */
#include "features/calendar/calendar_context_sanitizer.h"

#include <QRegularExpression>

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The match runs to the next white space, so punctuation that touches the end of a link disappears
// with it.
const QRegularExpression &urlRegex() {
    static const QRegularExpression re(QStringLiteral("\\b(?:https?|ftp|mailto):\\S+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &backtickFence() {
    static const QRegularExpression re(QStringLiteral("`{3,}"));
    return re;
}
const QRegularExpression &tildeFence() {
    static const QRegularExpression re(QStringLiteral("~{3,}"));
    return re;
}
const QRegularExpression &blanks() {
    static const QRegularExpression re(QStringLiteral("[ \\t\\f\\r]+"));
    return re;
}
// Matches plain spaces only, so it relies on blanks() having turned tabs into spaces first: "a",
// tab, line feed, "b" becomes "a \nb" and then "a\nb".
const QRegularExpression &spacedLineFeed() {
    static const QRegularExpression re(QStringLiteral(" *\\n *"));
    return re;
}
const QRegularExpression &lineFeedRun() {
    static const QRegularExpression re(QStringLiteral("\\n{3,}"));
    return re;
}

// Tab and line feed are the two control characters below 0x20 that survive. The last range lies
// above 0xFFFF, so the caller has to join surrogate pairs before asking.
bool isStrippedFormatChar(char32_t c) {
    if (c < 0x20) return c != 0x09 && c != 0x0A;
    return (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

QString stripUnicodeFormatChars(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is judged as one code point and kept or dropped whole. A lone surrogate
        // falls through to the single-unit test below, which keeps it.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (!isStrippedFormatChar(code)) out.append(c).append(text.at(i + 1));
            ++i;
            continue;
        }
        if (!isStrippedFormatChar(c.unicode())) out.append(c);
    }
    return out;
}

// The node's data is a union, so the type has to be checked before the element's tag may be read.
bool isDropped(const GumboNode *node) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    const GumboTag tag = node->v.element.tag;
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT;
}

// The text nodes under `root` in document order; an explicit stack keeps deep markup off the call stack.
std::string textContent(const GumboNode *root) {
    std::string out;
    std::vector<const GumboNode *> stack{root};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            out += node->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
        case GUMBO_NODE_DOCUMENT: {
            if (isDropped(node)) break;
            const GumboVector &children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            // Pushed last to first because the stack pops from its end: children A, B go on as B,
            // A and come off as A, B, which keeps document order.
            for (unsigned int i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
            break;
        }
        default:
            break;
        }
    }
    return out;
}

// Returns null when the root is missing or has no body element; htmlText then falls back to the
// root itself.
const GumboNode *bodyOf(const GumboNode *html) {
    if (!html || html->type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboVector &children = html->v.element.children;
    for (unsigned int i = 0; i < children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
    }
    return nullptr;
}

}  // namespace

QString CalendarContextSanitizer::htmlText(const QString &html) {
    // Without markup, character references, carriage returns or NULs the document's body text is
    // the text itself (less leading white space, which every caller trims), so names and short
    // fields skip the parser.
    const bool plain = std::none_of(html.cbegin(), html.cend(), [](QChar c) {
        return c == QLatin1Char('<') || c == QLatin1Char('&') || c == QLatin1Char('\r') || c.unicode() == 0;
    });
    if (plain && html.size() <= kMaxInputLength) return html;
    // The cut counts UTF-16 units, before the conversion. The bytes are declared ahead of the
    // parse output and so outlive the tree, whose nodes keep pointers into them.
    const QByteArray utf8 = html.left(kMaxInputLength).toUtf8();
    struct Destroy {
        void operator()(GumboOutput *output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    };
    const std::unique_ptr<GumboOutput, Destroy> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), std::size_t(utf8.size())));
    if (!output) return {};
    const GumboNode *body = bodyOf(output->root);
    const GumboNode *from = body ? body : output->root;
    if (!from) return {};
    const std::string text = textContent(from);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QString> CalendarContextSanitizer::sanitizeText(const std::optional<QString> &text, int maxLength) {
    if (!text || text->isEmpty() || maxLength <= 0) return std::nullopt;
    QString out = stripUnicodeFormatChars(htmlText(*text));
    // Runs after the invisible characters are gone, so a zero-width space inside "https" cannot
    // hide a link from the pattern.
    out.replace(urlRegex(), QStringLiteral("[link omitted]"));
    out.replace(backtickFence(), QStringLiteral("\\`\\`\\`"));
    out.replace(tildeFence(), QStringLiteral("\\~\\~\\~"));
    out.replace(blanks(), QStringLiteral(" "));
    out.replace(spacedLineFeed(), QStringLiteral("\n"));
    out.replace(lineFeedRun(), QStringLiteral("\n\n"));
    out = out.trimmed();
    if (out.isEmpty()) return std::nullopt;
    // The ellipsis takes one unit of the cap: with maxLength 10, a text of 12 units becomes its
    // first 9 plus the ellipsis.
    if (out.size() > maxLength) out = out.left(maxLength - 1) + QChar(0x2026);
    if (out.trimmed().isEmpty()) return std::nullopt;
    return out;
}

QString CalendarContextSanitizer::escapeXmlDelimiters(const QString &text) {
    QString out = text;
    // The ampersand has to go first; otherwise the "&lt;" written for "<" would itself be escaped
    // to "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}
