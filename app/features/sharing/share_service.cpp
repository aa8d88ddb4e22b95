/*
 * Turns the signed-in user's sharing actions into Firestore listeners and cloud function calls,
 * reached through the injected sources in env_. The create methods share one path: they note the
 * uid, let resolveTarget find the cloud id (which for a session may run prepareSession and its
 * one-time upload), check that the same account is still signed in, and then make the call. The
 * revoke methods skip target resolution and send the given document id. Because the object can be
 * destroyed while a coroutine waits, code that needs members after a co_await tests a QPointer
 * first.
 */
#include "features/sharing/share_service.h"
#include "features/sharing/session_share_validator.h"

#include "runtime/logger.h"

#include <firebase/errors.h>

#include <QPointer>

#include <stdexcept>

namespace {

using firebase::Map;
using firebase::Value;
using Op = firebase::Query::Op;

const QString kTag = QStringLiteral("[ShareService] ");

// Reads one field as text without throwing on an unexpected kind. Text is trimmed and an integer
// is written in decimal, so " ab1 " gives "ab1" and 42 gives "42". A missing key, null, a
// fraction, a boolean or a map that is no object gives an empty string, which callers treat as no
// value.
QString textOf(const nlohmann::ordered_json &map, const char *key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

// Names a failure for the log by its class and, for Firebase, its code. The text of other
// exceptions is left out, so a message meant for the user does not land in the log.
QString kindOf(const std::exception &e) {
    if (auto *f = dynamic_cast<const firebase::FirebaseException *>(&e)) return QStringLiteral("FirebaseException(") + f->code() + QLatin1Char(')');
    return QStringLiteral("Exception");
}

}  // namespace

// The member upload_ is built from env_.upload and not from the parameter, which has already been
// moved from by then. This relies on env_ being declared before upload_ in the class, since
// members are initialised in declaration order.
ShareService::ShareService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), upload_(env_.upload) {
    if (!env_.sources) throw std::invalid_argument("The share service needs its sources");
}

// The uid is the one noted when the operation began, so the comparison with the current one also
// turns false after a sign-out or an account switch. prepareSession asks this twice, before and
// after the user's answer, because the result can change in between.
bool ShareService::canUploadForShare(const QString &uid) const {
    const QString now = env_.sources->currentUid();
    return !uid.isEmpty() && now == uid && !env_.sources->isOrgAccount() && env_.sources->offersUpload();
}

// Both share lists run through here and differ just in the field that must equal the uid. The uid
// is read once, when the query is built, so a listener does not follow a later account change; the
// caller has to listen again.
firebase::ListenerRegistration ShareService::listenShares(const char *field, ShareListCallback onList, ErrorCallback onError) {
    const QString uid = env_.sources->currentUid();
    firebase::Firestore *db = env_.sources->database();
    // Here onList runs before the method returns, so a caller must be ready for the callback
    // before it holds the registration.
    if (uid.isEmpty() || !db) {
        onList({});
        return {};
    }
    return db->collection(QStringLiteral("shares"))
        .where(QString::fromLatin1(field), Op::Equal, Value(uid))
        .where(QStringLiteral("active"), Op::Equal, Value(true))
        .orderBy(QStringLiteral("createdAt"), true)
        .addSnapshotListener(
            [onList, onError](const firebase::QuerySnapshot &snapshot) {
                // The list is filled locally and handed over after the loop. If the third of five
                // documents fails to parse, onError gets the exception and the two already read
                // are discarded, so a consumer does not see a partial list.
                std::vector<Share> list;
                try {
                    for (const firebase::DocumentSnapshot &doc : snapshot.docs()) list.push_back(Share::fromFirestore(doc.data(), doc.id()));
                } catch (const std::exception &e) {
                    if (onError) onError(e);
                    return;
                }
                onList(std::move(list));
            },
            [onError](const firebase::FirestoreException &e) {
                if (onError) onError(e);
            });
}

// Selects by the owner field, which gives the shares this user created.
firebase::ListenerRegistration ShareService::listenMyShares(ShareListCallback onList, ErrorCallback onError) {
    return listenShares("ownerId", std::move(onList), std::move(onError));
}

// Selects by the recipient's uid, so a share appears here when its document carries that uid in
// sharedWithUserId.
firebase::ListenerRegistration ShareService::listenSharedWithMe(ShareListCallback onList, ErrorCallback onError) {
    return listenShares("sharedWithUserId", std::move(onList), std::move(onError));
}

firebase::ListenerRegistration ShareService::listenMyShareLinks(LinkListCallback onList) {
    const QString uid = env_.sources->currentUid();
    firebase::Firestore *db = env_.sources->database();
    if (uid.isEmpty() || !db) {
        logger().w(kTag + QStringLiteral("getMyShareLinks: No current user"));
        onList({});
        return {};
    }
    // The lambda captures this copy of the hosts instead of the service, so a snapshot that
    // arrives later does not depend on the service still existing.
    const ShareHosts hosts = env_.hosts;
    return db->collection(QStringLiteral("share_links"))
        .where(QStringLiteral("ownerId"), Op::Equal, Value(uid))
        .where(QStringLiteral("active"), Op::Equal, Value(true))
        .orderBy(QStringLiteral("createdAt"), true)
        .addSnapshotListener(
            [onList, hosts](const firebase::QuerySnapshot &snapshot) {
                std::vector<ShareLink> list;
                try {
                    for (const firebase::DocumentSnapshot &doc : snapshot.docs())
                        list.push_back(ShareLink::fromFirestore(doc.data(), doc.id(), hosts));
                } catch (const std::exception &e) {
                    // There is no error callback for links, so the log is the sole trace of a
                    // document that fails to parse. Returning here skips onList for the whole
                    // snapshot.
                    logger().e(kTag + QStringLiteral("getMyShareLinks stream error: ") + QString::fromUtf8(e.what()));
                    return;
                }
                onList(std::move(list));
            },
            [](const firebase::FirestoreException &e) {
                logger().e(kTag + QStringLiteral("getMyShareLinks stream error: ") + e.code());
            });
}

firebase::ListenerRegistration ShareService::listenShareCount(QString type, QString targetId, std::function<void(qint64)> onCount,
                                                              ErrorCallback onError) {
    const QString uid = env_.sources->currentUid();
    firebase::Firestore *db = env_.sources->database();
    if (uid.isEmpty() || !db) {
        onCount(0);
        return {};
    }
    // Counts the matching documents without parsing them. A share with a malformed field is
    // therefore still counted here, while the same document makes listenMyShares report an error.
    // The targetId is compared as given, with no lookup of a cloud id.
    return db->collection(QStringLiteral("shares"))
        .where(QStringLiteral("ownerId"), Op::Equal, Value(uid))
        .where(QStringLiteral("type"), Op::Equal, Value(type))
        .where(QStringLiteral("targetId"), Op::Equal, Value(targetId))
        .where(QStringLiteral("active"), Op::Equal, Value(true))
        .addSnapshotListener([onCount](const firebase::QuerySnapshot &snapshot) { onCount(snapshot.size()); },
                             [onError](const firebase::FirestoreException &e) {
                                 if (onError) onError(e);
                             });
}

// ---------------------------------------------------------------- target resolution

QString ShareService::topicCloudId(const QString &uid, const QString &targetId) {
    // The sync setting is tested before the lookup, so with sync off the user gets this key even
    // for a topic that does not exist.
    if (!env_.sources->cloudSyncOn()) throw ShareException(QStringLiteral("shareTopic.needsCloudSync"));
    const std::optional<QString> cloudId = env_.sources->ownTopicCloudId(uid, targetId);
    if (!cloudId) throw ShareException(QStringLiteral("Topic not found or you don't have permission to share it"));
    // An empty optional above means no such own topic, while an empty string means the topic
    // exists but has no cloud id yet. The two cases need different messages, so they must not be
    // merged.
    if (cloudId->isEmpty())
        throw ShareException(QStringLiteral("Topic must be synced to cloud before sharing. Please wait a moment and try again."));
    return *cloudId;
}

// Gives the id that goes into the cloud call. A topic needs a lookup alone, while a session must
// also pass prepareSession. Failures are thrown as exceptions, except that a failed preparation is
// written to preparationFailure when the caller passes a pointer. That pointer is used after a
// wait, so its target must live until this task ends.
QCoro::Task<QString> ShareService::resolveTarget(ConfirmUpload confirmUpload, QString uid, QString targetId, QString type,
                                                 std::optional<QString> *preparationFailure) {
    if (type == QLatin1String("topic")) co_return topicCloudId(uid, targetId);
    // A type other than topic or session passes through with its id unchanged and without an
    // ownership lookup.
    if (type != QLatin1String("session")) co_return targetId;
    const std::optional<Json> row = env_.sources->ownedSession(uid, targetId);
    if (!row) throw ShareException(QStringLiteral("Session not found or you don't have permission to share it"));
    // The target may have matched by local id, so the cloud id is taken from the row found and not
    // from targetId. For a row with id 7 and firestore_id "abc", a request for "7" goes on with
    // "abc".
    const QString cloudId = textOf(*row, "firestore_id");
    if (cloudId.isEmpty())
        throw ShareException(QStringLiteral("Session must be synced to cloud before sharing. Please wait a moment and try again."));
    // Tracks whether the service still exists, since each co_await below can let it be destroyed.
    // After such a wait, members may be used only once this pointer has been tested.
    QPointer self(this);
    auto loading = env_.sources->fullSession(*row);
    const std::optional<Json> full = co_await std::move(loading);
    if (!self) throw ShareException(QStringLiteral("shareSync.syncFailure"));
    // A session that cannot be loaded raises a logic_error rather than a ShareException, so it
    // does not travel as a message or key for the user.
    if (!full) throw std::logic_error(("Full Session data unavailable for share validation: " + cloudId).toStdString());
    auto preparing = prepareSession(*full, confirmUpload, uid);
    const Preparation prepared = co_await std::move(preparing);
    if (!self) throw ShareException(QStringLiteral("shareSync.syncFailure"));
    if (!prepared.ok) {
        // An empty key would leave the caller with nothing to show, so the general sync failure
        // stands in for it.
        const QString key = prepared.errorKey.isEmpty() ? QStringLiteral("shareSync.syncFailure") : prepared.errorKey;
        // The empty string returned with a recorded failure is no usable target. The caller has to
        // look at the failure before using the result.
        if (preparationFailure) {
            *preparationFailure = key;
            co_return QString();
        }
        throw ShareException(key);
    }
    co_return cloudId;
}

// Checks the session and, if an upload could make it shareable, asks the user and uploads it.
// Expected refusals come back as ok false with a key instead of an exception. The order matters:
// validate, check that upload is allowed, ask, check again, then upload, so that nothing is
// uploaded without consent.
QCoro::Task<ShareService::Preparation> ShareService::prepareSession(Json session, ConfirmUpload confirmUpload, QString uid) {
    QPointer self(this);
    auto validating = env_.sources->validate(session, uid);
    const ShareValidationResult result = co_await std::move(validating);
    if (!self) co_return Preparation{false, QStringLiteral("shareSync.syncFailure")};
    if (result.isValid) co_return Preparation{true, {}};
    // The user is not asked when an upload could not help or is not allowed. An organisation
    // account whose session has canSync true and an empty errorKey, for example, ends here with
    // shareSync.needsCloudSync.
    if (!result.canSync || !canUploadForShare(uid))
        co_return Preparation{false, result.errorKey.isEmpty() ? QStringLiteral("shareSync.needsCloudSync") : result.errorKey};
    // Consent starts as false, so a caller that passes no confirmUpload gets the same result as a
    // user who declines: shareSync.userDeclined and no upload.
    bool agreed = false;
    if (confirmUpload) {
        auto asking = confirmUpload(result.errorKey.isEmpty() ? QStringLiteral("shareSync.needsCloudSync") : result.errorKey);
        agreed = co_await std::move(asking);
        if (!self) co_return Preparation{false, QStringLiteral("shareSync.syncFailure")};
    }
    if (!agreed) co_return Preparation{false, QStringLiteral("shareSync.userDeclined")};
    // The account may have changed while the question was open.
    if (!canUploadForShare(uid)) co_return Preparation{false, QStringLiteral("shareSync.needsCloudSync")};
    // Either identifier may be absent, and both are passed on as optionals. A firestore_id that is
    // not text leaves cloudId unset instead of raising a type error.
    std::optional<QString> cloudId;
    if (auto it = session.find("firestore_id"); it != session.end() && it->is_string())
        cloudId = QString::fromStdString(it->get<std::string>());
    const std::optional<qint64> localId = session_share_validator::localIdOf(session);
    auto uploading = upload_.ensureSessionSynced(cloudId, localId);
    const SessionShareSyncResult uploaded = co_await std::move(uploading);
    if (!self) co_return Preparation{false, QStringLiteral("shareSync.syncFailure")};
    if (!uploaded.success)
        co_return Preparation{false, uploaded.errorKey.isEmpty() ? QStringLiteral("shareSync.syncFailure") : uploaded.errorKey};
    // The upload may have changed what the session list should show, so it is reloaded before
    // success is reported. This uses env_, which is why the pointer test above has to come first.
    env_.sources->reloadSessions();
    co_return Preparation{true, {}};
}

// ---------------------------------------------------------------- creating

QCoro::Task<QMap<QString, QString>> ShareService::createLinkShare(ConfirmUpload confirmUpload, QString targetId, QString targetTitle,
                                                                  QString type) {
    // The parameters are taken by value because a coroutine outlives the call expression.
    // References to the caller's strings could dangle after the first suspension.
    QPointer self(this);
    const QString uid = env_.sources->currentUid();
    if (uid.isEmpty()) throw ShareException(QStringLiteral("Not authenticated"));
    try {
        // Passing nullptr makes a failed preparation arrive as a ShareException, since the
        // returned map has no place for an error key.
        auto resolving = resolveTarget(confirmUpload, uid, targetId, type, nullptr);
        const QString target = co_await std::move(resolving);
        // Nothing is created for an account that signed out or changed meanwhile.
        if (!self || env_.sources->currentUid() != uid) throw ShareException(QStringLiteral("Not authenticated"));
        auto calling = env_.sources->call(QStringLiteral("createShareLink"),
                                 Map{{QStringLiteral("type"), Value(type)}, {QStringLiteral("targetId"), Value(target)},
                                     {QStringLiteral("targetTitle"), Value(targetTitle)}, {QStringLiteral("shareMethod"), Value("link")}});
        // From here on just locals and the logger are used, so the service need not be tested
        // again after this wait. Code added below that touches env_ would need that test.
        const Map answer = co_await std::move(calling);
        if (answer.value(u"success") == Value(true)) {
            if (!answer.value(u"token").isString() || !answer.value(u"shareUrl").isString())
                throw std::invalid_argument("createShareLink answered a token or address that is not text");
            logger().i(kTag + QStringLiteral("Link share created"));
            co_return QMap<QString, QString>{{QStringLiteral("token"), answer.value(u"token").toString()},
                                             {QStringLiteral("url"), answer.value(u"shareUrl").toString()}};
        }
        // A refusal that the function explains in text is passed on word for word. Without such
        // text the fixed message is used.
        const Value error = answer.value(u"error");
        throw ShareException(error.isString() ? error.toString() : QStringLiteral("Failed to create share link"));
    } catch (const firebase::FirebaseException &e) {
        // Firebase failures are caught before std::exception, their base, so that the code and
        // message can be logged. With the handlers the other way round this one would not be
        // reached. The exception is rethrown unchanged for the caller to interpret.
        logger().w(kTag + QStringLiteral("createShareLink callable failed: ") + e.code() + QLatin1Char(' ') + e.message());
        throw;
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error creating link share: ") + kindOf(e));
        throw;
    }
}

QCoro::Task<ShareService::Json> ShareService::createEmailShare(ConfirmUpload confirmUpload, QString recipientEmail, QString targetId,
                                                               QString targetTitle, QString type) {
    QPointer self(this);
    const QString uid = env_.sources->currentUid();
    if (uid.isEmpty()) throw ShareException(QStringLiteral("Not authenticated"));
    // Receives the key of a failed preparation, so that a declined upload becomes an answer and
    // not an exception. Other problems, such as a session that is not found, are still thrown.
    std::optional<QString> failure;
    auto resolving = resolveTarget(confirmUpload, uid, targetId, type, &failure);
    const QString target = co_await std::move(resolving);
    if (!self || env_.sources->currentUid() != uid) throw ShareException(QStringLiteral("Not authenticated"));
    // This must come before the call because target is empty when failure is set. A declined
    // upload gives {"success": false, "errorKey": "shareSync.userDeclined"}. The account test
    // above takes precedence, so a changed account throws even if a key was recorded.
    if (failure) co_return Json{{"success", false}, {"errorKey", failure->toStdString()}};
    logger().i(kTag + QStringLiteral("Email share: targetId=") + targetId + QStringLiteral(", shareFirestoreId=") + target);
    logger().i(kTag + QStringLiteral("Creating email share link"));
    // The try begins after the target is resolved and handles Firebase failures alone. Exceptions
    // from resolveTarget and the ShareException thrown below reach the caller without being logged
    // here.
    try {
        auto calling = env_.sources->call(QStringLiteral("createShareLink"),
                                 Map{{QStringLiteral("type"), Value(type)}, {QStringLiteral("targetId"), Value(target)},
                                     {QStringLiteral("targetTitle"), Value(targetTitle)}, {QStringLiteral("shareMethod"), Value("email")},
                                     {QStringLiteral("recipientEmail"), Value(recipientEmail)}});
        const Map answer = co_await std::move(calling);
        if (answer.value(u"success") == Value(true)) {
            logger().i(kTag + QStringLiteral("Email share link created"));
            // The address stays out of the log; the caller's message carries it to the screen.
            co_return Json{{"success", true},
                           {"type", "invitation_sent"},
                           {"isInvitation", true},
                           {"message", ("Invitation is being sent to " + recipientEmail).toStdString()},
                           {"shareUrl", answer.value(u"shareUrl").toString().toStdString()}};
        }
        const Value error = answer.value(u"error");
        throw ShareException(error.isString() ? error.toString() : QStringLiteral("Failed to create share link"));
    } catch (const firebase::FirebaseException &e) {
        logger().w(kTag + QStringLiteral("createShareLink callable failed: ") + e.code() + QLatin1Char(' ') + e.message());
        throw;
    }
}

// Public links are made for sessions, so the type is fixed and not a parameter. Two refusals by
// the cloud function are translated into exception types of their own, which lets a caller tell
// them apart without reading message texts.
QCoro::Task<PublicShareLinkResult> ShareService::createPublicLink(std::optional<int> expiresInDays, ConfirmUpload confirmUpload,
                                                                  PublicShareScope scope, QString targetId, QString targetTitle) {
    QPointer self(this);
    const QString uid = env_.sources->currentUid();
    if (uid.isEmpty()) throw ShareException(QStringLiteral("Not authenticated"));
    try {
        auto resolving = resolveTarget(confirmUpload, uid, targetId, QStringLiteral("session"), nullptr);
        const QString target = co_await std::move(resolving);
        if (!self || env_.sources->currentUid() != uid) throw ShareException(QStringLiteral("Not authenticated"));
        // The expiresInDays key is sent in both cases: 7 goes out as the number 7, and no choice
        // as a default Value. An empty scope is not stopped here; the refusal is left to the
        // function.
        Map request{{QStringLiteral("type"), Value("session")},
                    {QStringLiteral("targetId"), Value(target)},
                    {QStringLiteral("targetTitle"), Value(targetTitle)},
                    {QStringLiteral("scope"), Value(scope.toMap())},
                    {QStringLiteral("expiresInDays"), expiresInDays ? Value(*expiresInDays) : Value()}};
        auto calling = env_.sources->call(QStringLiteral("createPublicShareLink"), std::move(request));
        const Map answer = co_await std::move(calling);
        // This answer is not judged by a success flag, unlike the other creating calls. It counts
        // as success when linkId and shareUrl are both text.
        const Value linkId = answer.value(u"linkId");
        const Value url = answer.value(u"shareUrl");
        if (!linkId.isString() || !url.isString()) throw std::invalid_argument("Invalid public share response");
        PublicShareLinkResult result{linkId.toString(), url.toString(), std::nullopt};
        // The expiry is optional in the answer. If it is missing or not text, expiresAt stays
        // empty and the link is still returned.
        if (answer.value(u"expiresAt").isString()) result.expiresAt = share_records::dateOf(answer.value(u"expiresAt"));
        logger().i(kTag + QStringLiteral("Public share link created"));
        co_return result;
    } catch (const firebase::FirebaseException &e) {
        logger().w(kTag + QStringLiteral("createPublicShareLink callable failed: ") + e.code());
        // Both the code and the exact message must match, since the code alone can stand for other
        // refusals. If the server's wording changes, the failure falls through to the plain
        // rethrow below. An exception thrown inside this handler is not caught by the handler
        // after it, so it leaves the method directly.
        if (e.code() == QLatin1String("failed-precondition") && e.message() == QLatin1String("A recap is required before sharing"))
            throw PublicShareRecapRequiredException();
        if (e.code() == QLatin1String("invalid-argument") && e.message() == QLatin1String("Select at least one thing to share"))
            throw PublicShareContentRequiredException();
        throw;
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error creating public share link: ") + kindOf(e));
        throw;
    }
}

// ---------------------------------------------------------------- revoking

QCoro::Task<void> ShareService::revokeShare(QString shareId) {
    // The session and id checks stand before the try, so these refusals are thrown without a log
    // entry and without a call being made.
    if (env_.sources->currentUid().isEmpty()) throw ShareException(QStringLiteral("User not authenticated"));
    // A document id: never empty, never a path.
    if (shareId.isEmpty() || shareId.contains(QLatin1Char('/'))) throw ShareException(QStringLiteral("Failed to revoke share"));
    try {
        auto calling = env_.sources->call(QStringLiteral("revokeShare"), Map{{QStringLiteral("shareId"), Value(shareId)}});
        const Map answer = co_await std::move(calling);
        if (answer.value(u"success") == Value(true)) {
            logger().i(kTag + QStringLiteral("Share revoked: ") + shareId);
            co_return;
        }
        // Thrown inside the try, this passes through the std::exception handler below, which logs
        // it and rethrows it to the caller.
        const Value error = answer.value(u"error");
        throw ShareException(error.isString() ? error.toString() : QStringLiteral("Failed to revoke share"));
    } catch (const firebase::FirebaseException &e) {
        logger().w(kTag + QStringLiteral("revokeShare callable failed: ") + e.code() + QLatin1Char(' ') + e.message());
        throw;
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error revoking share: ") + kindOf(e));
        throw;
    }
}

// Works in two stages: the cloud call, and after a failure of any kind caught below, a read of the
// link document. The task completes normally if either shows the link as revoked; otherwise the
// first error is thrown.
QCoro::Task<void> ShareService::revokeShareLink(QString linkId) {
    if (env_.sources->currentUid().isEmpty()) throw ShareException(QStringLiteral("User not authenticated"));
    // The id becomes part of a document path further down, where a slash would address a different
    // place.
    if (linkId.isEmpty() || linkId.contains(QLatin1Char('/'))) throw ShareException(QStringLiteral("Failed to revoke share link"));
    QPointer self(this);
    // Keeps the error of the call beyond its handler. C++ does not allow co_await inside a catch
    // block, so the check that follows has to run after the handlers have ended.
    std::exception_ptr failure;
    try {
        auto calling = env_.sources->call(QStringLiteral("revokeShareLink"), Map{{QStringLiteral("linkId"), Value(linkId)}});
        const Map answer = co_await std::move(calling);
        if (answer.value(u"success") == Value(true)) {
            logger().i(kTag + QStringLiteral("Share link revoked"));
            co_return;
        }
        const Value error = answer.value(u"error");
        throw ShareException(error.isString() ? error.toString() : QStringLiteral("Failed to revoke share link"));
    } catch (const firebase::FirebaseException &e) {
        logger().w(kTag + QStringLiteral("revokeShareLink callable failed: ") + e.code() + QLatin1Char(' ') + e.message());
        failure = std::current_exception();
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Error revoking share link: ") + kindOf(e));
        failure = std::current_exception();
    }
    // The call may have failed after the server revoked the link: its own copy decides.
    bool confirmed = false;
    // The database is reached through env_, so the check is skipped if the service was destroyed
    // during the call. The original error is then thrown.
    if (self && !linkId.isEmpty() && !linkId.contains(QLatin1Char('/'))) {
        try {
            firebase::Firestore *db = env_.sources->database();
            // Thrown to reach the handler below, so a missing database is treated like a failed
            // read.
            if (!db) throw std::runtime_error("no database");
            // The read asks for the server's copy because a cached one could show a state from
            // before the call.
            auto reading = db->doc(QStringLiteral("share_links/") + linkId).get(firebase::Source::Server);
            const firebase::DocumentSnapshot doc = co_await std::move(reading);
            // The link must exist and hold active as exactly false. A missing document or a
            // missing field proves nothing, so confirmed stays false.
            confirmed = doc.exists() && doc.data().value(u"active") == Value(false);
        } catch (const std::exception &) {
            // A failed check is logged and goes no further, so that it does not replace the error
            // of the call, which is the one the caller needs.
            logger().w(kTag + QStringLiteral("Unable to verify share link state after revoke failure"));
        }
    }
    if (confirmed) {
        logger().i(kTag + QStringLiteral("Share link revoke confirmed after callable response failure"));
        co_return;
    }
    // Reaching this point means that one of the handlers above has stored an exception, because a
    // successful call has already returned. That matters, as rethrowing a null exception_ptr is
    // not allowed.
    std::rethrow_exception(failure);
}
