#pragma once

// Character classes and small string helpers shared by the transcript text code. Positions are
// UTF-16 code units; code points are read across surrogate pairs where a rule is about characters.
#include "core/text/text_whitespace.h"
#include "runtime/whitespace_sets.h"

#include <QChar>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <string>

namespace transcript_text {

// Whitespace of the transcript rules is isTrimWhitespace (U+0085 in), their patterns' \s isPatternWhitespace (U+0085 out).
inline QStringView trimmedView(QStringView s) { return trimWhitespaceView(s); }
inline QString trimmed(QStringView s) { return trimWhitespace(s); }
inline bool isBlank(QStringView s) { return trimmedView(s).isEmpty(); }

// Code point starting at i (a lone surrogate reads as itself).
inline char32_t codePointAt(QStringView s, qsizetype i) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    return c;
}
// Code point ending right before `end`; `start` receives its first code unit.
inline char32_t codePointBefore(QStringView s, qsizetype end, qsizetype *start = nullptr) {
    const char16_t c = s[end - 1].unicode();
    if (QChar::isLowSurrogate(c) && end >= 2 && QChar::isHighSurrogate(s[end - 2].unicode())) {
        if (start) *start = end - 2;
        return QChar::surrogateToUcs4(s[end - 2].unicode(), c);
    }
    if (start) *start = end - 1;
    return c;
}

inline bool isLetter(char32_t cp) { return QChar::isLetter(cp); }
inline bool isLetterOrNumber(char32_t cp) { return QChar::isLetter(cp) || QChar::isNumber(cp); }
inline bool isLowercaseLetter(char32_t cp) { return QChar::category(cp) == QChar::Letter_Lowercase; }

inline bool hasLetterOrNumber(QStringView s) {
    for (qsizetype i = 0; i < s.size();) {
        const char32_t cp = codePointAt(s, i);
        if (isLetterOrNumber(cp)) return true;
        i += cp > 0xFFFF ? 2 : 1;
    }
    return false;
}

inline QString fromStd(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

// Compact JSON as stored and counted: never throws, invalid UTF-8 is replaced.
template <typename J>
std::string dumpCompact(const J &value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace transcript_text
