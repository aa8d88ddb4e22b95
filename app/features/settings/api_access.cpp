#include "features/settings/api_access.h"

#include "core/config/deployment_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <stdexcept>

namespace api_access {

QString failureText(int status, bool timedOut) {
    if (timedOut) return QStringLiteral("The request timed out. Please try again.");
    switch (status) {
    case 0: return QStringLiteral("Network error. Please check your connection.");
    case 401: return QStringLiteral("Your session has expired. Please sign in again.");
    case 403: return QStringLiteral("API access is not available for this account.");
    case 429: return QStringLiteral("Too many requests. Please wait a moment and try again.");
    default: return QStringLiteral("Failed to generate API key (status %1).").arg(status);
    }
}

bool isConfiguredEndpoint(const QString &apiBaseUrl) {
    const QUrl url(apiBaseUrl, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && isConfiguredAddress(apiBaseUrl);
}

QString mcpUrl(const QString &apiBaseUrl) { return apiBaseUrl + QStringLiteral("/mcp"); }

QCoro::Task<QString> generateApiKey(settings_ports::ApiHttps &https, QString apiBaseUrl, QString idToken, QString uid) {
    if (idToken.isEmpty() || uid.isEmpty()) throw std::runtime_error(failureText(401, false).toStdString());
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("userId"), uid}}).toJson(QJsonDocument::Compact);
    QCoro::Task<settings_ports::ApiAnswer> posting = https.postJson(QUrl(apiBaseUrl + QStringLiteral("/keys/generate")),
                                                                    idToken.toUtf8(), body,
                                                                    std::chrono::milliseconds(kGenerateLimitMs));
    const settings_ports::ApiAnswer response = co_await std::move(posting);
    if (response.timedOut || response.status < 200 || response.status >= 300)
        throw std::runtime_error(failureText(response.timedOut ? 0 : response.status, response.timedOut).toStdString());
    const std::optional<QString> key = parseGeneratedKey(response.body);
    if (!key) throw std::runtime_error("The answer held no API key.");
    co_return *key;
}

}  // namespace api_access
