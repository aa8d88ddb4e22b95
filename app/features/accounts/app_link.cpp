#include "features/accounts/app_link.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrlQuery>

namespace {

const QString kScheme = QStringLiteral("davezuv");

bool isWebHost(const QString &host, const AppLinkHosts &hosts, bool includeClaim) {
    if (host.isEmpty()) return false;
    return host == hosts.primary || host == hosts.secondary || (includeClaim && host == hosts.claim);
}

QString withoutLeadingSlash(const QString &path) { return path.startsWith(u'/') ? path.mid(1) : path; }

// The ids of "/session/…" or "/shared/…" in `text`.
void idsFromPath(const QString &text, SessionLinkIds &ids) {
    if (text.startsWith(QLatin1String("/session/")))
        ids.sessionId = text.mid(9);
    else if (text.startsWith(QLatin1String("/shared/")))
        ids.shareId = text.mid(8);
}

}  // namespace

AppLinkAction::Kind classifyAppLink(const QUrl &link, const AppLinkHosts &hosts) {
    using Kind = AppLinkAction::Kind;
    const QString scheme = link.scheme();
    const QString host = link.host();
    const QString path = link.path();
    if (scheme == kScheme && host == QLatin1String("omi") && path == QLatin1String("/auth")) return Kind::OmiAuth;
    if (scheme == QLatin1String("https") && isWebHost(host, hosts, true)) {
        if (path == QLatin1String("/omi/auth")) return Kind::OmiAuth;
        const QString fragment = link.fragment();
        if (!fragment.isEmpty() && fragment.section(u'?', 0, 0) == QLatin1String("/omi/auth")) return Kind::OmiAuth;
    }
    if (scheme == kScheme) {
        if (host == QLatin1String("auth")) return Kind::Auth;
        if (host == QLatin1String("shared")) return Kind::SharedCustom;
        if (host == QLatin1String("session")) return Kind::Session;
        if (host == QLatin1String("quickstart")) return Kind::QuickStart;
        if (host == QLatin1String("stop")) return Kind::Stop;
        if (host == QLatin1String("calendar")) return Kind::Calendar;
        if (host == QLatin1String("oauth")) return Kind::OAuth;
        if (path.startsWith(QLatin1String("/shared/"))) return Kind::SharedCustom;
        if (path.startsWith(QLatin1String("/session/"))) return Kind::Session;
        return Kind::UnknownDavezuv;
    }
    if (scheme == QLatin1String("https") && !host.isEmpty() && host == hosts.primary &&
        path.startsWith(QLatin1String("/oauth/")))
        return Kind::OAuth;
    if (scheme == QLatin1String("https") && isWebHost(host, hosts, false)) return Kind::Session;
    return Kind::Unhandled;
}

SessionLinkIds sessionLinkIds(const QUrl &link) {
    SessionLinkIds ids;
    if (link.scheme() == kScheme) {
        if (link.host() == QLatin1String("session")) ids.sessionId = withoutLeadingSlash(link.path());
        else if (link.host() == QLatin1String("shared")) ids.shareId = withoutLeadingSlash(link.path());
    }
    if (!ids.sessionId && !ids.shareId) idsFromPath(link.path(), ids);
    if (!ids.sessionId && !ids.shareId) idsFromPath(link.fragment(), ids);
    return ids;
}

std::optional<QString> customSchemeShareId(const QUrl &link) {
    if (link.host() == QLatin1String("shared")) return withoutLeadingSlash(link.path());
    if (link.path().startsWith(QLatin1String("/shared/"))) return link.path().mid(8);
    return std::nullopt;
}

QString normalizeLinkId(const QString &id) {
    const QString beforeQuery = id.section(u'?', 0, 0);
    const QByteArray raw = beforeQuery.toUtf8();
    const QByteArray decodedBytes = QByteArray::fromPercentEncoding(raw);
    // Percent-decoding that yields bytes which are not UTF-8 cannot be an id.
    const QString decoded = QString::fromUtf8(decodedBytes);
    if (decoded.toUtf8() != decodedBytes) return {};
    QString out = decoded.trimmed();
    while (out.startsWith(u'/')) out.remove(0, 1);
    while (out.endsWith(u'/')) out.chop(1);
    return out;
}

std::optional<QString> omiUidOf(const QUrl &link) {
    const QString fromQuery = QUrlQuery(link).queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded);
    if (!fromQuery.isEmpty()) return fromQuery;
    const QString fragment = link.fragment(QUrl::FullyEncoded);
    const qsizetype question = fragment.indexOf(u'?');
    if (question >= 0) {
        const QString uid = QUrlQuery(fragment.mid(question + 1)).queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded);
        if (!uid.isEmpty()) return uid;
    }
    return std::nullopt;
}

AuthCallback authCallbackOf(const QUrl &link) {
    const QUrlQuery query(link);
    AuthCallback out;
    out.hasProvider = query.hasQueryItem(QStringLiteral("provider"));
    out.provider = query.queryItemValue(QStringLiteral("provider"), QUrl::FullyDecoded);
    out.idToken = query.queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded);
    out.state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    out.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    return out;
}

std::optional<bool> idTokenExpired(const QString &idToken, const QDateTime &nowUtc) {
    const QStringList parts = idToken.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(*decoded).value_or(QJsonDocument());
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue exp = doc.object().value(QStringLiteral("exp"));
    if (!exp.isDouble()) return std::nullopt;
    const double seconds = exp.toDouble();
    // Beyond what a date can hold: never expired in practice.
    if (!(seconds > -1e11 && seconds < 1e11)) return seconds < 0;
    return nowUtc.toMSecsSinceEpoch() > qint64(seconds * 1000.0);
}

bool isAcceptedLink(const QString &text) {
    if (text.isEmpty()) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme();
    return scheme == kScheme || scheme == QLatin1String("https");
}
