#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

// Failures of the HTTP client under the cloud proxy and Vertex AI calls: a connection that could
// not be made or broke (refused, reset, DNS, TLS, aborted). The gateway treats them as worth
// repeating.
class HttpClientException : public std::runtime_error {
public:
    explicit HttpClientException(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// A socket-level failure of the HTTP client; its text starts with "SocketException: ".
class SocketException : public HttpClientException {
public:
    explicit SocketException(const QString &message) : HttpClientException(QStringLiteral("SocketException: ") + message) {}
};

// How a call to the cloud proxy failed; retry and failover decide on these.
enum class ProxyTransportOutcomeKind { Unreachable, ServedError, StreamIncomplete };

class ProxyTransportOutcome : public std::runtime_error {
public:
    ProxyTransportOutcomeKind kind() const { return kind_; }

protected:
    ProxyTransportOutcome(ProxyTransportOutcomeKind kind, const QString &text)
        : std::runtime_error(text.toStdString()), kind_(kind) {}

private:
    ProxyTransportOutcomeKind kind_;
};

// No endpoint of the function was reachable, or every one answered 5xx without the proxy's stamp.
class ProxyUnreachable : public ProxyTransportOutcome {
public:
    explicit ProxyUnreachable(QString causeText, std::exception_ptr cause = {})
        : ProxyTransportOutcome(ProxyTransportOutcomeKind::Unreachable, QStringLiteral("Proxy unreachable: ") + causeText),
          causeText_(std::move(causeText)), cause_(std::move(cause)) {}
    const QString &causeText() const { return causeText_; }
    std::exception_ptr cause() const { return cause_; }

private:
    QString causeText_;
    std::exception_ptr cause_;
};

// The proxy answered with an error of its own (or reading its answer failed).
class ProxyServedError : public ProxyTransportOutcome {
public:
    ProxyServedError(int statusCode, QString message, std::optional<QString> reason = std::nullopt)
        : ProxyTransportOutcome(ProxyTransportOutcomeKind::ServedError, QStringLiteral("Exception: ") + message),
          statusCode_(statusCode), message_(std::move(message)), reason_(std::move(reason)) {}
    int statusCode() const { return statusCode_; }
    const QString &message() const { return message_; }
    const std::optional<QString> &reason() const { return reason_; }

private:
    int statusCode_;
    QString message_;
    std::optional<QString> reason_;
};

// A streamed answer broke off or ended without its end marker.
class ProxyStreamIncomplete : public ProxyTransportOutcome {
public:
    explicit ProxyStreamIncomplete(bool sawVisibleContent, std::optional<QString> cause = std::nullopt)
        : ProxyTransportOutcome(ProxyTransportOutcomeKind::StreamIncomplete,
                                cause ? QStringLiteral("failed to complete streaming request: ") + *cause
                                      : QStringLiteral("failed to complete streaming request: stream ended without [DONE] marker")),
          sawVisibleContent_(sawVisibleContent), cause_(std::move(cause)) {}
    bool sawVisibleContent() const { return sawVisibleContent_; }
    const std::optional<QString> &cause() const { return cause_; }

private:
    bool sawVisibleContent_;
    std::optional<QString> cause_;
};
