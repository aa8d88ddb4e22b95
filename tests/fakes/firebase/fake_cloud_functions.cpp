// The cloud fake: callable and HTTP functions, and those the application calls on its own.
#include "fake_cloud.h"

#include "fake_cloud_internal.h"

#include <QUrlQuery>
#include <QUuid>

namespace firebase::fake {

using rest::Json;
using namespace detail;

// ---- functions ---------------------------------------------------------------------------------

void FakeCloud::setCallable(const QString &region, const QString &name, CallableHandler handler) {
    // Region and name together form the key, so the same name can behave differently in two
    // regions. Registering a key again replaces the earlier handler.
    callables_[region + QLatin1Char('/') + name] = std::move(handler);
}

// One handler per path for every HTTP method; a handler that cares about the method has to look at
// it itself. A second registration replaces the first.
void FakeCloud::setHttpRoute(const QString &path, HttpHandler handler) { httpRoutes_[path] = std::move(handler); }

void FakeCloud::setStreamRoute(const QString &path, StreamHandler handler, Exchanges exchanges) {
    streamRoutes_[path] = StreamRoute{std::move(handler), exchanges};
}

// Finds the handler, decodes the data, verifies the caller, runs the handler and encodes its
// reply. An unknown function is answered before the body is looked at, and the handler runs only
// after everything else has passed.
FakeCloud::Answer FakeCloud::callable(const QString &region, const QString &name, const RecordedRequest &r) {
    auto it = callables_.find(region + QLatin1Char('/') + name);
    if (it == callables_.end()) return {404, Json{{"error", Json{{"status", "NOT_FOUND"}, {"message", "NOT_FOUND"}}}}};
    auto body = rest::parse(r.body);
    // The data key has to be present even for functions without arguments; a null value under it
    // passes this test.
    if (!body || !body->is_object() || !body->contains("data"))
        return {400, Json{{"error", Json{{"status", "INVALID_ARGUMENT"}, {"message", "Bad Request"}}}}};
    CallableRequest request;
    request.region = region;
    request.name = name;
    try {
        request.data = rest::decodePlain((*body)["data"]);
    } catch (const rest::DecodeError &) {
        return {400, Json{{"error", Json{{"status", "INVALID_ARGUMENT"}, {"message", "Bad Request"}}}}};
    }
    // Handed on as received; this method draws no conclusion from it, so a handler that needs the
    // token has to look at it itself.
    request.appCheckToken = r.headers.value("x-firebase-appcheck");
    const QString auth = QString::fromUtf8(r.headers.value("authorization"));
    // Without a bearer token the handler still runs, with no caller set, and decides for itself
    // whether that is acceptable. A token that is present but does not verify is refused here, so
    // a handler never sees a caller that failed verification.
    if (auth.startsWith(QLatin1String("Bearer "))) {
        QString errorName;
        request.caller = verify(auth.mid(7), &errorName);
        if (!request.caller) return {401, Json{{"error", Json{{"status", "UNAUTHENTICATED"}, {"message", "Unauthenticated"}}}}};
    }
    const CallableReply reply = it->second(request);
    // A non-empty error status marks the reply as a failure, and its result is then ignored.
    if (!reply.errorStatus.isEmpty()) {
        Json error{{"status", s(reply.errorStatus)}, {"message", s(reply.errorMessage)}};
        if (!reply.errorDetails.isNull()) error["details"] = rest::encodePlain(reply.errorDetails);
        // Maps the status name to the HTTP code sent with it; ABORTED becomes 409, for example. A
        // name not listed here is answered with 500, while the body still carries the name itself.
        static const std::map<QString, int> kHttp = {{QStringLiteral("INVALID_ARGUMENT"), 400}, {QStringLiteral("FAILED_PRECONDITION"), 400},
                                                     {QStringLiteral("OUT_OF_RANGE"), 400},      {QStringLiteral("UNAUTHENTICATED"), 401},
                                                     {QStringLiteral("PERMISSION_DENIED"), 403}, {QStringLiteral("NOT_FOUND"), 404},
                                                     {QStringLiteral("ALREADY_EXISTS"), 409},    {QStringLiteral("ABORTED"), 409},
                                                     {QStringLiteral("RESOURCE_EXHAUSTED"), 429}, {QStringLiteral("CANCELLED"), 499},
                                                     {QStringLiteral("UNIMPLEMENTED"), 501},      {QStringLiteral("UNAVAILABLE"), 503},
                                                     {QStringLiteral("DEADLINE_EXCEEDED"), 504}};
        auto code = kHttp.find(reply.errorStatus);
        return {code == kHttp.end() ? 500 : code->second, Json{{"error", error}}};
    }
    return {200, Json{{"result", rest::encodePlain(reply.result)}}};
}

// With no secret configured the check is off and every offer passes.
bool FakeCloud::signInSecretMatches(const QString &offered) const {
    if (signInSecret_.isEmpty()) return true;
    // Compared in full whatever differs first, so the answer's timing tells nothing of the secret.
    const QByteArray a = signInSecret_.toUtf8(), b = offered.toUtf8();
    // The lengths are mixed in first, so a mere prefix cannot match: for a secret of three bytes
    // and an offer of two, 3 xor 2 is 1 and diff can no longer return to zero.
    unsigned diff = unsigned(a.size() ^ b.size());
    // The loop always covers the full length of the configured secret, with 0 standing in for
    // bytes the offer lacks. Extra bytes in a longer offer are not visited, but the length
    // difference has already settled that case.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= unsigned(uchar(a[i]) ^ uchar(i < b.size() ? b[i] : 0));
    return diff == 0;
}

// Turns a provider's id token into a custom token for an account here. The checks run from secret
// to request shape to token, and an account is looked up or created only after all three.
void FakeCloud::installTokenExchange(const QString &path) {
    setHttpRoute(path, [this](const RecordedRequest &r) {
        if (!signInSecretMatches(QString::fromUtf8(r.headers.value("x-rozi-dev-secret"))))
            return HttpReply{403, R"({"error":"This development cloud exchanges tokens only for the Rozi App it was started with (sign-in secret missing or wrong)."})"};
        auto body = rest::parse(r.body);
        // data points into body, so body has to stay alive for the rest of the handler. Any wrong
        // shape leaves the pointer null, and the next test answers that with 400.
        const Json *data = body && body->is_object() && body->contains("data") && (*body)["data"].is_object() ? &(*body)["data"] : nullptr;
        if (r.method != "POST" || !data || !data->contains("idToken") || !(*data)["idToken"].is_string())
            return HttpReply{400, R"({"error":"idToken is required"})"};
        const auto payload = checkToken(QString::fromStdString((*data)["idToken"].get<std::string>()));
        // The token must be of the provider kind. Another token that checkToken accepts, but of a
        // different kind, cannot be exchanged here.
        if (!payload || jsonText(*payload, "kind") != QLatin1String("provider"))
            return HttpReply{401, R"({"error":"Invalid token"})"};
        const QString email = jsonText(*payload, "email").toLower();
        QString uid;
        // The account is found by e-mail alone, so the first exchange creates it and later ones,
        // from whichever provider, return the same uid.
        if (auto existing = uidForEmail(email)) uid = *existing;
        else uid = createUser(email, QString());
        const Json answer{{"result", Json{{"customToken", makeCustomToken(uid).toStdString()}}}};
        return HttpReply{200, QByteArray::fromStdString(answer.dump())};
    });
}

// Each page handles two visits. The first comes without an e-mail and gets a form; submitting that
// form calls the same path again with the e-mail filled in, and this time the answer redirects
// back to the App with a token.
void FakeCloud::installBrowserSignInPages() {
    for (const QString provider : {QStringLiteral("google"), QStringLiteral("apple")}) {
        // The provider is captured by value, because the handler runs long after this loop
        // variable is gone. The routes become /google-auth and /apple-auth.
        setHttpRoute(QLatin1Char('/') + provider + QStringLiteral("-auth"), [this, provider](const RecordedRequest &r) {
            const QUrlQuery query(r.query);
            const QString redirect = query.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded);
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            const QString email = query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed();
            const QString secret = query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded);
            // Tested on both visits and before anything else, so neither the form nor a token is
            // given out without a matching secret.
            if (!signInSecretMatches(secret))
                return HttpReply{403,
                                 "<!doctype html><html><body><h1>Sign-in refused</h1><p>This development sign-in page serves only "
                                 "the Rozi App started with this development cloud: the sign-in secret is missing or wrong. "
                                 "Start the App with <code>./rozi run</code>.</p></body></html>",
                                 "text/html; charset=utf-8"};
            // The redirect will carry an id token, so only the App's own URL scheme is accepted as
            // its target; a web address is turned away.
            if (!redirect.startsWith(QLatin1String("davezuv://")))
                return HttpReply{400, "Only davezuv:// redirects are served here.", "text/plain"};
            if (email.isEmpty()) {
                // Submitting a GET form replaces the query string, so whatever the second visit
                // needs has to travel as hidden fields. The secret is added only if one is
                // configured.
                const QString kept = signInSecret_.isEmpty()
                                         ? QString()
                                         : QStringLiteral("<input type=\"hidden\" name=\"secret\" value=\"%1\">").arg(secret.toHtmlEscaped());
                // The values come from the request and land inside HTML attributes, hence the
                // escaping. Passing all four to a single arg call fills the places in one pass, so
                // a redirect that happens to contain %3 is not expanded again.
                const QString page = QStringLiteral(
                    "<!doctype html><html><body><h1>Rozi development sign-in (%1)</h1>"
                    "<form method=\"get\"><input type=\"hidden\" name=\"redirect\" value=\"%2\">"
                    "<input type=\"hidden\" name=\"state\" value=\"%3\">%4"
                    "<label>E-mail <input type=\"email\" name=\"email\" required></label>"
                    "<button type=\"submit\">Continue</button></form></body></html>")
                    .arg(provider, redirect.toHtmlEscaped(), state.toHtmlEscaped(), kept);
                return HttpReply{200, page.toUtf8(), "text/html; charset=utf-8"};
            }
            QUrl target(redirect);
            QUrlQuery back;
            back.addQueryItem(QStringLiteral("provider"), provider);
            back.addQueryItem(QStringLiteral("id_token"), QString::fromUtf8(QUrl::toPercentEncoding(
                                                              makeProviderIdToken(provider + QLatin1Char(':') + email, email))));
            back.addQueryItem(QStringLiteral("state"), QString::fromUtf8(QUrl::toPercentEncoding(state)));
            // Replaces any query the redirect came with, so only provider, id_token and state
            // reach the App.
            target.setQuery(back);
            HttpReply reply{302, "", "text/plain"};
            reply.location = target.toString(QUrl::FullyEncoded).toUtf8();
            return reply;
        });
    }
}

// Registers everything the development cloud answers. A later registration replaces an earlier one
// with the same key, so a function set further down wins over one of the same region and name from
// the installers called first; keep that in mind when reordering.
void FakeCloud::installDevelopmentFunctions() {
    installTokenExchange();
    installBrowserSignInPages();
    installSharingFunctions();
    installTeamFunctions();
    installSharedTopicFunctions();
    // Shared by the handlers below, because callable() lets requests without a token through. It
    // is captured by value, as the handlers outlive this method.
    auto unauthenticated = [] { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); };
    // Registered in one region only and read from the default database, unlike the functions in
    // the loop below, which exist once per region.
    setCallable(QStringLiteral("us-central1"), QStringLiteral("getUserRegion"), [this, unauthenticated](const CallableRequest &r) {
        if (!r.caller) return unauthenticated();
        const auto routing = document(QStringLiteral("(default)"), QStringLiteral("routing/") + r.caller->uid);
        // A missing routing document and one whose region is not text get the same answer, so the
        // caller cannot tell them apart.
        if (!routing || !routing->value(u"region").isString())
            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("No region for this account."));
        return CallableReply::ok(Value(Map{{QStringLiteral("region"), routing->value(u"region")}}));
    });
    // Each function is registered twice, and the European one carries a suffix: signOutAllDevices
    // in us-central1, signOutAllDevicesEU in europe-west3.
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("signOutAllDevices") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            revokeRefreshTokens(r.caller->uid);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("onUserDeleted") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const QString uid = r.caller->uid;
            // Goes through every database, not just the one of the region called, so both variants
            // erase the same things. The slash in the prefix spares users/u10 when u1 is deleted,
            // and the exact comparison catches the user document itself.
            for (auto &[database, docs] : databases_)
                for (auto it = docs.begin(); it != docs.end();)
                    it = it->first.startsWith(QStringLiteral("users/") + uid + QLatin1Char('/')) || it->first == QStringLiteral("users/") + uid
                             ? docs.erase(it)
                             : std::next(it);
            // The routing document is kept and marked instead of erased, or created if there was
            // none. Its other fields survive, so getUserRegion can still name the region of a
            // deleted account.
            Map routing = document(QStringLiteral("(default)"), QStringLiteral("routing/") + uid).value_or(Map());
            routing.set(QStringLiteral("deleted"), Value(true));
            putDocument(QStringLiteral("(default)"), QStringLiteral("routing/") + uid, routing);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        // Nothing is shared in the development cloud: the shared-topic list is complete and empty.
        setCallable(region, QStringLiteral("getSharedTopics") + suffix, [unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            return CallableReply::ok(Value(Map{{QStringLiteral("topics"), Value(Array{})}, {QStringLiteral("partial"), Value(false)}}));
        });
        // The caller's own sessions filed under the topic, in one page (team topic sessions marked).
        setCallable(region, QStringLiteral("getOwnedTopicSessions") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            // The topic must be given as non-empty text; a number or a missing value is refused
            // before any session is looked at.
            const Value topicId = r.data.map().value(u"topicId");
            if (!topicId.isString() || topicId.toString().isEmpty())
                return CallableReply::error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("topicId is required."));
            const QString prefix = QStringLiteral("users/") + r.caller->uid + QStringLiteral("/sessions/");
            Array rows;
            // All databases are searched, so the answer does not depend on which region was asked.
            for (const auto &[database, docs] : databases_)
                for (const auto &[path, doc] : docs) {
                    // Keeps only direct children of the sessions collection: what follows the
                    // prefix may be s1, but not s1/parts/p1, which belongs to a deeper collection.
                    if (!path.startsWith(prefix) || path.mid(prefix.size()).contains(QLatin1Char('/'))) continue;
                    if (doc.fields.value(u"topicId").toString() != topicId.toString()) continue;
                    // The session id is taken from the path, not from a field. topicOrgId is put
                    // in every row, whereas the fields further down are left out when they are
                    // null.
                    Map row{{QStringLiteral("sessionId"), Value(path.mid(prefix.size()))},
                            {QStringLiteral("topicOrgId"), doc.fields.value(u"topicOrgId")},
                            {QStringLiteral("userId"), Value(r.caller->uid)}};
                    // Only a real timestamp is passed on, rewritten as RFC 3339 text. A start time
                    // of any other type is left out of the row.
                    if (const Value start = doc.fields.value(u"startTime"); start.type() == ValueType::Timestamp)
                        row.set(QStringLiteral("startTime"), Value(start.toTimestamp()->toRfc3339()));
                    for (const char *key : {"duration", "title", "sessionType", "user_todos", "todo_state"})
                        if (const Value value = doc.fields.value(QString::fromLatin1(key)); !value.isNull()) row.set(QString::fromLatin1(key), value);
                    rows.push_back(Value(std::move(row)));
                }
            // All rows fit in one answer, so there is no next cursor and the list is not partial.
            return CallableReply::ok(Value(Map{{QStringLiteral("sessions"), Value(std::move(rows))},
                                               {QStringLiteral("nextCursor"), Value()},
                                               {QStringLiteral("partial"), Value(false)}}));
        });
        // The webhook functions over users/{uid}/webhooks of the region's database; a creation
        // answers the new webhook with a signing secret made for it.
        const QString database = suffix.isEmpty() ? QStringLiteral("(default)") : QStringLiteral("rozi-eu");
        // Reads the stored webhook and adds its id, which is kept only in the path. If nothing is
        // stored, the result is a map holding just the id, so updateWebhook checks for existence
        // on its own first.
        auto webhookOf = [this, database](const QString &uid, const QString &id) -> Value {
            Map m = document(database, QStringLiteral("users/") + uid + QStringLiteral("/webhooks/") + id).value_or(Map());
            m.set(QStringLiteral("id"), Value(id));
            return Value(m);
        };
        setCallable(region, QStringLiteral("getWebhooks") + suffix, [this, unauthenticated, database, webhookOf](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const QString prefix = QStringLiteral("users/") + r.caller->uid + QStringLiteral("/webhooks/");
            Array list;
            // Cutting the prefix off each path leaves the webhook id, from which webhookOf reads
            // the document again.
            for (const QString &path : documentPaths(database, prefix)) list.push_back(webhookOf(r.caller->uid, path.mid(prefix.size())));
            return CallableReply::ok(Value(Map{{QStringLiteral("webhooks"), Value(list)}}));
        });
        setCallable(region, QStringLiteral("createWebhook") + suffix, [this, unauthenticated, database, webhookOf](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Map in = r.data.map();
            // The test is on the exact lower-case prefix; a missing url or one with another scheme
            // is answered as an invalid argument.
            if (!in.value(u"url").toString().startsWith(QLatin1String("https://")))
                return CallableReply::error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Webhook URL must use HTTPS"));
            // Id128 gives 32 hex digits without braces or dashes; the first 12 after wh make an id
            // of 14 characters that contains no slash and so stays a single path segment.
            const QString id = QStringLiteral("wh") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            const qint64 now = Timestamp::now().toMilliseconds();
            Map stored{{QStringLiteral("url"), in.value(u"url")}, {QStringLiteral("events"), in.value(u"events")},
                       {QStringLiteral("createdAt"), Value(now)}, {QStringLiteral("updatedAt"), Value(now)},
                       {QStringLiteral("enabled"), Value(true)}};
            // The name is optional and is stored only if it is text, so a webhook without one has
            // no such field at all.
            if (in.value(u"name").isString()) stored.set(QStringLiteral("name"), in.value(u"name"));
            putDocument(database, QStringLiteral("users/") + r.caller->uid + QStringLiteral("/webhooks/") + id, stored);
            // Read back after storing, so the answer shows what later calls will return. The
            // signing secret is added to this answer only and is not part of the stored document,
            // so getWebhooks does not show it.
            Map answer = webhookOf(r.caller->uid, id).map();
            answer.set(QStringLiteral("signingSecret"), Value(QStringLiteral("whsec_dev_") + id));
            return CallableReply::ok(Value(Map{{QStringLiteral("webhook"), Value(answer)}}));
        });
        setCallable(region, QStringLiteral("updateWebhook") + suffix, [this, unauthenticated, database, webhookOf](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Map in = r.data.map();
            const QString path = QStringLiteral("users/") + r.caller->uid + QStringLiteral("/webhooks/") + in.value(u"id").toString();
            // Works on a copy that is changed and stored again, so fields not touched here, such
            // as createdAt and enabled, keep their values.
            std::optional<Map> stored = document(database, path);
            if (!stored) return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("No such webhook"));
            stored->set(QStringLiteral("url"), in.value(u"url"));
            stored->set(QStringLiteral("events"), in.value(u"events"));
            // The request describes the whole name setting: leaving the name out removes the
            // stored one instead of keeping it.
            if (in.value(u"name").isString()) stored->set(QStringLiteral("name"), in.value(u"name"));
            else stored->remove(u"name");
            stored->set(QStringLiteral("updatedAt"), Value(Timestamp::now().toMilliseconds()));
            putDocument(database, path, *stored);
            return CallableReply::ok(Value(Map{{QStringLiteral("webhook"), webhookOf(r.caller->uid, in.value(u"id").toString())}}));
        });
        setCallable(region, QStringLiteral("deleteWebhook") + suffix, [this, unauthenticated, database](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            // Removing an unknown id does nothing and is still answered with success, so the call
            // can be repeated. The path is built from the verified caller's uid.
            removeDocument(database, QStringLiteral("users/") + r.caller->uid + QStringLiteral("/webhooks/") + r.data.map().value(u"id").toString());
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        // Nothing is delivered from the development cloud: a test answers as an endpoint that took it.
        setCallable(region, QStringLiteral("testWebhook") + suffix, [unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}, {QStringLiteral("statusCode"), Value(200)},
                                               {QStringLiteral("response"), Value("ok")}}));
        });
        setCallable(region, QStringLiteral("verifyUserTreeDeletion") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Value named = r.data.map().value(u"userId");
            // Naming the account is optional, but a different one is refused. A missing or
            // non-text userId means the caller.
            if (named.isString() && named.toString() != r.caller->uid)
                return CallableReply::error(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Only the signed-in account can be verified."));
            const bool deleteAuth = r.data.map().value(u"deleteAuthUser").toBool();
            // Only the sign-in account goes here, and only on request; this function erases no
            // documents, which is the work of onUserDeleted. The caller was verified before the
            // handler ran, so the answer still gets through.
            if (deleteAuth) deleteUser(r.caller->uid);
            // Apart from authUserDeleted, which repeats what was asked for, the values are fixed.
            return CallableReply::ok(Value(Map{{QStringLiteral("userTreeVerified"), Value(true)},
                                               {QStringLiteral("reerasePending"), Value(true)},
                                               {QStringLiteral("retainedExceptionCount"), Value(0)},
                                               {QStringLiteral("authUserDeleted"), Value(deleteAuth)}}));
        });
    }
}

}  // namespace firebase::fake
