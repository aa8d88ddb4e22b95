// A link handed to the application (argv, a later launch, the browser sign-in's callback), read as
// the deep-link router reads it: its kind, ids, wearable uid, callback keys and the ID token's
// expiry. Whatever the text, every rule answers without failing, and a normalised id holds
// neither the query nor the slashes it strips.
#include "features/accounts/app_link.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;  // the hand-over refuses more
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QUrl link(text);
    const AppLinkHosts hosts{QStringLiteral("app.rozi.test"), QStringLiteral("web.rozi.test"), QStringLiteral("claim.rozi.test")};
    (void)classifyAppLink(link, hosts);
    (void)isAcceptedLink(text);
    const SessionLinkIds ids = sessionLinkIds(link);
    for (const auto &id : {ids.sessionId, ids.shareId}) {
        if (!id) continue;
        const QString normalised = normalizeLinkId(*id);
        if (normalised.startsWith(u'/') || normalised.endsWith(u'/')) __builtin_trap();
    }
    (void)customSchemeShareId(link);
    (void)omiUidOf(link);
    const AuthCallback callback = authCallbackOf(link);
    (void)idTokenExpired(callback.idToken, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    (void)idTokenExpired(text, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    return 0;
}
