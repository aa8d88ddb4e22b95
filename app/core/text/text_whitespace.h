#pragma once

#include <QString>
#include <QStringView>

// The whitespace set that model-output filters and the transcript text rules trim: the ASCII controls 9–13, space, U+0085,
// U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
constexpr bool isTrimWhitespace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

inline QString trimLeftWhitespace(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && isTrimWhitespace(s[i].unicode())) ++i;
    return s.mid(i).toString();
}

inline QString trimRightWhitespace(QStringView s) {
    qsizetype n = s.size();
    while (n > 0 && isTrimWhitespace(s[n - 1].unicode())) --n;
    return s.left(n).toString();
}

inline QString trimWhitespace(QStringView s) { return trimRightWhitespace(trimLeftWhitespace(s)); }
