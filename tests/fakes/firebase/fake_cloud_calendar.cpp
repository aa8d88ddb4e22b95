// The calendar cloud functions of the fake: the connections live in the calendar fields of the
// caller's user document, the events in memory per user.
#include "fake_cloud.h"
#include "fake_cloud_internal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace firebase::fake {

namespace {

// Plays the server side of connecting calendars and reading events. For Outlook, a callable opens
// an attempt, kept both in outlookAttempts_ and in the user document, and the authorize page uses
// it up and marks it succeeded. For Google, the auth page gives out a one-time code, /token trades
// it for tokens, and the token store or the addGoogle action then records the connection. The
// callables and the sign-in pages can be installed in either order, because the flag they share is
// read on each call. Event times are compared in milliseconds, and a missing or unreadable one
// counts as 0.
qint64 msOf(const Map &event, const char *key) {
    const Value at = event.value(QString::fromLatin1(key)).map().value(u"dateTime");
    const QDateTime t = QDateTime::fromString(at.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

}  // namespace

// Replaces the user's events and sorts them by start, which fetchNextCalendarEvent needs to find
// the next one by taking the first match. Events with an unreadable start come first.
void FakeCloud::setCalendarEvents(const QString &uid, std::vector<Map> events) {
    std::sort(events.begin(), events.end(), [](const Map &a, const Map &b) { return msOf(a, "start") < msOf(b, "start"); });
    calendarEvents_[uid] = std::move(events);
}

// Returns a copy, and an empty list for a user without events, without adding an entry.
std::vector<Map> FakeCloud::calendarEvents(const QString &uid) const {
    const auto it = calendarEvents_.find(uid);
    return it == calendarEvents_.end() ? std::vector<Map>{} : it->second;
}

// Registers the callables under two regions and the token store route. The helper lambdas below
// are captured by value, because the callables run long after this method has returned.
void FakeCloud::installCalendarFunctions(const QString &microsoftSignInHost) {
    const QString database = QStringLiteral("(default)");
    auto unauthenticated = [] { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); };
    // A user without a document reads as an empty map. Handlers change this copy and write the
    // whole map back, which keeps the fields they don't touch and creates the document on first
    // use.
    auto userDoc = [this, database](const QString &uid) { return document(database, QStringLiteral("users/") + uid).value_or(Map{}); };
    auto writeUser = [this, database](const QString &uid, const Map &doc) { putDocument(database, QStringLiteral("users/") + uid, doc); };
    installCalendarTokenStore();
    // Opens an Outlook attempt. extra tells the authorize page whether to fill the main connection
    // or the list of extra accounts; a string connectionId names the extra account to reconnect.
    auto beginAttempt = [this, userDoc, writeUser, microsoftSignInHost](const QString &uid, const Value &connectionId, bool extra) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The browser that opens the page carries no ID token, so this entry is what ties the id
        // in the URL back to the user.
        outlookAttempts_[id] = OutlookAttempt{uid, extra, connectionId};
        // Read at each call: once the sign-in pages are installed the URL leads to this fake,
        // before that to the given host.
        const QString signIn = calendarSignInOnOrigin_ ? origin().toString() : QStringLiteral("https://") + microsoftSignInHost;
        // Ten minutes, on the system clock. The authorize page compares with the same clock.
        const qint64 expires = QDateTime::currentMSecsSinceEpoch() + 600'000;
        Map attempt{{"provider", "microsoft"}, {"id", id}, {"status", "pending"},
                    {"createdAt", QDateTime::currentMSecsSinceEpoch()}, {"expiresAt", expires}};
        if (connectionId.isString()) attempt.set("targetConnectionId", connectionId);
        Map doc = userDoc(uid);
        // A new attempt overwrites the one before in the document. An older page still open then
        // finds a different id and is refused.
        doc.set("calendarConnectAttempt", attempt);
        writeUser(uid, doc);
        return CallableReply::ok(Value(Map{{"attemptId", id},
                                           {"authorizeUrl", signIn + "/common/oauth2/v2.0/authorize?state=" + id},
                                           {"expiresAt", expires}}));
    };
    // Each callable is registered twice with the same behaviour, for example
    // connectMicrosoftCalendar in us-central1 and connectMicrosoftCalendarEU in europe-west3.
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("connectMicrosoftCalendar") + suffix,
                    [unauthenticated, beginAttempt](const CallableRequest &r) {
                        if (!r.caller) return unauthenticated();
                        // The main connection has no id of its own, so the null value and false
                        // send the result to the calendarConnected fields.
                        return beginAttempt(r.caller->uid, Value(), false);
                    });
        setCallable(region, QStringLiteral("disconnectCalendar") + suffix,
                    [unauthenticated, userDoc, writeUser](const CallableRequest &r) {
                        if (!r.caller) return unauthenticated();
                        // Ends only the main connection. The extra accounts stay and are removed
                        // one at a time through manageCalendarConnections.
                        Map doc = userDoc(r.caller->uid);
                        doc.set("calendarConnected", false);
                        doc.remove(u"calendarAccountEmail");
                        doc.remove(u"calendarReconnectRequired");
                        writeUser(r.caller->uid, doc);
                        return CallableReply::ok(Value(Map{{"success", true}}));
                    });
        setCallable(region, QStringLiteral("manageCalendarConnections") + suffix,
                    [unauthenticated, userDoc, writeUser, beginAttempt](const CallableRequest &r) {
                        if (!r.caller) return unauthenticated();
                        const Map &data = r.data.map();
                        const QString action = data.value(u"action").toString();
                        // Leaves before the document is read, since beginAttempt reads and writes
                        // it itself; a copy taken here would be out of date.
                        if (action == QLatin1String("beginMicrosoft")) return beginAttempt(r.caller->uid, data.value(u"connectionId"), true);
                        Map doc = userDoc(r.caller->uid);
                        Array accounts = doc.value(u"calendarExtraAccounts").array();
                        if (action == QLatin1String("remove")) {
                            const QString id = data.value(u"connectionId").toString();
                            // Comparing sizes shows whether the id was there. An unknown id isn't
                            // an error: the reply is a success with "removed" false.
                            const auto before = accounts.size();
                            std::erase_if(accounts, [&](const Value &a) { return a.map().value(u"id").toString() == id; });
                            doc.set("calendarExtraAccounts", accounts);
                            writeUser(r.caller->uid, doc);
                            return CallableReply::ok(Value(Map{{"removed", accounts.size() < before}}));
                        }
                        // Only the two Google actions get past this point, so the token check
                        // below applies to both.
                        if (action != QLatin1String("addGoogle") && action != QLatin1String("reconnectGoogle"))
                            return CallableReply::error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("unknown action"));
                        // The token is only checked for being there. The stored connection doesn't
                        // hold it.
                        if (!data.value(u"refreshToken").isString() || data.value(u"refreshToken").toString().isEmpty())
                            return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("missing_refresh_token"));
                        if (action == QLatin1String("reconnectGoogle")) {
                            const QString id = data.value(u"connectionId").toString();
                            for (Value &a : accounts) {
                                if (a.map().value(u"id").toString() != id) continue;
                                // accounts and m are both copies, so the change has to be put back
                                // level by level: entry into list, list into document, document
                                // into the store. Leaving out a step would lose it.
                                Map m = a.map();
                                m.set("status", "active");
                                a = Value(m);
                                doc.set("calendarExtraAccounts", accounts);
                                writeUser(r.caller->uid, doc);
                                return CallableReply::ok(Value(Map{{"connectionId", id}}));
                            }
                            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("no such connection"));
                        }
                        // Four extra accounts are the limit: with three in the list a fourth is
                        // added, with four the call fails. Reconnecting is handled above and isn't
                        // held back by the limit.
                        if (accounts.size() >= 4)
                            return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("account_limit_reached"));
                        // The id follows the length of the list, so the third account becomes
                        // "google-3".
                        const QString id = QStringLiteral("google-%1").arg(accounts.size() + 1);
                        accounts.push_back(Value(Map{{"id", id}, {"provider", "google"}, {"status", "active"}}));
                        doc.set("calendarExtraAccounts", accounts);
                        writeUser(r.caller->uid, doc);
                        return CallableReply::ok(Value(Map{{"connectionId", id}}));
                    });
        setCallable(region, QStringLiteral("fetchNextCalendarEvent") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Map &data = r.data.map();
            const std::vector<Map> &events = calendarEvents_[r.caller->uid];
            // The request picks one of three answers: a time window, a single event by reference
            // or, with neither, the next event.
            if (data.value(u"mode").toString() == QLatin1String("window")) {
                const qint64 from = data.value(u"startMs").toInteger(), to = data.value(u"endMs").toInteger();
                Array inWindow;
                // Events that only touch the window count: for 100 to 200, both 50 to 100 and 200
                // to 250 are returned. An event with an unreadable end is left out for any window
                // starting after 0.
                for (const Map &e : events)
                    if (msOf(e, "end") >= from && msOf(e, "start") <= to) inWindow.push_back(Value(e));
                return CallableReply::ok(Value(Map{{"events", inWindow}, {"unavailableConnections", Array{}}}));
            }
            if (data.value(u"eventRef").isMap()) {
                const QString id = data.value(u"eventRef").map().value(u"eventId").toString();
                for (const Map &e : events)
                    if (e.value(u"id").toString() == id)
                        return CallableReply::ok(Value(Map{{"event", Value(e)}, {"unavailableConnections", Array{}}}));
                // An event that isn't found gives a successful reply with a null event, so the
                // client has to test for null rather than for an error.
                return CallableReply::ok(Value(Map{{"event", Value()}}));
            }
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // Looks for the first event that hasn't ended, so one already running counts as next.
            // Of several running at once, the one with the earliest start wins.
            const auto next = std::find_if(events.begin(), events.end(), [&](const Map &e) { return msOf(e, "end") > now; });
            if (next == events.end()) return CallableReply::ok(Value(Map{{"event", Value()}}));
            Array concurrent;
            // Here the overlap is strict: with next at 100 to 200, an event at 150 to 250 is
            // concurrent and one at 200 to 300 isn't. The scan starts at the beginning, so at time
            // 160 an event from 90 to 150, though over, is listed as well.
            for (auto it = events.begin(); it != events.end(); ++it)
                if (it != next && msOf(*it, "start") < msOf(*next, "end") && msOf(*it, "end") > msOf(*next, "start"))
                    concurrent.push_back(Value(*it));
            return CallableReply::ok(
                Value(Map{{"event", Value(*next)}, {"concurrentEvents", concurrent}, {"unavailableConnections", Array{}}}));
        });
    }
}

// Route that stores the main Google connection for the signed-in user. It is plain HTTP rather
// than a callable, so it reads the bearer token and builds the error replies itself.
void FakeCloud::installCalendarTokenStore(const QString &path) {
    setHttpRoute(path, [this](const RecordedRequest &r) {
        if (r.method != "POST") return HttpReply{405, R"({"error":"POST only"})"};
        const QString auth = QString::fromUtf8(r.headers.value("authorization"));
        QString errorName;
        // mid(7) skips "Bearer " with its space. verify needs a place for the error name, but each
        // failure gets the same 401 here.
        const std::optional<Caller> caller = auth.startsWith(QLatin1String("Bearer ")) ? verify(auth.mid(7), &errorName) : std::nullopt;
        if (!caller) return HttpReply{401, R"({"error":"Unauthenticated"})"};
        const auto body = rest::parse(r.body);
        if (!body || !body->is_object()) return HttpReply{400, R"({"error":"The body is not a JSON object"})"};
        if (detail::jsonText(*body, "refreshToken").isEmpty())
            return HttpReply{400, R"({"code":"failed-precondition","error":"missing_refresh_token"})"};
        // The uid in the body must agree with the token, so a client that has switched accounts
        // can't attach a calendar to the wrong user.
        if (detail::jsonText(*body, "uid") != caller->uid) return HttpReply{403, R"({"error":"uid mismatch"})"};
        const QString database = QStringLiteral("(default)"), docPath = QStringLiteral("users/") + caller->uid;
        Map doc = document(database, docPath).value_or(Map{});
        doc.set("calendarConnected", true);
        doc.set("calendarProvider", "google");
        const QString email = detail::jsonText(*body, "email");
        // A request without an address keeps the one already stored, as on a reconnect.
        if (!email.isEmpty()) doc.set("calendarAccountEmail", email);
        // New consent settles a pending reconnect request, so the flag is removed rather than set
        // to false, just as disconnectCalendar does.
        doc.remove(u"calendarReconnectRequired");
        putDocument(database, docPath, doc);
        return HttpReply{200, R"({"success":true})"};
    });
}

namespace {

// PKCE compares text, so the alphabet and the missing padding both matter: a 32-byte hash gives 43
// characters, and a trailing "=" would make each comparison fail.
QByteArray base64Url(const QByteArray &bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool isLoopbackRedirect(const QUrl &url) {
    return url.isValid() && url.scheme() == QLatin1String("http") && url.port() > 0 &&
           (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost"));
}

// Both texts are escaped for HTML. The two-argument arg fills both places in one pass, so a "%2"
// inside the title stays as it is.
HttpReply page(int status, const QString &title, const QString &text) {
    return HttpReply{status,
                     QStringLiteral("<!doctype html><html><body><h1>%1</h1><p>%2</p></body></html>")
                         .arg(title.toHtmlEscaped(), text.toHtmlEscaped())
                         .toUtf8(),
                     "text/html; charset=utf-8"};
}

}  // namespace

void FakeCloud::installCalendarSignInPages() {
    // From now on beginAttempt builds authorize URLs that lead to the pages installed here.
    calendarSignInOnOrigin_ = true;
    setHttpRoute(QStringLiteral("/o/oauth2/v2/auth"), [this](const RecordedRequest &r) {
        const QUrlQuery q(r.query);
        auto item = [&q](const char *key) { return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
        const QUrl redirect(item("redirect_uri"));
        // A refusal is shown as a page and not sent to the redirect address, because that address
        // may be the very part that is wrong.
        if (item("response_type") != QLatin1String("code") || item("code_challenge_method") != QLatin1String("S256") ||
            item("code_challenge").isEmpty() || item("client_id").isEmpty() || !isLoopbackRedirect(redirect))
            return page(400, QStringLiteral("Sign-in refused"),
                        QStringLiteral("This development sign-in takes a PKCE (S256) code request with a loopback redirect."));
        // The Id128 form is 32 hex digits without braces or dashes, so the code needs no escaping
        // in the URL.
        const QString code = QUuid::createUuid().toString(QUuid::Id128);
        const QString hint = item("login_hint").trimmed();
        // Kept for /token to compare with. The redirect is stored as QUrl prints it and compared
        // as text, so the client must send the same spelling again. The login hint chooses the
        // account address, which lets a test sign in as different people.
        oauthCodes_[code] = OAuthCode{item("client_id"), redirect.toString(), item("code_challenge"),
                                      hint.isEmpty() ? QStringLiteral("calendar.user@dev.example") : hint};
        QUrl target = redirect;
        QUrlQuery back;
        // addQueryItem expects encoded text, so a state such as "a&b" must go in as "a%26b" or it
        // would split into two items. The client needs it back unchanged to match the reply to its
        // request.
        back.addQueryItem(QStringLiteral("state"), QString::fromUtf8(QUrl::toPercentEncoding(item("state"))));
        back.addQueryItem(QStringLiteral("code"), code);
        back.addQueryItem(QStringLiteral("scope"), QString::fromUtf8(QUrl::toPercentEncoding(item("scope"))));
        // Replaces any query the redirect address already had.
        target.setQuery(back);
        HttpReply reply{302, "", "text/plain"};
        reply.location = target.toString(QUrl::FullyEncoded).toUtf8();
        return reply;
    });
    setHttpRoute(QStringLiteral("/token"), [this](const RecordedRequest &r) {
        if (r.method != "POST") return HttpReply{405, R"({"error":"invalid_request"})"};
        QByteArray form = r.body;
        // In form data "+" means a space, which QUrlQuery doesn't translate. It has to happen
        // before percent-decoding, so that a real plus sent as "%2B" survives.
        form.replace('+', ' ');
        const QUrlQuery q(QString::fromUtf8(form));
        auto item = [&q](const char *key) { return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
        if (item("grant_type") != QLatin1String("authorization_code")) return HttpReply{400, R"({"error":"unsupported_grant_type"})"};
        const auto found = oauthCodes_.find(item("code"));
        if (found == oauthCodes_.end()) return HttpReply{400, R"({"error":"invalid_grant"})"};
        // Copied because the erase destroys the stored entry, while the checks below still need
        // its values.
        const OAuthCode grant = found->second;
        oauthCodes_.erase(found);  // one use, whatever the outcome
        if (item("client_id") != grant.clientId || !signInSecretMatches(item("client_secret")))
            return HttpReply{401, R"({"error":"invalid_client"})"};
        // The client sent the hash of its verifier at the start and shows the verifier itself only
        // now. Hashing it again proves that the same client is asking.
        const QByteArray challenge =
            base64Url(QCryptographicHash::hash(item("code_verifier").toUtf8(), QCryptographicHash::Sha256));
        if (item("redirect_uri") != grant.redirectUri || QString::fromLatin1(challenge) != grant.challenge)
            return HttpReply{400, R"({"error":"invalid_grant"})"};
        // The subject is derived from the address, so signing in again with the same hint gives
        // the same person.
        const rest::Json claims{{"email", grant.email.toStdString()}, {"sub", ("dev-" + grant.email).toStdString()}};
        // The last part is fixed text in place of a signature. A client can read the claims, but
        // checkToken would refuse this token.
        const QByteArray idToken = base64Url(R"({"alg":"none","typ":"JWT"})") + '.' +
                                   base64Url(QByteArray::fromStdString(claims.dump())) + ".dev";
        const rest::Json answer{{"access_token", ("dev-access-" + QUuid::createUuid().toString(QUuid::Id128)).toStdString()},
                                {"refresh_token", ("dev-refresh-" + QUuid::createUuid().toString(QUuid::Id128)).toStdString()},
                                {"expires_in", 3599},
                                {"scope", "https://www.googleapis.com/auth/calendar.readonly"},
                                {"token_type", "Bearer"},
                                {"id_token", idToken.toStdString()}};
        return HttpReply{200, QByteArray::fromStdString(answer.dump())};
    });
    // Opening the page completes the sign-in at once, with no form to fill in. The state parameter
    // holds the attempt id from beginAttempt.
    setHttpRoute(QStringLiteral("/common/oauth2/v2.0/authorize"), [this](const RecordedRequest &r) {
        const QString id = QUrlQuery(r.query).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        const auto found = outlookAttempts_.find(id);
        if (found == outlookAttempts_.end())
            return page(400, QStringLiteral("Sign-in refused"), QStringLiteral("This Outlook sign-in is not known here."));
        const OutlookAttempt attempt = found->second;
        // Removed before the document is checked, so the link works once: a reload gets the "not
        // known here" page.
        outlookAttempts_.erase(found);
        const QString database = QStringLiteral("(default)"), docPath = QStringLiteral("users/") + attempt.uid;
        Map doc = document(database, docPath).value_or(Map{});
        Map state = doc.value(u"calendarConnectAttempt").map();
        // The document has the last word: the attempt must be the user's newest, still pending and
        // not past its end time. A client can thus cancel one by changing its status there.
        if (state.value(u"id").toString() != id || state.value(u"status").toString() != QLatin1String("pending") ||
            state.value(u"expiresAt").toInteger() <= QDateTime::currentMSecsSinceEpoch())
            return page(400, QStringLiteral("Sign-in refused"), QStringLiteral("This Outlook sign-in has ended."));
        if (attempt.extra) {
            Array accounts = doc.value(u"calendarExtraAccounts").array();
            QString target = attempt.connectionId.isString() ? attempt.connectionId.toString() : QString();
            bool known = false;
            for (Value &a : accounts) {
                // With no target, no entry matches and a new account is added below. With one, the
                // matching entry becomes active again and keeps its id and place.
                if (target.isEmpty() || a.map().value(u"id").toString() != target) continue;
                Map m = a.map();
                m.set("status", "active");
                a = Value(m);
                known = true;
            }
            if (!known) {
                // A new account is numbered by the list length, so after two others it is
                // "outlook-3". A target that has left the list meanwhile is added again under its
                // old id.
                if (target.isEmpty()) target = QStringLiteral("outlook-%1").arg(accounts.size() + 1);
                accounts.push_back(Value(Map{{"id", target}, {"provider", "microsoft"}, {"email", "outlook.user@dev.example"}, {"status", "active"}}));
            }
            doc.set("calendarExtraAccounts", accounts);
            // Tells the client, which follows the attempt in the document, which connection came
            // out of it, also when the id was made up just now.
            state.set("targetConnectionId", target);
        } else {
            doc.set("calendarConnected", true);
            doc.set("calendarProvider", "microsoft");
            doc.set("calendarAccountEmail", "outlook.user@dev.example");
        }
        state.set("status", "succeeded");
        doc.set("calendarConnectAttempt", state);
        // The connection and the "succeeded" status go out in a single write, so nobody reading
        // the document sees the one without the other.
        putDocument(database, docPath, doc);
        return page(200, QStringLiteral("Outlook calendar connected"), QStringLiteral("You can close this window and go back to Rozi."));
    });
}

}  // namespace firebase::fake
