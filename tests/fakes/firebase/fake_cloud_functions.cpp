// The cloud fake: callable and HTTP functions, and those the application calls on its own.
#include "fake_cloud.h"

#include "fake_cloud_internal.h"

namespace firebase::fake {

using rest::Json;
using namespace detail;

// ---- functions ---------------------------------------------------------------------------------

void FakeCloud::setCallable(const QString &region, const QString &name, CallableHandler handler) {
    callables_[region + QLatin1Char('/') + name] = std::move(handler);
}

void FakeCloud::setHttpRoute(const QString &path, HttpHandler handler) { httpRoutes_[path] = std::move(handler); }

void FakeCloud::setStreamRoute(const QString &path, StreamHandler handler) { streamRoutes_[path] = std::move(handler); }

FakeCloud::Answer FakeCloud::callable(const QString &region, const QString &name, const RecordedRequest &r) {
    auto it = callables_.find(region + QLatin1Char('/') + name);
    if (it == callables_.end()) return {404, Json{{"error", Json{{"status", "NOT_FOUND"}, {"message", "NOT_FOUND"}}}}};
    auto body = rest::parse(r.body);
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
    request.appCheckToken = r.headers.value("x-firebase-appcheck");
    const QString auth = QString::fromUtf8(r.headers.value("authorization"));
    if (auth.startsWith(QLatin1String("Bearer "))) {
        QString errorName;
        request.caller = verify(auth.mid(7), &errorName);
        if (!request.caller) return {401, Json{{"error", Json{{"status", "UNAUTHENTICATED"}, {"message", "Unauthenticated"}}}}};
    }
    const CallableReply reply = it->second(request);
    if (!reply.errorStatus.isEmpty()) {
        Json error{{"status", s(reply.errorStatus)}, {"message", s(reply.errorMessage)}};
        if (!reply.errorDetails.isNull()) error["details"] = rest::encodePlain(reply.errorDetails);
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

void FakeCloud::installDevelopmentFunctions() {
    auto unauthenticated = [] { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); };
    setCallable(QStringLiteral("us-central1"), QStringLiteral("getUserRegion"), [this, unauthenticated](const CallableRequest &r) {
        if (!r.caller) return unauthenticated();
        const auto routing = document(QStringLiteral("(default)"), QStringLiteral("routing/") + r.caller->uid);
        if (!routing || !routing->value(u"region").isString())
            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("No region for this account."));
        return CallableReply::ok(Value(Map{{QStringLiteral("region"), routing->value(u"region")}}));
    });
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
            for (auto &[database, docs] : databases_)
                for (auto it = docs.begin(); it != docs.end();)
                    it = it->first.startsWith(QStringLiteral("users/") + uid + QLatin1Char('/')) || it->first == QStringLiteral("users/") + uid
                             ? docs.erase(it)
                             : std::next(it);
            Map routing = document(QStringLiteral("(default)"), QStringLiteral("routing/") + uid).value_or(Map());
            routing.set(QStringLiteral("deleted"), Value(true));
            putDocument(QStringLiteral("(default)"), QStringLiteral("routing/") + uid, routing);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("verifyUserTreeDeletion") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const bool deleteAuth = r.data.map().value(u"deleteAuthUser").toBool();
            if (deleteAuth) deleteUser(r.caller->uid);
            return CallableReply::ok(Value(Map{{QStringLiteral("userTreeVerified"), Value(true)},
                                               {QStringLiteral("reerasePending"), Value(false)},
                                               {QStringLiteral("retainedExceptionCount"), Value(0)},
                                               {QStringLiteral("authUserDeleted"), Value(deleteAuth)}}));
        });
    }
}

}  // namespace firebase::fake
