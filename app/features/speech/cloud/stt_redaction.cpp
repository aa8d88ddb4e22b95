/*
 * Cleans an error text in two passes: whatever looks like a URI goes first, then each non-empty
 * key term, matched as a whole word and without regard to case.
 */
#include "features/speech/cloud/stt_redaction.h"

#include <QRegularExpression>

QString redactConnectionError(const QString &text, const QStringList &keyterms) {
    // The scheme is optional, and slashes escaped as in JSON count too; a match runs up to white
    // space, a quote or an angle bracket.
    static const QRegularExpression uri(
        QStringLiteral(R"((?:[A-Za-z][A-Za-z0-9+.-]*:)?(?://|\\/\\/)[^\s'"<>]+)"));
    QString out = text;
    out.replace(uri, QStringLiteral("[redacted URI]"));
    for (const QString &term : keyterms) {
        // An empty term would leave only the two lookarounds, which match at bare positions and
        // would scatter markers through the text.
        if (term.isEmpty()) continue;
        const QRegularExpression whole(
            QStringLiteral("(?<![\\p{L}\\p{N}])") + QRegularExpression::escape(term) +
                QStringLiteral("(?![\\p{L}\\p{N}])"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        out.replace(whole, QStringLiteral("[redacted term]"));
    }
    return out;
}
