/*
 * Sends each teammate-share operation through one injected callable and turns the answer into a
 * typed record or a mapped exception. The public operations build a request map whose "op" entry
 * names the operation and hand it, with the matching parser, to callAndParse. That helper awaits
 * the call, parses the answer and passes whatever either step throws through mapError. Reads go to
 * "teammateShareRead" and changes to "teammateShareManage". Callers can then put the caught error
 * to codeOf and isUnavailable.
 */
#include "features/sharing/teammate_share_service.h"

#include <firebase/errors.h>
#include <firebase/rest_codec.h>

#include <memory>
#include <set>

namespace sharing {

using firebase::FirebaseFunctionsException;
using firebase::Map;
using firebase::Value;

namespace {

// The codes mapError lets through. The match is exact and case-sensitive, so "not-found" passes
// while "NOT_FOUND" becomes "unknown".
const std::set<QString> kStandardCodes = {
    QStringLiteral("aborted"),          QStringLiteral("already-exists"),      QStringLiteral("cancelled"),
    QStringLiteral("data-loss"),        QStringLiteral("deadline-exceeded"),   QStringLiteral("failed-precondition"),
    QStringLiteral("internal"),         QStringLiteral("invalid-argument"),    QStringLiteral("not-found"),
    QStringLiteral("out-of-range"),     QStringLiteral("permission-denied"),   QStringLiteral("resource-exhausted"),
    QStringLiteral("unauthenticated"),  QStringLiteral("unavailable"),         QStringLiteral("unimplemented"),
    QStringLiteral("unknown")};

// Calls `name` and parses its answer; both inside one handler, so a failed parse maps like a
// failed call.
template <typename Result, typename Parse>
QCoro::Task<Result> callAndParse(TeammateShareService::Call call, QString name, Map request, Parse parse) {
    // Success leaves through co_return inside the try, so the rethrow at the end is reached only
    // after the handler has set this.
    std::exception_ptr failure;
    try {
        // `call` is a by-value parameter, so the callable and its captures live in this
        // coroutine's frame until the answer arrives, even if the service is destroyed meanwhile.
        auto calling = call(std::move(name), std::move(request));
        const Map answer = co_await calling;
        co_return parse(answer);
    } catch (...) {
        failure = TeammateShareService::mapError(std::current_exception());
    }
    std::rethrow_exception(failure);
}

// Order and duplicates are kept, and an empty list becomes an empty array.
Value textArray(const QStringList &list) {
    firebase::Array out;
    for (const QString &s : list) out.push_back(Value(s));
    return Value(std::move(out));
}

}  // namespace

TeammateShareService::TeammateShareService(Call call) : call_(std::move(call)) {}

TeammateShareService::TeammateShareService()
    : call_([](QString, Map) -> QCoro::Task<Map> {
          // The co_return after the throw is never reached, but it makes the lambda a coroutine:
          // the exception is stored in the task and surfaces when the task is awaited.
          throw FirebaseFunctionsException(QStringLiteral("unavailable"), QString());
          co_return Map{};
      }) {}

// Rethrows the error only to sort it by type. `error` must not be null, since
// std::rethrow_exception requires a real exception. Mapping an already mapped error gives an
// equivalent one.
std::exception_ptr TeammateShareService::mapError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TeammateShareResponseException &) {
        return error;
    } catch (const FirebaseFunctionsException &e) {
        // Only the code survives from the original error; its message is dropped here.
        const QString code = kStandardCodes.count(e.code()) ? e.code() : QStringLiteral("unknown");
        Value details;
        // The details are rebuilt instead of copied: {reason: "everyone-on", extra: 1} becomes
        // {reason: "everyone-on"}, and a map with another reason leaves them at their default.
        if (e.details().isMap()) {
            const QString reason = e.details().map().value(u"reason").toString();
            if (reason == QLatin1String("everyone-on") || reason == QLatin1String("session-not-ready"))
                details = Value(Map{{QStringLiteral("reason"), Value(reason)}});
        }
        return std::make_exception_ptr(FirebaseFunctionsException(code, QString(), details));
    } catch (const firebase::rest::DecodeError &) {
        // An answer that cannot be decoded counts as one of the wrong shape, as do the JSON errors
        // below.
        return std::make_exception_ptr(TeammateShareResponseException());
    } catch (const nlohmann::json::exception &) {
        return std::make_exception_ptr(TeammateShareResponseException());
    } catch (...) {
        return std::make_exception_ptr(FirebaseFunctionsException(QStringLiteral("unknown"), QString()));
    }
}

// Reads the code as the exception holds it, without checking it against the standard ones. A
// TeammateShareResponseException has none and gives "".
QString TeammateShareService::codeOf(const std::exception &error) {
    if (const auto *e = dynamic_cast<const FirebaseFunctionsException *>(&error)) return e->code();
    return {};
}

// The code "unavailable" itself answers false, and so does an answer of the wrong shape, whose
// code is "": neither shows that the share is gone.
bool TeammateShareService::isUnavailable(const std::exception &error) {
    const QString code = codeOf(error);
    return code == QLatin1String("not-found") || code == QLatin1String("permission-denied") ||
           code == QLatin1String("failed-precondition") || code == QLatin1String("unauthenticated");
}

// As in the other operations, call_ is copied into callAndParse before anything suspends, so a
// pending request no longer reads the service.
QCoro::Task<TeammateShareListing> TeammateShareService::list(QString orgId) const {
    Map request{{QStringLiteral("op"), Value(QStringLiteral("list"))}, {QStringLiteral("orgId"), Value(orgId)}};
    auto task = callAndParse<TeammateShareListing>(call_, QStringLiteral("teammateShareRead"), std::move(request),
                                                   [](const Map &a) { return parseTeammateShareList(a); });
    co_return co_await task;
}

// The locator serves twice: it names the session in the request and goes to the parser with the
// answer. The lambda copies it because parsing happens after the wait.
QCoro::Task<SharedSessionProjection> TeammateShareService::get(QString orgId, TeammateShareLocator locator) const {
    Map request{{QStringLiteral("op"), Value(QStringLiteral("get"))},
                {QStringLiteral("orgId"), Value(orgId)},
                {QStringLiteral("ownerUid"), Value(locator.ownerUid)},
                {QStringLiteral("sessionId"), Value(locator.sessionId)}};
    auto task = callAndParse<SharedSessionProjection>(call_, QStringLiteral("teammateShareRead"), std::move(request),
                                                      [locator](const Map &a) { return parseSharedSessionProjection(a, locator); });
    co_return co_await task;
}

// No owner is sent, unlike in get: these are the user's own sessions.
QCoro::Task<TeammateSharePeople> TeammateShareService::access(QString orgId, QString sessionId) const {
    Map request{{QStringLiteral("op"), Value(QStringLiteral("access"))},
                {QStringLiteral("orgId"), Value(orgId)},
                {QStringLiteral("sessionId"), Value(sessionId)}};
    auto task = callAndParse<TeammateSharePeople>(call_, QStringLiteral("teammateShareRead"), std::move(request),
                                                  [](const Map &a) { return parseTeammateSharePeople(a); });
    co_return co_await task;
}

// `uids` is sent as it stands, even when empty; nothing is checked or deduplicated here.
QCoro::Task<TeammateShareChange> TeammateShareService::add(QString orgId, QString sessionId, QStringList uids) const {
    Map request{{QStringLiteral("op"), Value(QStringLiteral("add"))},
                {QStringLiteral("orgId"), Value(orgId)},
                {QStringLiteral("sessionId"), Value(sessionId)},
                {QStringLiteral("uids"), textArray(uids)}};
    auto task = callAndParse<TeammateShareChange>(call_, QStringLiteral("teammateShareManage"), std::move(request),
                                                  [](const Map &a) { return parseTeammateShareChange(a); });
    co_return co_await task;
}

// Takes one person per call, under the key "uid" as plain text, where add sends an array under
// "uids".
QCoro::Task<TeammateShareChange> TeammateShareService::remove(QString orgId, QString sessionId, QString uid) const {
    Map request{{QStringLiteral("op"), Value(QStringLiteral("remove"))},
                {QStringLiteral("orgId"), Value(orgId)},
                {QStringLiteral("sessionId"), Value(sessionId)},
                {QStringLiteral("uid"), Value(uid)}};
    auto task = callAndParse<TeammateShareChange>(call_, QStringLiteral("teammateShareManage"), std::move(request),
                                                  [](const Map &a) { return parseTeammateShareChange(a); });
    co_return co_await task;
}

// Sends the wanted state, not a toggle, so repeating a call asks for the same result.
QCoro::Task<TeammateShareChange> TeammateShareService::setEveryone(QString orgId, QString sessionId, bool everyone) const {
    Map request{{QStringLiteral("op"), Value(QStringLiteral("setEveryone"))},
                {QStringLiteral("orgId"), Value(orgId)},
                {QStringLiteral("sessionId"), Value(sessionId)},
                {QStringLiteral("everyone"), Value(everyone)}};
    auto task = callAndParse<TeammateShareChange>(call_, QStringLiteral("teammateShareManage"), std::move(request),
                                                  [](const Map &a) { return parseTeammateShareChange(a); });
    co_return co_await task;
}

}  // namespace sharing
