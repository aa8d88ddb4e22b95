#pragma once

#include "runtime/whitespace_sets.h"

#include <QString>
#include <QStringView>

// Trimming by the trim whitespace set (isTrimWhitespace, U+0085 included), as the model-output
// filters and the transcript text rules trim.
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

// The text between the trim whitespace at either end, without a copy (empty: the text is blank).
inline QStringView trimWhitespaceView(QStringView s) {
    qsizetype i = 0, n = s.size();
    while (i < n && isTrimWhitespace(s[i].unicode())) ++i;
    while (n > i && isTrimWhitespace(s[n - 1].unicode())) --n;
    return s.sliced(i, n - i);
}

inline QString trimWhitespace(QStringView s) { return trimWhitespaceView(s).toString(); }
