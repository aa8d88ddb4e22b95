#include "core/text/html_entities.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace html_entities {

namespace {

// The longest named reference is 32 characters with its ";".
constexpr qsizetype kMaxNameLength = 32;

const HtmlEntity *findExact(const std::string &name) {
    const HtmlEntity *begin = kNamedEntities;
    const HtmlEntity *end = kNamedEntities + kNamedEntityCount;
    const HtmlEntity *it =
        std::lower_bound(begin, end, name, [](const HtmlEntity &e, const std::string &n) { return std::strcmp(e.name, n.c_str()) < 0; });
    return it != end && name == it->name ? it : nullptr;
}

bool isAsciiAlnum(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber()); }

}  // namespace

QString unescape(const QString &text) {
    if (!text.contains(QLatin1Char('&'))) return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != QLatin1Char('&')) {
            out.append(c);
            ++i;
            continue;
        }
        // Numeric: "&#" digits ";" or "&#x" hex digits ";".
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('#')) {
            qsizetype j = i + 2;
            const bool hex = j < text.size() && (text[j] == QLatin1Char('x') || text[j] == QLatin1Char('X'));
            if (hex) ++j;
            const qsizetype digitsStart = j;
            char32_t value = 0;
            bool overflow = false;
            while (j < text.size()) {
                const char16_t u = text[j].unicode();
                int d = -1;
                if (u >= '0' && u <= '9') d = u - '0';
                else if (hex && u >= 'a' && u <= 'f') d = u - 'a' + 10;
                else if (hex && u >= 'A' && u <= 'F') d = u - 'A' + 10;
                if (d < 0) break;
                if (!overflow) {
                    value = value * (hex ? 16 : 10) + char32_t(d);
                    if (value > 0x10FFFF) overflow = true;
                }
                ++j;
            }
            if (j > digitsStart && j < text.size() && text[j] == QLatin1Char(';')) {
                if (overflow || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
                out.append(QString::fromUcs4(&value, 1));
                i = j + 1;
                continue;
            }
            out.append(c);
            ++i;
            continue;
        }
        // Named: the longest known name starting here, with or without its ";".
        qsizetype j = i + 1;
        while (j < text.size() && j - i <= kMaxNameLength && isAsciiAlnum(text[j])) ++j;
        const bool semicolon = j < text.size() && text[j] == QLatin1Char(';');
        const HtmlEntity *match = nullptr;
        qsizetype matchEnd = i;
        if (semicolon) {
            match = findExact(text.mid(i + 1, j - i).toStdString());  // name and ";"
            if (match) matchEnd = j + 1;
        }
        for (qsizetype k = j; !match && k > i + 1; --k) {
            match = findExact(text.mid(i + 1, k - i - 1).toStdString());
            if (match) matchEnd = k;
        }
        if (!match) {
            out.append(c);
            ++i;
            continue;
        }
        std::size_t n = 0;
        while (match->value[n]) ++n;
        out.append(QString::fromUcs4(match->value, qsizetype(n)));
        i = matchEnd;
    }
    return out;
}

}  // namespace html_entities
