/*
 * Connects Google calendars through browser consent and asks the cloud for calendar events.
 * authenticate() wraps authenticateUnguarded(), which checks the configuration and the signed-in
 * user, obtains a grant through env_.sources, then either calls the management function or sends
 * the tokens with postTokens(). The object can be destroyed and the user can change while a
 * coroutine waits, so the authorisation path tests a QPointer before it touches members again and
 * compares the uid before it sends the grant. The two fetch methods turn answers into JSON for the
 * model parsers; they log and rethrow failures, where authenticate() turns them into a failed
 * result.
 */
#include "features/calendar/google_calendar_auth.h"

#include "core/models/tolerant_snapshot_read.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "runtime/signal_wait.h"

#include <firebase/errors.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("[GoogleCalendarAuth] ");

// Ends when the reply finishes or is destroyed unfinished (its network manager went first): a
// plain wait on a destroyed reply would never resume.
QCoro::Task<void> replyFinished(QPointer<QNetworkReply> reply) {
    // Tested before waiting because a reply that has already finished will not emit the signal
    // again, and the wait would have nothing to end it.
    if (reply && !reply->isFinished()) co_await signalOrDestroyed(reply.data(), &QNetworkReply::finished);
}

// Stands in until real sources are installed: cloud calls and token requests fail, while the plain
// getters answer with nothing.
class NoCalendarAuthSources final : public GoogleCalendarAuth::Sources {
public:
    QCoro::Task<firebase::Map> call(QString, firebase::Map) override {
        throw std::runtime_error("no cloud functions");
        // Never reached, but the co_return makes this body a coroutine, so the exception is kept
        // in the task and surfaces at the caller's co_await instead of from the call itself.
        co_return firebase::Map{};
    }
    QString currentUid() const override { return {}; }
    QCoro::Task<QString> freshIdToken() override {
        throw std::runtime_error("no cloud authentication");
        co_return QString();
    }
    // With no regional address, authenticateUnguarded() falls back to the configured
    // storeTokensUrl.
    std::optional<QString> regionalStoreTokensUrl() const override { return std::nullopt; }
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> desktopAuthorize(QString, QString, DesktopCalendarOAuth::RegisterCancel,
                                                                           QStringList, bool) override {
        // An empty grant reads as a cancelled flow, not as an error.
        co_return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<GoogleCalendarAuth::Sources> GoogleCalendarAuth::noSources() { return std::make_shared<NoCalendarAuthSources>(); }

QCoro::Task<std::optional<DesktopCalendarOAuthResult>> GoogleCalendarAuth::desktopBrowserFlow(
    QString clientId, QString clientSecret, DesktopCalendarOAuth::RegisterCancel registerCancel, QStringList scopes, bool selectAccount) {
    // The flow object is owned by this coroutine's frame, so it lives across the wait below and is
    // destroyed once authorize() has ended. A caller has to keep the returned task until then.
    auto flow = std::make_unique<DesktopCalendarOAuth>();
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> authorizing =
        flow->authorize(clientId, clientSecret, std::move(registerCancel), scopes, selectAccount);
    co_return co_await std::move(authorizing);
}


namespace {
GoogleCalendarAuth::Environment &appEnvironmentSlot() {
    // A function-local static is built on first use, so the slot can be used from other static
    // initialisers without depending on their order.
    static GoogleCalendarAuth::Environment environment;
    return environment;
}
}  // namespace

void GoogleCalendarAuth::setAppEnvironment(Environment environment) { appEnvironmentSlot() = std::move(environment); }

// The slot is copied at construction: an instance made before setAppEnvironment() keeps the no-op
// sources for its whole life. While the slot has no sources, its other settings are ignored as
// well.
GoogleCalendarAuth::GoogleCalendarAuth(QObject *parent)
    : GoogleCalendarAuth(appEnvironmentSlot().sources ? appEnvironmentSlot() : Environment{noSources()}, parent) {}

GoogleCalendarAuth::GoogleCalendarAuth(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (!env_.sources) throw std::invalid_argument("GoogleCalendarAuth needs its sources");
    // A manager made here is a child of this object and dies with it, taking its unfinished
    // replies along; replyFinished() and the QPointer in postTokens() exist for that case. A
    // manager passed in is not owned.
    if (!env_.network) env_.network = ownNetwork_ = new QNetworkAccessManager(this);
}

GoogleCalendarAuth::~GoogleCalendarAuth() = default;

QCoro::Task<CalendarAuthResult> GoogleCalendarAuth::manageConnection(std::optional<QString> connectionId) {
    QCoro::Task<CalendarAuthResult> running = authenticate(std::move(connectionId), true);
    co_return co_await std::move(running);
}

// Exceptions from the steps below, such as an unreachable token store in postTokens(), become
// failed() here. After the wait this body touches no member, so it can still end properly when the
// object was destroyed meanwhile.
QCoro::Task<CalendarAuthResult> GoogleCalendarAuth::authenticate(std::optional<QString> connectionId, bool manage) {
    try {
        QCoro::Task<CalendarAuthResult> running = authenticateUnguarded(std::move(connectionId), manage);
        co_return co_await std::move(running);
    } catch (const std::exception &e) {
        logger().e(kTag + QStringLiteral("Calendar authentication failed"), LogError(e));
    }
    co_return CalendarAuthResult::failed();
}

QCoro::Task<CalendarAuthResult> GoogleCalendarAuth::authenticateUnguarded(std::optional<QString> connectionId, bool manage) {
    // A copy, so the settings read after the waits below do not depend on the object still
    // existing.
    const GoogleCalendarAuthConfig config = env_.config;
    if (config.webClientId.trimmed().isEmpty()) {
        logger().e(kTag + QStringLiteral("Google Calendar web client ID missing; cannot start authentication"));
        co_return CalendarAuthResult::failed();
    }
    // Only the primary calendar posts to the token store, so managed connections skip this check.
    // For the primary one the configured address must be present even if a regional address is
    // chosen later.
    if (!manage && config.storeTokensUrl.trimmed().isEmpty()) {
        logger().e(kTag + QStringLiteral("Calendar token endpoint missing; update Settings.calendarStoreTokensUrl"));
        co_return CalendarAuthResult::failed();
    }
    // Remembered before the browser opens; later steps compare against it to notice a change of
    // user.
    const QString uid = env_.sources->currentUid();
    if (uid.isEmpty()) {
        logger().e(kTag + QStringLiteral("Firebase user missing; cannot call storeCalendarTokens"));
        co_return CalendarAuthResult::failed();
    }
    const QString clientId = config.clientId.trimmed();
    const QString clientSecret = config.clientSecret.trimmed();
    if (clientId.isEmpty()) {
        logger().e(kTag + QStringLiteral("Desktop OAuth client ID missing; cannot start authentication"));
        co_return CalendarAuthResult::failed();
    }
    if (clientSecret.isEmpty()) {
        logger().e(kTag + QStringLiteral(
                              "Desktop OAuth client secret missing; Google requires it at the token endpoint for Desktop app clients."));
        co_return CalendarAuthResult::failed();
    }

    // The browser flow can last as long as the user takes, and this object may be deleted in that
    // time. The pointer then becomes null, and the coroutine has to leave before reading env_
    // again.
    QPointer<GoogleCalendarAuth> self(this);
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> authorizing = env_.sources->desktopAuthorize(
        clientId, clientSecret, registerCancel, QStringList{QString::fromLatin1(kCalendarReadOnlyScope)}, true);
    const std::optional<DesktopCalendarOAuthResult> grant = co_await std::move(authorizing);
    if (!self) co_return CalendarAuthResult::failed();
    // No grant means the user ended the flow, which is reported as cancelled and kept apart from
    // failures.
    if (!grant) co_return CalendarAuthResult::cancelled();
    const std::optional<QString> email = grant->idToken ? extractEmailFromIdToken(*grant->idToken) : std::nullopt;

    // If another user signed in while the browser was open, continuing would attach this Google
    // grant to the wrong account.
    const QString uidNow = env_.sources->currentUid();
    if (uidNow.isEmpty() || uidNow != uid) {
        logger().w(kTag + QStringLiteral("Firebase user changed during calendar authorization"));
        co_return CalendarAuthResult::failed();
    }

    if (manage) {
        firebase::Map data;
        // The presence of an id selects the action: none gives "addGoogle", while "c1" gives
        // "reconnectGoogle" with "c1" sent along as connectionId.
        data.set(QStringLiteral("action"), connectionId ? QStringLiteral("reconnectGoogle") : QStringLiteral("addGoogle"));
        if (connectionId) data.set(QStringLiteral("connectionId"), *connectionId);
        data.set(QStringLiteral("refreshToken"), grant->refreshToken);
        data.set(QStringLiteral("accessToken"), grant->accessToken);
        data.set(QStringLiteral("clientType"), QStringLiteral("desktop"));
        firebase::Map answer;
        try {
            QCoro::Task<firebase::Map> calling = env_.sources->call(QStringLiteral("manageCalendarConnections"), std::move(data));
            answer = co_await std::move(calling);
        } catch (const firebase::FirebaseFunctionsException &e) {
            // The cloud function's own message is kept in the result. Other exceptions pass
            // through to authenticate(), which reports a plain failure.
            co_return CalendarAuthResult::managementFailure(e.message());
        }
        if (!self) co_return CalendarAuthResult::failed();
        const firebase::Value returned = answer.value(u"connectionId");
        // Success has to be proved by a non-empty connection id in the answer; a call that merely
        // returned is not enough.
        if (!returned.isString() || returned.toString().isEmpty()) co_return CalendarAuthResult::failed();
        // A reconnect must come back with the id it asked for: a request for "c1" answered with
        // "c2" is a failure.
        if (connectionId && returned.toString() != *connectionId) co_return CalendarAuthResult::failed();
        const firebase::Value already = answer.value(u"alreadyConnected");
        // Only an add can find the account already connected; on a reconnect the flag is ignored.
        // The type test keeps a string or number from counting as true.
        const bool alreadyConnected =
            !connectionId && already.type() == firebase::ValueType::Boolean && already.toBool();
        co_return CalendarAuthResult::succeeded(alreadyConnected);
    }

    // The token is requested after the browser flow, so time spent there does not count against
    // its lifetime.
    QCoro::Task<QString> refreshing = env_.sources->freshIdToken();
    const QString idToken = co_await std::move(refreshing);
    if (!self) co_return CalendarAuthResult::failed();
    // Requesting the token suspended again, so the user is compared once more; otherwise the body
    // could pair this uid with another user's token.
    if (env_.sources->currentUid() != uid) co_return CalendarAuthResult::failed();

    Json body = Json::object();
    body["refreshToken"] = grant->refreshToken.toStdString();
    body["accessToken"] = grant->accessToken.toStdString();
    body["clientType"] = "desktop";
    body["uid"] = uid.toStdString();
    body["idToken"] = idToken.toStdString();
    // The address is optional: when the ID token is absent or cannot be read, the field is left
    // out and the connection still goes ahead.
    if (email) body["email"] = email->toStdString();

    std::optional<QString> regional = env_.sources->regionalStoreTokensUrl();
    // A non-empty regional address wins and is used as it stands. A missing or empty one selects
    // the configured address, trimmed.
    const QString url = regional && !regional->isEmpty() ? *regional : config.storeTokensUrl.trimmed();
    // Shared between this coroutine and postTokens(), which fills it in. The inner QPointer turns
    // null if the reply is deleted first, so the time-out branch never aborts a dead reply.
    auto inFlight = std::make_shared<QPointer<QNetworkReply>>();
    // The time limit ends the wait but not the request. Aborting the reply below makes it emit
    // finished, which lets postTokens() resume and release it.
    QCoro::Task<HttpAnswer> posting = withTimeout(postTokens(url, idToken, QByteArray::fromStdString(body.dump()), inFlight),
                                                  std::chrono::duration_cast<Clock::Duration>(kTokenStoreLimit));
    HttpAnswer answer;
    try {
        answer = co_await std::move(posting);
    } catch (const TimeoutError &) {
        // The store never answered: the request ends here instead of holding its connection on.
        if (*inFlight) (*inFlight)->abort();
        // Passed on so that authenticate() logs the time-out and returns failed().
        throw;
    }
    if (!self) co_return CalendarAuthResult::failed();
    // Status 200 alone is not success: the body must be an object whose "success" is the boolean
    // true. A body of {"success":"true"} holds a string and therefore fails.
    if (answer.status == 200) {
        const std::optional<Json> parsed = JsonVariant::parseText<Json>(answer.body);
        if (parsed && parsed->is_object()) {
            const auto it = parsed->find("success");
            if (it != parsed->end() && it->is_boolean() && it->get<bool>()) co_return CalendarAuthResult::succeeded();
        }
        co_return CalendarAuthResult::failed();
    }
    // The body is cut to 2048 bytes for the log, while the parser below gets all of it. It is
    // appended after arg(), so a percent sign in it is not taken for a placeholder.
    logger().e(kTag + QStringLiteral("Calendar token exchange failed: status %1, body: ").arg(answer.status) +
               QString::fromUtf8(answer.body.left(2048)));
    co_return parseTokenExchangeFailure(answer.body);
}

// Runs without suspending up to the wait for the reply, so inFlight is already filled when the
// caller starts waiting on the task.
QCoro::Task<GoogleCalendarAuth::HttpAnswer> GoogleCalendarAuth::postTokens(QString url, QString idToken, QByteArray body,
                                                                            std::shared_ptr<QPointer<QNetworkReply>> inFlight) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + idToken.toUtf8());
    // Replaces the request's TLS settings as a whole; without it the request uses Qt's defaults.
    if (env_.tls) request.setSslConfiguration(*env_.tls);
    QPointer<QNetworkReply> reply = env_.network->post(request, body);
    *inFlight = reply;
    // The wait may outlive this object (a time-out ends only the wait): the reply goes with its
    // network manager then, so it is released only while it still exists.
    const auto release = qScopeGuard([reply] {
        // Deferred deletion, because this coroutine may be resumed from within the reply's own
        // finished signal, where deleting the sender at once would be undefined behaviour.
        if (reply) reply->deleteLater();
    });
    co_await replyFinished(reply);
    HttpAnswer answer;
    // A reply destroyed with its manager gives the default answer, status 0 and no body, which the
    // caller does not count as success.
    if (!reply) co_return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No HTTP status means no response arrived, for example after a refused connection, and the
    // attribute converts to 0. An HTTP error such as 404 has a status and is returned as an
    // ordinary answer, so the caller can read its body.
    if (answer.status == 0) throw std::runtime_error(("token store unreachable: " + reply->errorString()).toStdString());
    answer.body = reply->readAll();
    co_return answer;
}

// Only an object whose "code" is the string "failed-precondition" recommends a retry. Any other
// code, a code of another type or an unreadable body gives the plain failure.
CalendarAuthResult GoogleCalendarAuth::parseTokenExchangeFailure(const QByteArray &body) {
    const std::optional<Json> parsed = JsonVariant::parseText<Json>(body);
    if (parsed && parsed->is_object()) {
        const auto it = parsed->find("code");
        if (it != parsed->end() && it->is_string() && it->get<std::string>() == "failed-precondition")
            return CalendarAuthResult::failure(CalendarAuthFailureReason::retryRecommended);
    }
    return CalendarAuthResult::failed();
}

std::optional<QString> GoogleCalendarAuth::extractEmailFromIdToken(const QString &idToken) {
    const QStringList parts = idToken.split(QLatin1Char('.'));
    // A signed JWT has three parts: header, payload and signature. The payload is the middle one.
    if (parts.size() != 3) return std::nullopt;
    // JWT parts leave out base64 padding, so it is restored up to a multiple of four: 10
    // characters gain two equals signs, 8 gain none. Invalid characters then make the strict
    // decoding fail instead of being skipped.
    QByteArray payload = parts.at(1).toLatin1();
    while (payload.size() % 4) payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const std::optional<Json> parsed = JsonVariant::parseText<Json>(*decoded);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto it = parsed->find("email");
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    const QString email = QString::fromStdString(it->get<std::string>()).trimmed();
    // A blank address counts as absent, so the caller never sends an empty "email" field.
    if (email.isEmpty()) return std::nullopt;
    return email;
}

std::optional<CalendarEventPreview> GoogleCalendarAuth::nextEventFromAnswer(const firebase::Map &answer) {
    const firebase::Value event = answer.value(u"event");
    // A null event is the normal answer when nothing is coming up and gives no preview; a value of
    // any other type than a map is an error.
    if (event.isNull() || !event.isMap()) {
        if (event.isNull()) return std::nullopt;
        throw CalendarEventParseError("the next event is not a map");
    }
    // The event's neighbours in the answer are folded into a copy of it, because the model reads
    // everything from one object. A key of the same name inside the event is overwritten.
    Json copy = tolerant_snapshot_read::plainJson(event);
    const firebase::Value concurrent = answer.value(u"concurrentEvents");
    if (concurrent.isArray()) copy["concurrentEvents"] = tolerant_snapshot_read::plainJson(concurrent);
    // Copied whenever the key is present, whatever its type, unlike concurrentEvents, which is
    // taken only as an array.
    if (const firebase::Value *unavailable = answer.find(u"unavailableConnections"))
        copy["unavailableConnections"] = tolerant_snapshot_read::plainJson(*unavailable);
    return CalendarEventPreview::fromJson(copy);
}

QCoro::Task<std::optional<CalendarEventPreview>> GoogleCalendarAuth::fetchNextCalendarEventPreview(calendar::NextEventQuery query) {
    try {
        firebase::Map data;
        data.set(QStringLiteral("scope"), QStringLiteral("all"));
        // These flags are sent only when set; a false one is left out of the request.
        if (query.preview) data.set(QStringLiteral("preview"), true);
        if (query.fresh) data.set(QStringLiteral("fresh"), true);
        if (query.eventRef)
            data.set(QStringLiteral("eventRef"), firebase::Map{{QStringLiteral("connectionId"), query.eventRef->connectionId},
                                                               {QStringLiteral("eventId"), query.eventRef->eventId}});
        QCoro::Task<firebase::Map> calling = env_.sources->call(QStringLiteral("fetchNextCalendarEvent"), std::move(data));
        const firebase::Map answer = co_await std::move(calling);
        // Parsed inside the try, so an event that cannot be read is logged like a failed call. The
        // parser is static, so nothing after the wait depends on this object.
        co_return nextEventFromAnswer(answer);
    } catch (const std::exception &e) {
        logger().e(kTag + QStringLiteral("Failed to fetch next calendar event preview"), LogError(e));
        throw;
    }
}

// Uses the same cloud function as the next-event query, and "mode" selects the window form. The
// bounds travel as milliseconds since the epoch, so a one-hour window has endMs 3600000 above
// startMs whatever the time zones of the arguments.
QCoro::Task<CalendarWindow> GoogleCalendarAuth::fetchCalendarWindow(QDateTime start, QDateTime end) {
    try {
        firebase::Map data{{QStringLiteral("mode"), QStringLiteral("window")},
                           {QStringLiteral("startMs"), start.toMSecsSinceEpoch()},
                           {QStringLiteral("endMs"), end.toMSecsSinceEpoch()}};
        QCoro::Task<firebase::Map> calling = env_.sources->call(QStringLiteral("fetchNextCalendarEvent"), std::move(data));
        const firebase::Map answer = co_await std::move(calling);
        co_return calendarWindowFromAnswer(tolerant_snapshot_read::plainJson(firebase::Value(answer)));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Failed to fetch calendar window"), LogError(e));
        // Rethrown unchanged, so the caller can still tell the kinds of failure apart.
        throw;
    }
}
