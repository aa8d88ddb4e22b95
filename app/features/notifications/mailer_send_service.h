#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class AppLocalizations;

// The mail proxy answered with an error of its own: the HTTP status it answered and the reason it
// named, if any. A proxy that could not be reached fails with any other exception.
class MailProxyError : public std::runtime_error {
public:
    MailProxyError(int statusCode, std::optional<QString> reason, const std::string &text)
        : std::runtime_error(text), statusCode_(statusCode), reason_(std::move(reason)) {}
    int statusCode() const { return statusCode_; }
    const std::optional<QString> &reason() const { return reason_; }

private:
    int statusCode_;
    std::optional<QString> reason_;
};

// The App's two e-mails through the cloud mailer proxy, with retries: the recap of a session, a
// mail-service template filled with the session's recap, minutes, chat and to-dos for each recap
// address, and the sign-in e-mail change notice, a fixed HTML message to the old address.
class MailerSendService : public QObject {
    Q_OBJECT
public:
    // One call of the mail proxy with a mail request body; the proxy's answer object. The proxy's
    // own error answers arrive as MailProxyError.
    using MailProxy = std::function<QCoro::Task<nlohmann::json>(nlohmann::ordered_json body)>;

    // What the recap e-mail reads of the account and the session; each looked up at every use.
    class RecapSources {
    public:
        virtual ~RecapSources() = default;
        virtual QString uid() = 0;            // empty: nobody signed in
        virtual QString accountEmail() = 0;   // the signed-in account's address, empty when none
        // The user document users/{uid}: none when it does not exist; throws when it cannot be read.
        virtual QCoro::Task<std::optional<nlohmann::ordered_json>> userDocument(QString uid) = 0;
        virtual bool cloudSyncEnabled() = 0;
        virtual bool recapEmailsDisabledByPolicy() = 0;  // the organisation turned recap e-mails off
        // The session's persisted chat as structured maps {type, question, answer, timestamp}.
        virtual QCoro::Task<nlohmann::ordered_json> chat(std::optional<QString> cloudId, std::optional<qint64> localId) = 0;
        // The recap Markdown as the template's summary parts.
        virtual nlohmann::ordered_json summaryParts(const QString &recap) = 0;
        // The message catalogue of the user's language (also without a window on screen); throws
        // when there is none.
        virtual AppLocalizations texts() = 0;
    };

    static constexpr int kAttempts = 3;
    static constexpr const char *kRecapSubjectPrefix = "Rozi Session Recap: ";
    static constexpr const char *kEmailChangeSubject = "Email change requested for your Rozi account";

    // `proxy` carries every mail out (the App's goes through the cloud proxy, shell/webhook_wiring.cpp);
    // `recap` is what the recap e-mail reads. A null one is refused.
    MailerSendService(MailProxy proxy, std::shared_ptr<RecapSources> recap, QObject *parent = nullptr);

    // Sends the recap of one session to the user's recap addresses (else the account's address).
    // Completes when done, skipped (no user, no recipient, the organisation's policy); throws
    // "Failed to send any recap emails" when no recipient was reached, or the failure itself.
    struct RecapSendOutcome {
        bool sent = false;        // at least one recipient was reached
        QString skippedReason;    // why nothing went out when it was skipped
    };
    QCoro::Task<RecapSendOutcome> sendRecapEmail(nlohmann::ordered_json request);
    // The recipients: `recapEmail` split at commas, trimmed, blanks dropped; else the account's address.
    static QStringList recapRecipients(const std::optional<nlohmann::ordered_json> &userDocument, const QString &accountEmail);

    // Sends the e-mail change notice to `address`; true when the proxy confirmed it. Any failure
    // (an organisation's refusal included) logs "Error sending email" and answers false.
    QCoro::Task<bool> sendEmail(QString address);

    // The notice's request body, with the deployment's sender and support addresses.
    static nlohmann::ordered_json emailChangeNoticeBody(const QString &address);
    static QString emailChangeNoticeHtml(const QString &supportAddress);

    // ---- the recap's text blocks (pure; the meeting's words are escaped before any markup is added)
    // `text` for the HTML of the template, which prints its data as written: &, < and > escaped.
    static QString escapeHtml(QString text);
    // Detailed minutes (Markdown) as header, paragraph and list blocks of HTML fragments.
    static nlohmann::ordered_json formatDetailedMinutes(const std::optional<QString> &text);
    // A session's chat maps {type, question, answer} as {question, suggestion, answer_parts}.
    static nlohmann::ordered_json formatStructuredConversations(const nlohmann::ordered_json &chat);
    // One answer as text and bullet parts.
    static nlohmann::ordered_json processAnswerBullets(const QString &answer);

private:
    // Up to three attempts, 1 s then 2 s apart; 400 and 422 answers and an organisation's refusal
    // are not retried. Answers true or throws the last failure.
    QCoro::Task<bool> sendWithRetry(nlohmann::ordered_json body);

    QCoro::Task<nlohmann::ordered_json> preparePersonalizedData(nlohmann::ordered_json request);
    // One recipient's mail; false (logged) on failure, the organisation's refusal rethrown.
    QCoro::Task<bool> sendTemplateEmail(QString recipient, nlohmann::ordered_json data, QString title, QString templateId);

    MailProxy proxy_;
    std::shared_ptr<RecapSources> recap_;
};
