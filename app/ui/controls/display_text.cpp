/*
 * Formats capped counts, joins copied text pieces and computes a scroll fade, each as a function
 * without lasting state.
 */
#include "ui/controls/display_text.h"

#include <QRegularExpression>

#include <algorithm>

QString formatCompactCount(qint64 count, bool hasMore) {
    QString text;
    if (hasMore && count >= 99000) {
        text = QStringLiteral("99K");
    } else if (count >= 1000) {
        // Integer division truncates: 1999 gives "1K", and 150000 gives k = 150, shown as "99K".
        const qint64 k = count / 1000;
        text = k <= 99 ? QString::number(k) + u'K' : QStringLiteral("99K");
    } else {
        text = QString::number(count);
    }
    if (hasMore) text += u'+';
    return text;
}

std::optional<QString> joinSelectedTexts(const QStringList &pieces) {
    static const QRegularExpression marker(QStringLiteral("^\\s*[•\\-\\*]\\s*\\z|^\\s*\\d+\\.\\s*\\z"));
    QString out;
    bool any = false;
    bool previousWasMarker = false;
    for (const QString &piece : pieces) {
        if (piece.isEmpty()) continue;
        // The separator depends on the last non-empty piece: "•", "Milk", "Eggs" become "• Milk",
        // a newline, then "Eggs".
        if (any) out += previousWasMarker ? QStringLiteral(" ") : QStringLiteral("\n");
        out += piece;
        any = true;
        previousWasMarker = marker.match(piece).hasMatch();
    }
    if (!any) return std::nullopt;
    return out;
}

// Offset 16 gives 0.5; negative offsets stay at 0.
double listTopFadeOpacity(double offset) { return std::clamp(offset / 32.0, 0.0, 1.0); }
