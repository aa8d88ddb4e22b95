#pragma once

#include <QList>
#include <QStringView>

// Searches of the legacy conversation text ("Q: …\nA: …" blocks joined by blank lines), shared by
// the chat history's formats and assembly. They look for the separator's first character, which
// the text holds rarely, with the vectorised character search, and compare the rest there: Qt's
// general substring search sets up a skip table on every call, which dominated long histories.
namespace chat_history_text {

inline constexpr char16_t kBlockBoundary[] = u"\n\nQ: ";

// Where `needle` first occurs in `text` at or after `from`; -1 when it does not.
inline qsizetype indexOf(QStringView text, QStringView needle, qsizetype from = 0) {
    if (needle.isEmpty()) return from <= text.size() ? from : -1;
    const QChar first = needle.front();
    while (from >= 0 && from <= text.size() - needle.size()) {
        const qsizetype at = text.indexOf(first, from);
        if (at < 0 || at > text.size() - needle.size()) return -1;
        if (text.mid(at, needle.size()) == needle) return at;
        from = at + 1;
    }
    return -1;
}

inline bool contains(QStringView text, QStringView needle) { return indexOf(text, needle) >= 0; }

// Where `separator` occurs in `text`, each occurrence searched for after the one before it.
inline QList<qsizetype> boundaries(QStringView text, QStringView separator = kBlockBoundary) {
    QList<qsizetype> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = indexOf(text, separator, from);
        if (at < 0) break;
        out.append(at);
        from = at + separator.size();
    }
    return out;
}

// The pieces of `text` between the occurrences of `separator` at `at` (as boundaries() finds them),
// empty ones kept.
inline QList<QStringView> piecesBetween(QStringView text, const QList<qsizetype> &at, qsizetype separatorSize) {
    QList<QStringView> out;
    out.reserve(at.size() + 1);
    qsizetype from = 0;
    for (const qsizetype boundary : at) {
        out.append(text.mid(from, boundary - from));
        from = boundary + separatorSize;
    }
    out.append(text.mid(from));
    return out;
}

// The pieces of `text` between the occurrences of `separator`, empty ones kept (as QStringView::split).
inline QList<QStringView> split(QStringView text, QStringView separator) {
    return piecesBetween(text, boundaries(text, separator), separator.size());
}

}  // namespace chat_history_text
