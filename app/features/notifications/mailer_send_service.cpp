#include "features/notifications/mailer_send_service.h"

#include "runtime/clock.h"
#include "features/assistant/firebase_proxy_service.h"
#include "core/config/deployment_config.h"
#include "features/local_ai/llm_transport_errors.h"
#include "runtime/logger.h"

#include <QPointer>

#include <chrono>
#include <stdexcept>

namespace {

void info(const QString &m) { logger().i(QStringLiteral("[MailerSend] ") + m); }
void warn(const QString &m) { logger().w(QStringLiteral("[MailerSend] ") + m); }
void error(const QString &m, const LogError &e = {}) { logger().e(QStringLiteral("[MailerSend] ") + m, e); }

std::string utf8(const QString &s) { return s.toStdString(); }

// The organisation turned recap e-mails off: refused at once, never retried.
bool isPolicyRefusal(const ProxyServedError &e) {
    return e.statusCode() == 403 && e.reason() == QStringLiteral("org-recap-emails-disabled");
}

}  // namespace

MailerSendService::MailerSendService(QObject *parent)
    : MailerSendService([](nlohmann::ordered_json body) { return FirebaseProxyService::proxyMailer(std::move(body)); }, parent) {}

MailerSendService::MailerSendService(MailProxy proxy, QObject *parent) : QObject(parent), proxy_(std::move(proxy)) {}

QString MailerSendService::emailChangeNoticeHtml(const QString &supportAddress) {
    const QString support = supportAddress.toHtmlEscaped();
    return QStringLiteral("<p>Hi,</p>"
                          "<p>We received a request to change the sign-in email for your Rozi account.</p>"
                          "<p>Your sign-in email has <strong>not changed yet</strong>. It will only change after the "
                          "verification link sent to the new address is clicked.</p>"
                          "<p>If this was not you, please take these steps now:</p>"
                          "<ol>"
                          "<li>Sign in with your current email and password.</li>"
                          "<li>Change your password immediately in Account Settings.</li>"
                          "<li>Contact support at <a href=\"mailto:%1\">%1</a> if you need help securing your account.</li>"
                          "</ol>"
                          "<p>If this was you, no action is needed.</p>"
                          "<p>\u2014 The Rozi Team</p>")
        .arg(support);
}

nlohmann::ordered_json MailerSendService::emailChangeNoticeBody(const QString &address) {
    const DeploymentConfig &config = DeploymentConfig::current();
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["from"] = {{"email", utf8(config.mailNoReplyAddress)}, {"name", utf8(config.mailSenderName)}};
    body["to"] = nlohmann::ordered_json::array({{{"email", utf8(address)}}});
    body["subject"] = kEmailChangeSubject;
    body["html"] = utf8(emailChangeNoticeHtml(config.mailSupportAddress));
    return body;
}

QCoro::Task<bool> MailerSendService::sendEmail(QString address) {
    try {
        QCoro::Task<bool> sending = sendWithRetry(emailChangeNoticeBody(address));
        co_return co_await std::move(sending);
    } catch (const std::exception &e) {
        error(QStringLiteral("Error sending email"), e);
    }
    co_return false;
}

QCoro::Task<bool> MailerSendService::sendWithRetry(nlohmann::ordered_json body) {
    // The proxy is the service's own: every attempt starts only while the service is there.
    QPointer<MailerSendService> self(this);
    std::chrono::seconds wait(1);
    for (int attempt = 1;; ++attempt) {
        if (!self) throw std::runtime_error("The mailer was closed before the e-mail went out");
        const MailProxy proxy = proxy_;
        std::exception_ptr failure;
        try {
            info(QStringLiteral("Using Firebase proxy for MailerSend API call"));
            QCoro::Task<nlohmann::json> calling = proxy(body);
            const nlohmann::json answer = co_await std::move(calling);
            if (answer.is_object() && answer.value("success", nlohmann::json()) == true) {
                if (attempt > 1) info(QStringLiteral("Email sent successfully via proxy after %1 attempts").arg(attempt));
                co_return true;
            }
            error(QStringLiteral("Firebase proxy did not return success"));
            throw std::runtime_error("MailerSend proxy failed: Unexpected response format");
        } catch (const ProxyServedError &e) {
            if (isPolicyRefusal(e)) throw;
            error(QStringLiteral("Firebase proxy failed"), e);
            if (e.statusCode() == 400 || e.statusCode() == 422) {
                error(QStringLiteral("Permanent failure — not retrying"));
                throw;
            }
            failure = std::current_exception();
        } catch (const std::exception &e) {
            error(QStringLiteral("Firebase proxy failed"), e);
            failure = std::current_exception();
        }
        if (attempt >= kAttempts) {
            error(QStringLiteral("Final attempt failed after %1 tries").arg(kAttempts));
            std::rethrow_exception(failure);
        }
        warn(QStringLiteral("Attempt %1 failed, retrying in %2s").arg(attempt).arg(wait.count()));
        QCoro::Task<void> pause = Clock::instance().sleep(wait);
        co_await std::move(pause);
        wait *= 2;
    }
}
