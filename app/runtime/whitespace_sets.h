#pragma once

#include <QString>

// The App's whitespace sets, each given by its characters so that neither Qt's nor a
// regular-expression engine's idea of "space" can change what it holds. They live in the runtime
// because the crash-report filter spells one out as well as the text code above it.

// Pattern whitespace: what `\s` matched in the dialect the App's patterns were first written in,
// the ASCII controls 9–13, space, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF. U+0085 (NEXT LINE) is not in it.
constexpr bool isPatternWhitespace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Trim whitespace: what a standard trim removes, pattern whitespace and U+0085 (NEXT LINE).
constexpr bool isTrimWhitespace(char16_t c) { return c == 0x85 || isPatternWhitespace(c); }

// JSON whitespace: the four characters JSON allows between tokens (space, tab, LF, CR).
constexpr bool isJsonWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The body of a regular-expression character class (without its brackets) that holds exactly the
// UTF-16 code units `member` accepts, as ranges of `\x{…}`: a set spelled out where a pattern would
// otherwise say \s.
inline QString characterClassBody(bool (*member)(char16_t)) {
    QString out;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (!member(char16_t(c))) continue;
        const char32_t first = c;
        while (c < 0xFFFF && member(char16_t(c + 1))) ++c;
        out += QStringLiteral("\\x{%1}").arg(uint(first), 0, 16);
        if (c != first) out += QStringLiteral("-\\x{%1}").arg(uint(c), 0, 16);
    }
    return out;
}
