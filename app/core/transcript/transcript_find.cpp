#include "core/transcript/transcript_find.h"

QList<TextMatch> findTextMatches(const QString &text, const QString &query) {
    QList<TextMatch> matches;
    if (query.isEmpty()) return matches;
    const QString lowerText = text.toLower();
    const QString lowerQuery = query.toLower();
    if (lowerQuery.isEmpty()) return matches;
    qsizetype position = 0;
    while (position < lowerText.size()) {
        const qsizetype found = lowerText.indexOf(lowerQuery, position, Qt::CaseSensitive);
        if (found < 0) break;
        // The range takes the query's own length; the walk goes on after the lower-cased one.
        matches.append({int(found), int(found + query.size())});
        position = found + lowerQuery.size();
    }
    return matches;
}
