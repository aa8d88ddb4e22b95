#include "ui/controls/newline_selection.h"

#include <QRegularExpression>

bool isListMarker(const QString &text) {
    // White space as the markup renderer's pattern language knows it (Unicode spaces and line
    // ends included); digits are ASCII only.
    static const QString ws = QStringLiteral(
        "[\\t\\n\\v\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*");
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
