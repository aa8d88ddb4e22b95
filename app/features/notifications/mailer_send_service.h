#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// startup placeholder: the recap e-mail, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the sign-in e-mail change notice the account settings send to
// the old address: a fixed HTML message through the cloud mailer proxy, with retries.
class MailerSendService : public QObject {
    Q_OBJECT
public:
    // One call of the mail proxy with a mail request body; the proxy's answer object.
    using MailProxy = std::function<QCoro::Task<nlohmann::json>(nlohmann::ordered_json body)>;

    static constexpr int kAttempts = 3;
    static constexpr const char *kEmailChangeSubject = "Email change requested for your Rozi account";

    explicit MailerSendService(QObject *parent = nullptr);
    // Tests hand in their own proxy.
    explicit MailerSendService(MailProxy proxy, QObject *parent = nullptr);

    // Sends the e-mail change notice to `address`; true when the proxy confirmed it. Any failure
    // (an organisation's refusal included) logs "Error sending email" and answers false.
    QCoro::Task<bool> sendEmail(QString address);

    // The notice's request body, with the deployment's sender and support addresses.
    static nlohmann::ordered_json emailChangeNoticeBody(const QString &address);
    static QString emailChangeNoticeHtml(const QString &supportAddress);

    // ---- the recap's text blocks (pure; the meeting's words are escaped before any markup is added)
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

    MailProxy proxy_;
};
