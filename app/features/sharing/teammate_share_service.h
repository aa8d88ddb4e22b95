#pragma once

#include <QString>
#include <QStringList>

#include <firebase/value.h>

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

#include "features/sharing/teammate_share_records.h"

namespace sharing {

// The client of the teammate share functions: lists and opens the sessions teammates shared with
// the user, and reads and changes who may open one of the user's own sessions. Keeps no state.
// Every failure reaches the caller as a FirebaseFunctionsException with one of the sixteen
// standard codes, an empty message and at most {reason: "everyone-on" | "session-not-ready"} as
// details, or as TeammateShareResponseException for an answer of the wrong shape.
class TeammateShareService {
public:
    using Call = std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map request)>;
    // Calls the functions through `call` (the App's callable client, or a test's twin).
    explicit TeammateShareService(Call call);
    // Without a callable client every call fails as "unavailable".
    TeammateShareService();

    QCoro::Task<TeammateShareListing> list(QString orgId) const;
    QCoro::Task<SharedSessionProjection> get(QString orgId, TeammateShareLocator locator) const;
    QCoro::Task<TeammateSharePeople> access(QString orgId, QString sessionId) const;
    QCoro::Task<TeammateShareChange> add(QString orgId, QString sessionId, QStringList uids) const;
    QCoro::Task<TeammateShareChange> remove(QString orgId, QString sessionId, QString uid) const;
    QCoro::Task<TeammateShareChange> setEveryone(QString orgId, QString sessionId, bool everyone) const;

    // The error a caller sees for `error` (what the service throws in its place).
    static std::exception_ptr mapError(std::exception_ptr error);
    // The callable code of `error` ("" when it is none).
    static QString codeOf(const std::exception &error);
    // The codes after which a share counts as gone: "not-found", "permission-denied",
    // "failed-precondition", "unauthenticated".
    static bool isUnavailable(const std::exception &error);

private:
    Call call_;
};

}  // namespace sharing
