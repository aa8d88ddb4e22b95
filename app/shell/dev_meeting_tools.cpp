/*
 * Turns a small JSON file named by an environment variable into two loopback tool hosts and one
 * certificate authority, then uses them to answer a consent page without a browser.
 * fromEnvironment runs its checks from cheapest to last: variable set, development cloud on
 * loopback, file readable, then parse. The resulting struct carries all that later calls need: tls
 * builds a configuration from its authority, and openConsent compares a page against its hosts
 * before starting followConsent in the background. Nothing is cached between calls.
 */
#include "shell/dev_meeting_tools.h"

#include "core/config/deployment_config.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024;
constexpr int kConsentTimeoutMs = 30'000;  // a host that never answers ends the attempt

bool isLoopbackHost(const QString &host) {
    const QHostAddress address(host);
    return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

// "<loopback host>:<port>" as the import writes it into "https://<host>/mcp".
std::optional<QString> loopbackAuthority(const QString &value) {
    const QUrl url(QStringLiteral("https://") + value);
    if (!url.isValid() || url.port() <= 0 || !isLoopbackHost(url.host()) || !url.path().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url.authority();
}

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// QPointer tells after each wait whether the manager still exists.
QCoro::Task<void> followConsent(QPointer<QNetworkAccessManager> network, QSslConfiguration tls, QUrl page) {
    if (!network) co_return;
    QNetworkRequest request(page);
    request.setSslConfiguration(tls);
    // Qt must not follow the redirect itself, or the Location header checked below would already
    // be used up.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kConsentTimeoutMs);
    QPointer<QNetworkReply> reply = network->get(request);
    co_await qCoro(reply.data()).waitForFinished();
    if (!network || !reply) co_return;  // the manager went with the App
    // A failed or timed-out request has no Location, which gives an empty URL without a scheme and
    // so ends in the warning below. The header is read before the reply is handed to deleteLater.
    const QUrl target(QString::fromUtf8(reply->rawHeader("Location")), QUrl::StrictMode);
    reply->deleteLater();
    if (target.scheme() != QLatin1String("http") || !isLoopbackHost(target.host())) {
        logger().w(QStringLiteral("[DevMeetingTools] The consent page did not send the browser back to this machine"));
        co_return;
    }
    if (!network) co_return;
    QNetworkRequest redirect(target);
    redirect.setTransferTimeout(kConsentTimeoutMs);
    QPointer<QNetworkReply> back = network->get(redirect);
    co_await qCoro(back.data()).waitForFinished();
    if (back) back->deleteLater();
}

}  // namespace

std::optional<DevelopmentMeetingTools> DevelopmentMeetingTools::parse(const QByteArray &text, QString *error) {
    auto refuse = [error](const QString &why) -> std::optional<DevelopmentMeetingTools> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (text.size() > kMaxFileBytes) return refuse(QStringLiteral("the file is larger than 64 KiB"));
    const std::optional<nlohmann::json> root = JsonVariant::parseText<nlohmann::json>(text);
    if (!root || !root->is_object()) return refuse(QStringLiteral("not a JSON object"));
    // A missing key and a value that is not a string both read as an empty string, which the host
    // and certificate checks then refuse.
    auto field = [&root](const char *key) {
        const auto it = root->find(key);
        return it != root->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const std::optional<QString> granola = loopbackAuthority(field("granolaMcpHost"));
    const std::optional<QString> krisp = loopbackAuthority(field("krispMcpHost"));
    if (!granola || !krisp) return refuse(QStringLiteral("a host is not on this machine with a port"));
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(field("caCertificate").toUtf8(), QSsl::Pem);
    if (authorities.size() != 1 || authorities.front().isNull()) return refuse(QStringLiteral("the authority is not one PEM certificate"));
    return DevelopmentMeetingTools{*granola, *krisp, authorities.front()};
}

std::optional<DevelopmentMeetingTools> DevelopmentMeetingTools::fromEnvironment() {
    const QString path = qEnvironmentVariable("ROZI_DEV_MEETING_TOOLS");
    if (path.isEmpty()) return std::nullopt;
    // Only beside the development cloud on this machine, as the development sign-in: a named
    // cloud elsewhere is no development run.
    const std::optional<DevelopmentCloud> cloud = DevelopmentCloud::fromEnvironment();
    if (!cloud || !isLoopbackHost(QUrl(cloud->origin).host())) {
        logger().w(QStringLiteral("[DevMeetingTools] ROZI_DEV_MEETING_TOOLS is ignored without the development cloud on this machine"));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger().e(QStringLiteral("[DevMeetingTools] ROZI_DEV_MEETING_TOOLS is refused (the file cannot be read)"));
        return std::nullopt;
    }
    QString error;
    // One byte over the limit is read so that parse can tell a file that is too large: one of
    // 70,000 bytes arrives as 65,537 bytes and is refused instead of being cut short.
    std::optional<DevelopmentMeetingTools> tools = parse(file.read(kMaxFileBytes + 1), &error);
    if (!tools) {
        logger().e(QStringLiteral("[DevMeetingTools] ROZI_DEV_MEETING_TOOLS is refused (%1); the tools' own hosts stay").arg(error));
        return std::nullopt;
    }
    logger().i(QStringLiteral("[DevMeetingTools] Granola at %1, Krisp at %2").arg(tools->granolaHost, tools->krispHost));
    return tools;
}

QSslConfiguration DevelopmentMeetingTools::tls() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the whole list of authorities, so the system's own are not consulted with this
    // configuration.
    tls.setCaCertificates({authority});
    return tls;
}

bool DevelopmentMeetingTools::openConsent(QNetworkAccessManager *network, const QUrl &page) const {
    const bool named = page.scheme() == QLatin1String("https") && (page.authority() == granolaHost || page.authority() == krispHost);
    if (!network || !named) {
        logger().w(QStringLiteral("[DevMeetingTools] Refused to open a consent page outside the development tools"));
        return false;
    }
    // True means only that following has begun; how it ends shows in the log alone.
    fireAndForget(followConsent(network, tls(), page), QStringLiteral("[DevMeetingTools] Following the consent page failed"),
                  FailureLogLevel::Warning);
    return true;
}
