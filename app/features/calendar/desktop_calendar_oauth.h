#pragma once

#include "runtime/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// Google's tokens for an extra calendar account; handed to the cloud, never stored here.
struct DesktopCalendarOAuthResult {
    QString refreshToken;
    QString accessToken;
    QDateTime expiresAt;
    QStringList scopes;
    std::optional<QString> idToken;
};

// Google's authorization-code flow for an installed application: PKCE (S256), the default browser
// and a one-shot HTTP server on the IPv4 loopback address that takes the redirect.
class DesktopCalendarOAuth : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRedirectWait{180};
    // A stalled token endpoint must not hold the connect flow (and every other connect) for good.
    static constexpr std::chrono::seconds kExchangeLimit{30};
    // The redirect's request head is read at most this far; a longer head is refused.
    static constexpr qsizetype kMaxRequestHead = 8192;

    // Where the sign-in page opens.
    class Browser {
    public:
        virtual ~Browser() = default;
        // False when the address did not open.
        virtual bool open(const QUrl &url) = 0;
    };
    // The desktop's default browser (QDesktopServices).
    static std::shared_ptr<Browser> systemBrowser();

    struct Environment {
        QString authorizationUrl;  // default: the deployment's Google authorization endpoint
        QString tokenUrl;          // default: the deployment's Google token endpoint
        std::shared_ptr<Browser> browser;           // required
        QNetworkAccessManager *network = nullptr;   // default: one owned by the flow
        std::optional<QSslConfiguration> tls;       // tests add their trusted root
    };
    // Called with a cancel function once the browser is open, and with an empty one when the wait
    // for the redirect has ended.
    using RegisterCancel = std::function<void(std::function<void()>)>;

    // Over the deployment's endpoints and the system browser.
    explicit DesktopCalendarOAuth(QObject *parent = nullptr);
    // `environment.browser` must not be null.
    explicit DesktopCalendarOAuth(Environment environment, QObject *parent = nullptr);
    ~DesktopCalendarOAuth() override;

    // None for every failure and for a cancel; an expired redirect wait throws TimeoutError
    // ("OAuth authorization timed out").
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> authorize(QString clientId, QString clientSecret,
                                                                     RegisterCancel registerCancel, QStringList scopes,
                                                                     bool selectAccount);

    // `length` characters drawn uniformly from the 66 unreserved URI characters by a secure generator.
    static QString generateRandomString(int length);
    // base64url(SHA-256(verifier)) without padding.
    static QString codeChallengeFor(const QString &verifier);
    static QUrl authorizationRequestUrl(const QString &endpoint, const QString &clientId, const QString &redirectUri,
                                        const QStringList &scopes, bool selectAccount, const QString &challenge,
                                        const QString &state);
    static QByteArray tokenRequestForm(const QString &clientId, const QString &clientSecret, const QString &code,
                                       const QString &verifier, const QString &redirectUri);
    // The query of an HTTP request head ("GET /?code=…&state=… HTTP/1.1…"); none for a head that is
    // not a request line, or longer than kMaxRequestHead. A key given twice is left out.
    static std::optional<QUrlQuery> parseRedirectRequest(const QByteArray &head);

private:
    QCoro::Task<std::optional<QByteArray>> exchangeCode(QString clientId, QString clientSecret, QString code,
                                                        QString verifier, QString redirectUri);

    Environment env_;
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
};
