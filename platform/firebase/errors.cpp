/*
 * Turns a service's status name or HTTP number into dashed lower-case code text, using no shared
 * state.
 */
#include "errors.h"

namespace firebase {

QString codeFromStatus(const QString &status) {
    // Only an empty name gives "unknown"; an unrecognised one passes through reshaped, so
    // "NEW_STATUS" becomes "new-status".
    if (status.isEmpty()) return QStringLiteral("unknown");
    return status.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString codeFromHttpStatus(int httpStatus) {
    switch (httpStatus) {
    case 400: return QStringLiteral("invalid-argument");
    case 401: return QStringLiteral("unauthenticated");
    case 403: return QStringLiteral("permission-denied");
    case 404: return QStringLiteral("not-found");
    case 409: return QStringLiteral("aborted");
    case 412: return QStringLiteral("failed-precondition");
    case 429: return QStringLiteral("resource-exhausted");
    case 499: return QStringLiteral("cancelled");
    case 500: return QStringLiteral("internal");
    case 501: return QStringLiteral("unimplemented");
    case 503: return QStringLiteral("unavailable");
    case 504: return QStringLiteral("deadline-exceeded");
    default: break;
    }
    // Reached only by numbers without a case above: 204 gives "ok", while 302, 502 or 0 fall
    // through to "unknown".
    if (httpStatus >= 200 && httpStatus < 300) return QStringLiteral("ok");
    return QStringLiteral("unknown");
}

}  // namespace firebase
