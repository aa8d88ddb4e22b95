#include "ui/controls/newline_selection.h"

#include "runtime/whitespace_sets.h"

#include <QRegularExpression>

bool isListMarker(const QString &text) {
    // White space as the markup renderer's pattern language knows it (Unicode spaces and line
    // ends included); digits are ASCII only.
    // U+0085 (NEXT LINE) is in: the class was first written with \v, which this engine reads as any vertical space.
    static const QString ws = QStringLiteral("[") + characterClassBody(isTrimWhitespace) + QStringLiteral("]*");
    static const QRegularExpression marker(QStringLiteral("\\A(?:%1[•\\-\\*]%1|%1[0-9]+\\.%1)\\z").arg(ws));
    return marker.match(text).hasMatch();
}

std::optional<QString> joinSelectedPieces(const QStringList &pieces) {
    QString out;
    bool any = false;
    bool previousWasMarker = false;
    for (const QString &piece : pieces) {
        if (piece.isEmpty()) continue;
        if (!out.isEmpty()) out += previousWasMarker ? QStringLiteral(" ") : QStringLiteral("\n");
        out += piece;
        any = true;
        previousWasMarker = isListMarker(piece);
    }
    if (!any) return std::nullopt;
    return out;
}
