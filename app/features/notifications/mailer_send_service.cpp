/*
 * Sends two kinds of e-mail through the proxy function given at construction: a fixed notice about
 * a sign-in address change, and a recap built from a session's JSON. For a recap, sendRecapEmail
 * checks policy and account, finds the recipients, has preparePersonalizedData build the template
 * data and then mails one recipient after another. Both kinds end in sendWithRetry, which answers
 * with true or an exception. Ordinary failures of a single e-mail are turned into false, while a
 * policy refusal of a recap travels up through the layers and ends the whole run. The service may
 * be deleted during a wait, which `self` reveals.
 */
#include "features/notifications/mailer_send_service.h"

#include "runtime/clock.h"
#include "core/config/deployment_config.h"
#include "l10n/app_localizations.h"
#include "runtime/logger.h"

#include <firebase/value.h>

#include <QDateTime>
#include <QLocale>
#include <QPointer>

#include <chrono>
#include <stdexcept>

namespace {

void info(const QString &m) { logger().i(QStringLiteral("[MailerSend] ") + m); }
void warn(const QString &m) { logger().w(QStringLiteral("[MailerSend] ") + m); }
void error(const QString &m, const LogError &e = {}) { logger().e(QStringLiteral("[MailerSend] ") + m, e); }

std::string utf8(const QString &s) { return s.toStdString(); }

// The organisation turned recap e-mails off: refused at once, never retried.
bool isPolicyRefusal(const MailProxyError &e) {
    // Both parts must match; a 403 with another reason is handled like an ordinary failure and
    // retried.
    return e.statusCode() == 403 && e.reason() == QStringLiteral("org-recap-emails-disabled");
}

using Json = nlohmann::ordered_json;

// A missing key, a value that is not a string and a map that is not an object all give an empty
// text, so callers who must tell these apart test the key themselves. contains has to come first,
// because operator[] on a const object needs an existing key.
QString text(const Json &map, const char *key) {
    return map.is_object() && map.contains(key) && map[key].is_string() ? QString::fromStdString(map[key].get<std::string>()) : QString();
}

// Only a real boolean true counts. A missing document, a missing key, the number 1 or the text
// "true" all read as false.
bool flag(const std::optional<Json> &map, const char *key) {
    return map && map->is_object() && map->contains(key) && (*map)[key].is_boolean() && (*map)[key].get<bool>();
}

// The session start as an ISO 8601 text, in local time; throws when it does not parse.
QDateTime sessionStart(const Json &request) {
    // Only a missing or null date stands for now; a text that neither parser below can read is an
    // error, not a reason to fall back.
    if (!request.contains("date") || request["date"].is_null()) return Clock::instance().now().toLocalTime();
    const QString t = text(request, "date");
    QDateTime parsed = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        if (const auto stamp = firebase::Timestamp::parseRfc3339(t)) parsed = stamp->toDateTime();
    }
    if (!parsed.isValid()) throw std::invalid_argument("Invalid session date: " + t.toStdString());
    // The recap prints local times: 2024-03-05T23:30Z on a machine at UTC+2 becomes March 6, 1:30
    // AM.
    return parsed.toLocalTime();
}

}  // namespace

MailerSendService::MailerSendService(MailProxy proxy, std::shared_ptr<RecapSources> recap, QObject *parent)
    : QObject(parent), proxy_(std::move(proxy)), recap_(std::move(recap)) {
    if (!recap_) throw std::invalid_argument("MailerSendService needs its recap sources");
}

QString MailerSendService::emailChangeNoticeHtml(const QString &supportAddress) {
    // The address lands in an HTML attribute and in the visible text, both through %1, so it is
    // escaped once for both places.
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
    // The depth of the braces matters: this gives [{"email": …}], while one pair fewer would give
    // [["email", …]], a list inside a list.
    body["to"] = nlohmann::ordered_json::array({{{"email", utf8(address)}}});
    body["subject"] = kEmailChangeSubject;
    body["html"] = utf8(emailChangeNoticeHtml(config.mailSupportAddress));
    return body;
}

// Failures surface only as false and a log line. A policy refusal gets no special treatment here,
// unlike in sendTemplateEmail.
QCoro::Task<bool> MailerSendService::sendEmail(QString address) {
    try {
        QCoro::Task<bool> sending = sendWithRetry(emailChangeNoticeBody(address));
        co_return co_await std::move(sending);
    } catch (const std::exception &e) {
        error(QStringLiteral("Error sending email"), e);
    }
    co_return false;
}

// Returns only true; every other end is an exception. A policy refusal, a 400 and a 422 are thrown
// at once, and other failures are retried until kAttempts is used up, then the last one is thrown.
QCoro::Task<bool> MailerSendService::sendWithRetry(nlohmann::ordered_json body) {
    // The proxy is the service's own: every attempt starts only while the service is there.
    QPointer<MailerSendService> self(this);
    // Doubled after each pause: 1 s after the first failure, 2 s after the second, 4 s after the
    // third.
    std::chrono::seconds wait(1);
    for (int attempt = 1;; ++attempt) {
        if (!self) throw std::runtime_error("The mailer was closed before the e-mail went out");
        // A copy kept in the coroutine's frame, so the callable stays alive during the call even
        // if the service is deleted meanwhile.
        const MailProxy proxy = proxy_;
        // Carries the failure out of the handlers, because co_await is not allowed inside a catch
        // block and the pause before the next attempt needs it.
        std::exception_ptr failure;
        try {
            info(QStringLiteral("Using Firebase proxy for MailerSend API call"));
            QCoro::Task<nlohmann::json> calling = proxy(body);
            const nlohmann::json answer = co_await std::move(calling);
            // The answer must be an object before value() may be called on it. A missing "success"
            // yields null, which does not equal true.
            if (answer.is_object() && answer.value("success", nlohmann::json()) == true) {
                if (attempt > 1) info(QStringLiteral("Email sent successfully via proxy after %1 attempts").arg(attempt));
                co_return true;
            }
            error(QStringLiteral("Firebase proxy did not return success"));
            // Caught by the second handler below, so an answer without success is retried like any
            // other failure.
            throw std::runtime_error("MailerSend proxy failed: Unexpected response format");
        } catch (const MailProxyError &e) {
            // Tested before the log line, so a refusal by policy does not appear as an error here.
            if (isPolicyRefusal(e)) throw;
            error(QStringLiteral("Firebase proxy failed"), e);
            // These statuses reject the request itself, and another attempt would send the very
            // same body.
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
            // Rethrows the stored exception itself, so a caller can still catch a MailProxyError
            // and read its status.
            std::rethrow_exception(failure);
        }
        warn(QStringLiteral("Attempt %1 failed, retrying in %2s").arg(attempt).arg(wait.count()));
        QCoro::Task<void> pause = Clock::instance().sleep(wait);
        co_await std::move(pause);
        wait *= 2;
    }
}

// ---- the recap e-mail

QStringList MailerSendService::recapRecipients(const std::optional<nlohmann::ordered_json> &userDocument, const QString &accountEmail) {
    if (!userDocument) return {};
    const QString custom = text(*userDocument, "recapEmail");
    if (!custom.isEmpty()) {
        QStringList out;
        // "a, ,b" gives two recipients, a and b. A text of only commas and blanks gives none, and
        // since it is not empty, the account's address is not used in its place.
        for (const QString &piece : custom.split(QLatin1Char(','))) {
            const QString address = piece.trimmed();
            if (!address.isEmpty()) out << address;
        }
        info(QStringLiteral("Using custom recap emails: %1").arg(out.size()));
        return out;
    }
    if (!accountEmail.isEmpty()) {
        info(QStringLiteral("Using account email for recap"));
        return {accountEmail};
    }
    return {};
}

// Builds the data the recap template prints. The request is taken by value, since a loaded chat is
// written into it; the caller's copy stays as it was. Throws on an unreadable date or when the
// service is closed during the chat load.
QCoro::Task<nlohmann::ordered_json> MailerSendService::preparePersonalizedData(nlohmann::ordered_json request) {
    QPointer<MailerSendService> self(this);
    const QDateTime start = sessionStart(request);
    // Fetched before the wait, so the labels further down do not need recap_ again.
    const AppLocalizations texts = recap_->texts();
    // Date and time are always written in US English, as in "Mar 5, 2024" and "2:07 PM"; only the
    // headings and messages come from the app's texts.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    Json todos = request.contains("user_todos") && request["user_todos"].is_array() ? request["user_todos"] : Json::array();
    // The template prints its data as written: the to-dos' texts, like the title, are escaped for its HTML.
    for (Json &todo : todos) {
        if (!todo.is_object()) continue;
        for (const char *key : {"text", "dueDate"})
            if (todo.contains(key) && todo[key].is_string())
                todo[key] = utf8(escapeHtml(QString::fromStdString(todo[key].get<std::string>())));
    }
    std::optional<QString> sessionUrl;
    const QString cloudId = text(request, "session_firebase_id");
    // A placeholder web app address of this build is never mailed: the recap then has no session link.
    const QString webAppOrigin = DeploymentConfig::current().webAppOrigin;
    if (recap_->cloudSyncEnabled() && !cloudId.isEmpty() && isConfiguredAddress(webAppOrigin))
        sessionUrl = webAppOrigin + QStringLiteral("/#/session/") + cloudId;
    const QString recapText = request.contains("recap") && request["recap"].is_string() ? text(request, "recap")
                                                                                        : QStringLiteral("No summary available");
    Json summary = recap_->summaryParts(recapText);
    // Null counts as missing, but an empty array counts as given and the chat is then not loaded.
    if (!request.contains("structured_conversations") || request["structured_conversations"].is_null()) {
        std::optional<QString> chatCloudId = cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId);
        // The second id serves only to find the chat; the session link above depends on
        // session_firebase_id alone.
        if (!chatCloudId && !text(request, "firestore_id").isEmpty()) chatCloudId = text(request, "firestore_id");
        std::optional<qint64> localId;
        // The local id may come as a number or as text: 12 and "12" both give 12, while "12a"
        // leaves it unset.
        if (request.contains("id") && request["id"].is_number_integer()) {
            localId = request["id"].get<qint64>();
        } else if (!text(request, "id").isEmpty()) {
            bool ok = false;
            const qint64 n = text(request, "id").toLongLong(&ok);
            if (ok) localId = n;
        }
        QCoro::Task<Json> loading = recap_->chat(chatCloudId, localId);
        Json chat = co_await std::move(loading);
        // Keeps a service closed during the load from preparing a mail that nobody would send.
        if (!self) throw std::runtime_error("The mailer was closed before the e-mail went out");
        // An empty or malformed chat leaves the request unchanged, and the conversation list below
        // is then empty.
        if (chat.is_array() && !chat.empty()) request["structured_conversations"] = std::move(chat);
    }
    const Json conversations = request.contains("structured_conversations") && request["structured_conversations"].is_array()
                                   ? formatStructuredConversations(request["structured_conversations"])
                                   : Json::array();
    const std::optional<QString> minutes = request.contains("meeting_minutes") && request["meeting_minutes"].is_string()
                                               ? std::optional<QString>(text(request, "meeting_minutes"))
                                               : std::nullopt;
    const QString title = text(request, "title").isEmpty() && !request.contains("title") ? QStringLiteral("Untitled Session")
                                                                                            : text(request, "title");
    Json duration = request.contains("duration") && request["duration"].is_number() ? request["duration"] : Json(0);
    Json data = Json::object();
    data["date"] = utf8(english.toString(start.date(), QStringLiteral("MMM d, yyyy")));
    data["summary_parts"] = std::move(summary);
    // The number is printed as JSON writes it: 45 gives "45 minutes", 45.5 gives "45.5 minutes",
    // and a missing duration gives "0 minutes".
    data["duration"] = duration.dump() + " minutes";
    data["start_time"] = utf8(english.toString(start.time(), QStringLiteral("h:mm AP")));
    data["conversation_parts"] = conversations;
    data["has_conversation"] = !conversations.empty();
    data["detailed_minutes_parts"] = formatDetailedMinutes(minutes);
    // Catches a title that is present but empty, which the default above lets through.
    data["meeting_title"] = utf8(escapeHtml(title.isEmpty() ? QStringLiteral("Untitled Session") : title));
    data["section_titles"] = Json{{"summary", utf8(texts.emailRecapSummaryTitle())},
                                  {"conversation", utf8(texts.emailRecapConversationTitle())},
                                  {"key_points", utf8(texts.keyPoints())},
                                  {"action_items", utf8(texts.actionItems())},
                                  {"detailed_notes", utf8(texts.detailedNotes())},
                                  {"todos", utf8(texts.yourTodos())}};
    data["no_conversation_message"] = utf8(texts.emailRecapNoConversation());
    // Must be read before the move on the next line, which leaves the source null, and null counts
    // as empty.
    data["has_todos"] = !todos.empty();
    data["todos"] = std::move(todos);
    data["no_todos_message"] = utf8(texts.noSessionTodos());
    data["session_url"] = sessionUrl ? Json(utf8(*sessionUrl)) : Json();
    data["has_session_url"] = sessionUrl && !sessionUrl->isEmpty();
    co_return data;
}

// Gives false when one recipient's mail fails for good, so the caller can go on to the next. A
// policy refusal is thrown instead, because it would hit the remaining recipients too.
QCoro::Task<bool> MailerSendService::sendTemplateEmail(QString recipient, nlohmann::ordered_json data, QString title, QString templateId) {
    const DeploymentConfig &config = DeploymentConfig::current();
    Json body = Json::object();
    body["from"] = {{"email", utf8(config.mailNoReplyAddress)}, {"name", utf8(config.mailSenderName)}};
    body["to"] = Json::array({{{"email", utf8(recipient)}}});
    body["personalization"] = Json::array({{{"email", utf8(recipient)}, {"data", std::move(data)}}});
    body["subject"] = kRecapSubjectPrefix + utf8(title);
    body["template_id"] = utf8(templateId);
    try {
        QCoro::Task<bool> sending = sendWithRetry(std::move(body));
        co_return co_await std::move(sending);
    } catch (const MailProxyError &e) {
        if (isPolicyRefusal(e)) throw;
        error(QStringLiteral("Error sending template email"), e);
    } catch (const std::exception &e) {
        error(QStringLiteral("Error sending template email"), e);
    }
    co_return false;
}

// Foreseen obstacles come back as an outcome with a sentence for the user. An exception means
// something failed on the way or that no recipient got the mail.
QCoro::Task<MailerSendService::RecapSendOutcome> MailerSendService::sendRecapEmail(nlohmann::ordered_json request) {
    QPointer<MailerSendService> self(this);
    if (recap_->recapEmailsDisabledByPolicy()) {
        info(QStringLiteral("Recap email skipped by Team policy"));
        co_return RecapSendOutcome{false, QStringLiteral("Your team has turned recap emails off.")};
    }
    const QString uid = recap_->uid();
    if (uid.isEmpty()) {
        warn(QStringLiteral("No user logged in"));
        co_return RecapSendOutcome{false, QStringLiteral("No user is signed in.")};
    }
    // Declared outside the try block because the policy handler at the end needs to know whether
    // any mail has gone out.
    int sent = 0;
    try {
        std::optional<Json> user;
        QStringList recipients;
        try {
            QCoro::Task<std::optional<Json>> reading = recap_->userDocument(uid);
            user = co_await std::move(reading);
            recipients = recapRecipients(user, recap_->accountEmail());
        } catch (const std::exception &e) {
            // A failed read is only logged; the list stays empty and the recap ends below with the
            // message about a missing address.
            error(QStringLiteral("Error fetching recap emails"), e);
        }
        if (!self) co_return RecapSendOutcome{};
        if (recipients.isEmpty()) {
            warn(QStringLiteral("No valid email addresses available for sending recap"));
            co_return RecapSendOutcome{false, QStringLiteral("No email address is set for recaps.")};
        }
        QCoro::Task<Json> preparing = preparePersonalizedData(request);
        Json data = co_await std::move(preparing);
        if (!self) co_return RecapSendOutcome{};
        // The account must still be the one the recap was asked for.
        if (recap_->uid() != uid)
            co_return RecapSendOutcome{false, QStringLiteral("The account changed before the recap went out.")};
        // The document is read anew, so the template and the detailed notes follow the settings at
        // the time of sending. A failure of this read is not swallowed like the first one; it
        // reaches the handlers at the end.
        QCoro::Task<std::optional<Json>> again = recap_->userDocument(uid);
        const std::optional<Json> settings = co_await std::move(again);
        if (!self) co_return RecapSendOutcome{};
        const DeploymentConfig &config = DeploymentConfig::current();
        // Without a settings document both flags are false, which gives the standard template and
        // no detailed notes.
        const QString templateId = flag(settings, "removeRecapBranding") ? config.mailRecapTemplateIdUnbranded : config.mailRecapTemplateId;
        data["include_detailed_notes"] = flag(settings, "detailedNotesEmail");
        // Not escaped, since it goes into the plain-text subject; the HTML copy of the title in
        // `data` is escaped.
        const QString title = text(request, "title").isEmpty() ? QStringLiteral("Untitled Session") : text(request, "title");
        for (const QString &recipient : recipients) {
            // `data` is copied for each call and must not be moved, as the next recipient needs it
            // again.
            QCoro::Task<bool> sending = sendTemplateEmail(recipient, data, title, templateId);
            const bool ok = co_await std::move(sending);
            // The remaining recipients are dropped, but the outcome still tells the truth about
            // those already served, including the one just finished.
            if (!self) co_return RecapSendOutcome{sent > 0 || ok, QString()};
            if (ok) {
                ++sent;
                info(QStringLiteral("Recap email sent successfully"));
            } else {
                warn(QStringLiteral("Failed to send recap email"));
            }
        }
        const int total = int(recipients.size());
        // Partial success counts as success: 2 of 3 gives a warning and true, 0 of 3 throws.
        if (sent == total) {
            info(QStringLiteral("All recap emails sent successfully (%1/%2)").arg(sent).arg(total));
        } else if (sent == 0) {
            error(QStringLiteral("Failed to send any recap emails (0/%1)").arg(total));
            // The last handler below recognises this exact text and does not log it a second time,
            // so the two strings must change together.
            throw std::runtime_error("Failed to send any recap emails");
        } else {
            warn(QStringLiteral("Some recap emails sent successfully (%1/%2)").arg(sent).arg(total));
        }
        co_return RecapSendOutcome{true, QString()};
    } catch (const MailProxyError &e) {
        if (isPolicyRefusal(e)) {
            info(QStringLiteral("Recap email skipped by Team policy"));
            // If the refusal comes at the third recipient after two were served, the recap still
            // counts as sent.
            if (sent > 0) co_return RecapSendOutcome{true, QString()};
            co_return RecapSendOutcome{false, QStringLiteral("Your team has turned recap emails off.")};
        }
        error(QStringLiteral("Error sending recap email"), e);
        throw;
    } catch (const std::exception &e) {
        if (QString::fromUtf8(e.what()) != QLatin1String("Failed to send any recap emails")) error(QStringLiteral("Error sending recap email"), e);
        throw;
    }
}
