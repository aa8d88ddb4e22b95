#include "runtime/log_redaction.h"

#include <QRegularExpression>

namespace log_redaction {

QString redactSecrets(const QString &text) {
    // Nothing to look at without a name-value pair: most lines end here.
    if (!text.contains(QLatin1Char('=')) && !text.contains(QLatin1String("%3D"), Qt::CaseInsensitive)) return text;
    // Separator, name (one of the words, a name ending in "_" or "-" and one: "id_token",
    // "x-api-key", or a camel-case name ending in one: "idToken", "apiKey", "oobCode"), "=" (or
    // %3D), then the value up to the next separator, blank, quote or bracket.
    static const QRegularExpression pair(
        QStringLiteral("([?&#;]|%26|%3F|%23)"
                       "((?:[a-z0-9]+[_-])*(?:secret|token|code|key|password)"
                       "|(?-i:[a-z][a-zA-Z0-9]*(?:Secret|Token|Code|Key|Password)))"
                       "(=|%3D)"
                       "(?:(?!%26|%23)[^&#;\\s\"'<>()\\[\\]{}])+"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(pair, QStringLiteral("\\1\\2\\3") + QLatin1String(kRedacted));
    return out;
}

}  // namespace log_redaction
