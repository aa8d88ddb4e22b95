#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

// How the browser's OAuth redirect of a meeting tool's sign-in comes back into the App: a one-shot
// HTTP server on the loopback address, or a deep link delivered through the registry of waiting
// flows, keyed by the OAuth state.

struct OAuthCallback {
    std::optional<QString> code;
    std::optional<QString> state;
    std::optional<QString> error;
};

// The channel was disposed, asked twice, or asked out of order; the wait was cancelled.
class OAuthRedirectCancelled : public std::runtime_error {
public:
    OAuthRedirectCancelled() : std::runtime_error("OAuthRedirectCancelled") {}
};

class OAuthRedirectChannel {
public:
    static constexpr std::chrono::seconds kWaitLimit{300};
    virtual ~OAuthRedirectChannel() = default;
    // The redirect URI that the authorisation request and the client registration name.
    virtual QCoro::Task<QUrl> prepare() = 0;
    // Completes when a redirect with this state arrives; fails with TimeoutError after `limit`.
    virtual QCoro::Task<OAuthCallback> waitForCallback(QString state, std::chrono::milliseconds limit) = 0;
    // Ends the channel; a wait still running fails with OAuthRedirectCancelled.
    virtual QCoro::Task<void> dispose() = 0;
};

namespace oauth_redirect {
// The callback of a query: "code", "state" and "error" count only when given exactly once.
OAuthCallback callbackFromQuery(const QByteArray &encodedQuery);

// The request line of a browser's request head (at most kMaxRequestHead bytes): method, path and
// the raw query. None for anything else.
struct RequestLine {
    QByteArray method;
    QByteArray path;
    QByteArray query;
};
constexpr qsizetype kMaxRequestHead = 16 * 1024;
std::optional<RequestLine> parseRequestHead(const QByteArray &head);
}  // namespace oauth_redirect

// The loopback channel: an HTTP server on 127.0.0.1 (a free port) answering "/callback" once, for
// the state being waited for; every other request gets 400 or 404 and changes nothing.
std::unique_ptr<OAuthRedirectChannel> createLoopbackRedirectChannel();

// The flows waiting for a deep-linked redirect, by state. One for the whole App.
class OAuthRedirectRegistry {
public:
    static OAuthRedirectRegistry &instance();
    // Fails with OAuthRedirectCancelled when the state is already awaited.
    QCoro::Task<OAuthCallback> expect(QString state);
    // True when a waiting flow took the redirect.
    bool deliver(const QUrl &uri);
    void cancel(const QString &state);

    struct Pending;

private:
    OAuthRedirectRegistry() = default;
    std::map<QString, std::shared_ptr<Pending>> pending_;
};

class DeepLinkRedirectChannel : public OAuthRedirectChannel {
public:
    explicit DeepLinkRedirectChannel(QUrl redirectUri) : redirectUri_(std::move(redirectUri)) {}
    QCoro::Task<QUrl> prepare() override;
    QCoro::Task<OAuthCallback> waitForCallback(QString state, std::chrono::milliseconds limit) override;
    QCoro::Task<void> dispose() override;

private:
    QUrl redirectUri_;
    std::optional<QString> state_;
    bool disposed_ = false;
};

// A channel tied to the life of the import sheet that began the connection: it refuses once that
// sheet session is no longer current, and it says whether the browser may open an authorisation
// URL (only for the state being waited for).
class ConsentRedirect : public OAuthRedirectChannel {
public:
    ConsentRedirect(std::unique_ptr<OAuthRedirectChannel> channel, std::function<bool()> isActive)
        : channel_(std::move(channel)), isActive_(std::move(isActive)) {}
    bool isActive() const { return !disposed_ && isActive_ && isActive_(); }
    bool canLaunch(const std::optional<QString> &state) const { return isActive() && state && launchable_ && *state == *launchable_; }
    QCoro::Task<QUrl> prepare() override;
    QCoro::Task<OAuthCallback> waitForCallback(QString state, std::chrono::milliseconds limit) override;
    QCoro::Task<void> dispose() override;

private:
    std::unique_ptr<OAuthRedirectChannel> channel_;
    std::function<bool()> isActive_;
    bool disposed_ = false;
    std::optional<QString> launchable_;
};
