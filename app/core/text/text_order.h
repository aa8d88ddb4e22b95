#pragma once

#include <QStringView>

#include <algorithm>

// True when `a` comes before `b` in code point order, which is the order of their UTF-8 bytes (as
// SQLite's BINARY collation compares stored text); comparing UTF-16 units alone would put
// U+E000..U+FFFF after the surrogates of the higher planes.
inline bool codePointLess(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y;
    }
    return a.size() < b.size();
}
