/*
 * Follows the signed-in user's cloud document to learn which session is running, on which device,
 * and whether its heartbeat has gone quiet. The repository reads, watches and clears the
 * documents; the controller turns their snapshots into observable state. Sync, token and
 * regional-service events lead to startMonitoring(), whose listener feeds
 * handleUserDocumentUpdate(); that opens a second listener on the session itself, and its
 * snapshots and a repeating timer meet in checkHeartbeat(). While awaitingFirstUpdate_ is set, no
 * session is called stale and doubtful news is checked by a separate read.
 */
#include "features/live_session/active_session_controller.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <stdexcept>

using firebase::DocumentSnapshot;
using firebase::Value;

namespace {

QDateTime now() { return Clock::instance().now(); }

// Integer division drops the fraction: 180,999 ms gives 180. A time a second or more in the future
// gives a negative number, which passes as recent in the comparisons below.
qint64 wholeSecondsSince(const QDateTime &at) { return at.msecsTo(now()) / 1000; }

// A timestamp field; a value of another type counts as absent.
std::optional<QDateTime> timeField(const firebase::Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    if (!v) return std::nullopt;
    const auto t = v->toTimestamp();
    return t ? std::optional<QDateTime>(t->toDateTime()) : std::nullopt;
}

// A value of another type counts as absent, but an empty text is returned as it is;
// sessionIdField() is the stricter reader.
std::optional<QString> textField(const firebase::Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    return v && v->isString() ? std::optional<QString>(v->toString()) : std::nullopt;
}

// A session id that names a document: text, not empty, no "/" and not "." or "..". Anything else
// is read as no session, with a warning (a document path built from it would be refused).
std::optional<QString> sessionIdField(const firebase::Map &data, const char *key) {
    // An absent value or one that is not text passes silently; only a text that cannot be an id is
    // logged, by its key and not its content.
    const std::optional<QString> id = textField(data, key);
    if (!id) return std::nullopt;
    if (id->isEmpty() || id->contains(QLatin1Char('/')) || *id == QLatin1String(".") || *id == QLatin1String("..")) {
        logger().w(QStringLiteral("Ignoring a malformed session id in ") + QString::fromLatin1(key));
        return std::nullopt;
    }
    return id;
}

// The result points into the given map and is valid only while that map lives.
const firebase::Map *mapField(const firebase::Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    return v && v->isMap() ? &v->map() : nullptr;
}

}  // namespace

// ---- repository

FirestoreActiveSessionRepository::FirestoreActiveSessionRepository(std::shared_ptr<SessionHistoryAccount> account)
    : account_(std::move(account)) {}

// Asked anew at each use, not stored. Null means there is no account or no regional database: the
// checks then answer nothing, the watches give an empty registration and clearStaleSession()
// throws.
firebase::Firestore *FirestoreActiveSessionRepository::database() const {
    return account_ ? account_->regionalDatabase() : nullptr;
}

// Asks the server within a time limit and falls back to the cache on any failure. No value means
// that both reads failed; a document that does not exist is still a value, with exists() false,
// and callers must keep the two apart. The reference is taken by value so that the coroutine holds
// it across both reads.
QCoro::Task<std::optional<DocumentSnapshot>> FirestoreActiveSessionRepository::getWithTimeout(firebase::DocumentReference document) {
    try {
        QCoro::Task<DocumentSnapshot> read = document.get(firebase::Source::Server);
        QCoro::Task<DocumentSnapshot> limited = withTimeout(std::move(read), kReadLimit);
        co_return co_await std::move(limited);
    } catch (const std::exception &e) {
        logger().d("Firestore server read failed (" + exceptionText(e) + "), trying cache fallback");
    }
    // Stands after the handler, not in it, because C++ does not allow co_await inside a catch
    // block.
    try {
        QCoro::Task<DocumentSnapshot> cached = document.get(firebase::Source::Cache);
        co_return co_await std::move(cached);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Judges whether the session a mark or a lock names is still alive. A result says fresh or stale;
// nothing means that the session could not be read, or that its document is missing and the mark
// is not young enough to excuse that.
QCoro::Task<std::optional<ActiveSessionCheck>> FirestoreActiveSessionRepository::checkSessionFreshness(
    QString uid, QString sessionId, QString deviceType, std::optional<QDateTime> markedAt, std::optional<QString> deviceId,
    bool clearMissingFollowMark) {
    firebase::Firestore *db = database();
    if (!db) co_return std::nullopt;
    QCoro::Task<std::optional<DocumentSnapshot>> read = getWithTimeout(db->doc("users/" + uid + "/sessions/" + sessionId));
    const std::optional<DocumentSnapshot> session = co_await std::move(read);
    // A read that failed on both sources ends here, before the clearing step, so it does not cost
    // the user the mark.
    if (!session) co_return std::nullopt;
    ActiveSessionCheck result{sessionId, deviceType.isEmpty() ? QStringLiteral("Unknown Device") : deviceType, deviceId};
    if (session->exists()) {
        // The 30-second refresh writes endTime; until the first one a running session has only its
        // startTime, which is written at start with sync on or off.
        const std::optional<QDateTime> endTime = timeField(session->data(), "endTime");
        const std::optional<QDateTime> heartbeat = endTime ? endTime : timeField(session->data(), "startTime");
        // With neither time the session counts as stale and lastHeartbeat stays empty. An age of
        // exactly kStaleAfterSeconds is still fresh.
        result.isStale = !heartbeat || wholeSecondsSince(*heartbeat) > kStaleAfterSeconds;
        result.lastHeartbeat = heartbeat;
        co_return result;
    }
    // The mark may exist before the session's document does. One younger than kYoungMarkerSeconds
    // is taken for a session just starting, with the present time as its heartbeat; a mark without
    // a set time gets no such grace.
    if (markedAt && wholeSecondsSince(*markedAt) < kYoungMarkerSeconds) {
        result.isStale = false;
        result.lastHeartbeat = now();
        co_return result;
    }
    // True only for the check of the active-session mark. clearStaleSession() deletes that mark
    // and not the start lock, so clearing on behalf of a lock would remove the wrong fields. A
    // failed clear is logged and the answer stays nothing.
    if (clearMissingFollowMark) {
        try {
            QCoro::Task<void> clear = clearStaleSession(uid);
            co_await std::move(clear);
        } catch (const std::exception &e) {
            logger().w("Could not clear stale session (offline?): " + exceptionText(e));
        }
    }
    co_return std::nullopt;
}

// Exceptions end here as nothing, so a caller cannot tell "no session" from "could not find out".
QCoro::Task<std::optional<ActiveSessionCheck>> FirestoreActiveSessionRepository::checkForActiveSession(QString uid) {
    try {
        firebase::Firestore *db = database();
        if (!db) co_return std::nullopt;
        QCoro::Task<std::optional<DocumentSnapshot>> read = getWithTimeout(db->doc("users/" + uid));
        const std::optional<DocumentSnapshot> user = co_await std::move(read);
        if (!user || !user->exists()) co_return std::nullopt;
        const std::optional<QString> sessionId = sessionIdField(user->data(), "activeSessionId");
        if (!sessionId) co_return std::nullopt;
        const firebase::Map *device = mapField(user->data(), "activeSessionDevice");
        // A missing type is passed as empty text, which checkSessionFreshness() replaces with
        // "Unknown Device".
        const QString deviceType = device ? textField(*device, "deviceType").value_or(QString()) : QString();
        const std::optional<QString> deviceId = device ? textField(*device, "deviceId") : std::nullopt;
        QCoro::Task<std::optional<ActiveSessionCheck>> fresh = checkSessionFreshness(
            uid, *sessionId, deviceType, timeField(user->data(), "activeSessionSetTime"), deviceId, true);
        co_return co_await std::move(fresh);
    } catch (const std::exception &e) {
        logger().e("Error checking for active session", e);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<ActiveSessionCheck>> FirestoreActiveSessionRepository::checkForStartLock(QString uid) {
    try {
        // The database must be ready for this very uid; until then the lock is reported as absent
        // without a read.
        if (!account_ || !account_->regionalDatabaseReadyFor(uid)) co_return std::nullopt;
        firebase::Firestore *db = database();
        if (!db) co_return std::nullopt;
        QCoro::Task<std::optional<DocumentSnapshot>> read = getWithTimeout(db->doc("users/" + uid));
        const std::optional<DocumentSnapshot> user = co_await std::move(read);
        if (!user || !user->exists()) co_return std::nullopt;
        const firebase::Map *lock = mapField(user->data(), "sessionLock");
        const std::optional<QString> sessionId = lock ? sessionIdField(*lock, "sessionId") : std::nullopt;
        if (!sessionId) co_return std::nullopt;
        // The device id is left out of a lock's check, so isThisDevice() is false for its result.
        QCoro::Task<std::optional<ActiveSessionCheck>> fresh = checkSessionFreshness(
            uid, *sessionId, textField(*lock, "deviceType").value_or(QString()), timeField(*lock, "setAt"), std::nullopt,
            false);
        co_return co_await std::move(fresh);
    } catch (const std::exception &e) {
        logger().e("Error checking for Session start lock", e);
        co_return std::nullopt;
    }
}

// Removes the three mark fields in one write and leaves the session's document and the start lock
// alone. Unlike the checks it throws after logging, which lets forceClearActiveSession() keep its
// state when the write fails.
QCoro::Task<void> FirestoreActiveSessionRepository::clearStaleSession(QString uid) {
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        firebase::Map fields{{"activeSessionId", firebase::FieldValue::deleteField()},
                             {"activeSessionDevice", firebase::FieldValue::deleteField()},
                             {"activeSessionSetTime", firebase::FieldValue::deleteField()}};
        // update() changes only the named fields, and fails on a missing document instead of
        // creating one.
        QCoro::Task<void> write = db->doc("users/" + uid).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Error clearing stale session", e);
        throw;
    }
}

firebase::ListenerRegistration FirestoreActiveSessionRepository::watchUserDocument(const QString &uid,
                                                                                   firebase::DocumentSnapshotCallback onNext,
                                                                                   firebase::ListenerErrorCallback onError) {
    firebase::Firestore *db = database();
    // The registration is empty then, and neither callback is called.
    if (!db) return {};
    return db->doc("users/" + uid).addSnapshotListener(std::move(onNext), std::move(onError));
}

firebase::ListenerRegistration FirestoreActiveSessionRepository::watchSession(const QString &uid, const QString &sessionId,
                                                                              firebase::DocumentSnapshotCallback onNext,
                                                                              firebase::ListenerErrorCallback onError) {
    firebase::Firestore *db = database();
    if (!db) return {};
    try {
        return db->doc("users/" + uid + "/sessions/" + sessionId).addSnapshotListener(std::move(onNext), std::move(onError));
    } catch (const firebase::FirestoreException &e) {
        logger().w("Cannot follow a session whose id names no document", e);
        return {};
    }
}

// ---- controller

ActiveSessionController::ActiveSessionController(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)),
      repository_(std::make_shared<FirestoreActiveSessionRepository>(env_.account)) {
    // Refused here because surroundings is used later without a test. The account, cloudSync,
    // device and liveSession members may be null, and the methods allow for that.
    if (!env_.surroundings) throw std::invalid_argument("ActiveSessionController: no surroundings");
}

ActiveSessionController::~ActiveSessionController() = default;

// Empty text stands for nobody signed in; the methods below test for it before they touch the
// cloud.
QString ActiveSessionController::uid() const { return env_.account ? env_.account->currentUid() : QString(); }

bool ActiveSessionController::cloudSyncOn() const { return env_.cloudSync && env_.cloudSync->isEnabled(); }

// Clears only the observed state. Listeners, timer and the two first-update flags are left to the
// caller.
void ActiveSessionController::resetObservables() {
    activeSessionId_.reset();
    isRemoteSession_ = false;
    deviceType_.reset();
    deviceId_.reset();
    isSessionStale_ = false;
    lastHeartbeat_.reset();
    emit stateChanged();
}

void ActiveSessionController::onInit() {
    resetObservables();
    awaitingFirstUpdate_ = true;
    verifyRetryAvailable_ = true;
    // Taken before the watch is set up, since the callback compares with it. A notification that
    // brings no change is dropped and does not reopen the listeners.
    lastSyncOn_ = cloudSyncOn();
    syncWatch_ = env_.surroundings->watchCloudSync(this, [this] {
        const bool on = cloudSyncOn();
        if (on == lastSyncOn_) return;
        lastSyncOn_ = on;
        on ? startMonitoring() : stopMonitoring();
    });
    // Runs on any token event, not only on sign-in: with sync on, a further event for the same
    // user reopens the listeners, which startMonitoring() allows.
    tokenWatch_ = env_.surroundings->watchIdToken(this, [this] {
        if (uid().isEmpty())
            stopMonitoring();
        else if (cloudSyncOn())
            startMonitoring();
    });
    // Covers a user who is already signed in, with sync already on, when the controller starts.
    if (!uid().isEmpty() && cloudSyncOn()) startMonitoring();
}

void ActiveSessionController::onClose() {
    // Both watches go first, so that no sync or token event can start monitoring again after the
    // stop.
    QObject::disconnect(syncWatch_);
    QObject::disconnect(tokenWatch_);
    stopMonitoring();
    resetObservables();
}

// Picks up a start that startMonitoring() put off because the regional database was not ready.
void ActiveSessionController::onRegionalServiceReady() {
    if (uid().isEmpty() || !cloudSyncOn()) return;
    logger().i("ActiveSessionController: regional service ready, starting monitoring");
    startMonitoring();
}

void ActiveSessionController::startMonitoring() {
    const QString user = uid();
    if (user.isEmpty()) return;
    // A non-empty uid implies that account is set, so it needs no test of its own. When not ready,
    // listeners already open are left as they are, and onRegionalServiceReady() tries again.
    if (!env_.account->regionalDatabaseReadyFor(user)) {
        logger().i("ActiveSessionController: deferring monitoring until regional service ready");
        return;
    }
    // Everything old is taken down before anything new is opened, so repeated calls leave one user
    // listener, at most one session listener and one timer.
    sessionSubscription_.remove();
    userSubscription_.remove();
    stopHeartbeatTimer();
    // Listener callbacks may arrive after the controller is gone; the guarded pointer turns them
    // into no-ops.
    QPointer<ActiveSessionController> self(this);
    userSubscription_ = repository_->watchUserDocument(
        user,
        [self](const DocumentSnapshot &snapshot) {
            if (self) self->handleUserDocumentUpdate(snapshot);
        },
        [self](const firebase::FirestoreException &error) {
            if (self) self->handleMonitoringError(error);
        });
    // On a restart the session may already be known. handleUserDocumentUpdate() subscribes only
    // when the id changes, so the session listener must be reopened here. The old heartbeat is
    // dropped so that time spent without a listener does not count as silence: checkHeartbeat()
    // calls nothing stale until a new one arrives.
    if (activeSessionId_) {
        lastHeartbeat_.reset();
        isSessionStale_ = false;
        emit stateChanged();
        subscribeToActiveSession(*activeSessionId_);
        startHeartbeatTimer();
    }
}

void ActiveSessionController::stopMonitoring() {
    sessionSubscription_.remove();
    userSubscription_.remove();
    stopHeartbeatTimer();
    resetObservables();
    // Both flags are set again, so the next run treats its first news with the same care and has
    // its one retry back.
    awaitingFirstUpdate_ = true;
    verifyRetryAvailable_ = true;
}

void ActiveSessionController::handleUserDocumentUpdate(const DocumentSnapshot &snapshot) {
    // A missing user document changes nothing; the last known state stays.
    if (!snapshot.exists()) return;
    const std::optional<QString> id = sessionIdField(snapshot.data(), "activeSessionId");
    const firebase::Map *device = mapField(snapshot.data(), "activeSessionDevice");
    // Read on every update, even when the id is unchanged, because classify() at the end compares
    // them with this device.
    deviceType_ = device ? textField(*device, "deviceType") : std::nullopt;
    deviceId_ = device ? textField(*device, "deviceId") : std::nullopt;
    if (id != activeSessionId_) {
        // A known session that vanishes in the first update is not dropped at once: the id is kept
        // while verifyActiveSession() reads the document itself. The flag is lowered first, so a
        // later update without an id is believed directly.
        if (!id && activeSessionId_ && awaitingFirstUpdate_) {
            awaitingFirstUpdate_ = false;
            emit stateChanged();
            fireAndForget(verifyActiveSession(), QStringLiteral("Active session verification failed"));
            return;
        }
        // Reached only when the id changed. Updates that name no session while none is known leave
        // the flag set, so it still guards the first real session.
        awaitingFirstUpdate_ = false;
        activeSessionId_ = id;
        // The previous session's listener must go before another is opened, or its snapshots would
        // feed the new session's heartbeat.
        sessionSubscription_.remove();
        if (!id) {
            lastHeartbeat_.reset();
            isSessionStale_ = false;
            stopHeartbeatTimer();
        } else {
            subscribeToActiveSession(*id);
            // A running timer is kept: it checks whichever session is current, so a change of id
            // needs no new one.
            if (!heartbeatTimer_) startHeartbeatTimer();
        }
    }
    // Its stateChanged() also announces the changes made above.
    classify();
}

// Anything unknown counts as another device: no cached id, an empty one, or a check that carries
// none.
bool ActiveSessionController::isThisDevice(const ActiveSessionCheck &check) const {
    const std::optional<QString> own = env_.device ? env_.device->cachedDeviceId() : std::nullopt;
    return own && check.deviceId && !own->isEmpty() && *check.deviceId == *own;
}

// A session is remote only when this device's id and the session's are both known and differ: own
// "a" against "b" is remote. In any other case it counts as local.
void ActiveSessionController::classify() {
    if (deviceId_ && activeSessionId_) {
        const std::optional<QString> own = env_.device ? env_.device->cachedDeviceId() : std::nullopt;
        if (!own) {
            logger().w("Device ID not available — cannot classify session as remote/local");
            isRemoteSession_ = false;
        } else {
            isRemoteSession_ = *own != *deviceId_;
        }
    } else {
        isRemoteSession_ = false;
    }
    emit stateChanged();
}

void ActiveSessionController::subscribeToActiveSession(const QString &sessionId) {
    const QString user = uid();
    if (user.isEmpty()) return;
    // While the live session reports itself active, no listener is opened on the session's
    // document.
    if (env_.liveSession && env_.liveSession->isSessionActiveFlag()) return;
    QPointer<ActiveSessionController> self(this);
    // The id travels with the callback, so a later verification can tell whether the controller
    // still follows the same session.
    sessionSubscription_ = repository_->watchSession(
        user, sessionId,
        [self, sessionId](const DocumentSnapshot &snapshot) {
            if (self) self->handleSessionSnapshot(sessionId, snapshot);
        },
        [self](const firebase::FirestoreException &error) {
            if (self) self->handleMonitoringError(error);
        });
}

void ActiveSessionController::handleSessionSnapshot(const QString &sessionId, const DocumentSnapshot &snapshot) {
    // A missing or empty document leaves the heartbeat as it was, so the timer goes on measuring
    // from the last one.
    if (!snapshot.exists() || snapshot.data().isEmpty()) return;
    const std::optional<QDateTime> endTime = timeField(snapshot.data(), "endTime");
    if (!endTime) {
        // Without an endTime the arrival of the snapshot counts as the heartbeat, whereas
        // checkSessionFreshness() goes by startTime in that case.
        lastHeartbeat_ = now();
    } else {
        // While the first update is awaited, an old endTime is checked before it is shown: at 121
        // seconds a verification starts, at 120 the value is taken. The flag is lowered first, so
        // the next snapshot is not held back as well.
        if (awaitingFirstUpdate_ && wholeSecondsSince(*endTime) > 120) {
            awaitingFirstUpdate_ = false;
            fireAndForget(verifyIfSessionIsStillActive(sessionId), QStringLiteral("Active session verification failed"));
            return;
        }
        lastHeartbeat_ = endTime;
    }
    emit stateChanged();
    // Judged at once, so a new heartbeat lifts the stale mark without waiting for the timer.
    checkHeartbeat();
}

void ActiveSessionController::startHeartbeatTimer() {
    // Ends any earlier timer first; otherwise it would keep firing with nothing left to stop it.
    stopHeartbeatTimer();
    heartbeatTimer_ = Clock::instance().createTimer(this);
    connect(heartbeatTimer_, &ClockTimer::timeout, this, [this] {
        // Some paths, such as forceClearActiveSession(), clear the id but leave the timer running;
        // the next tick ends it here.
        if (!activeSessionId_) {
            stopHeartbeatTimer();
            return;
        }
        checkHeartbeat();
    });
    heartbeatTimer_->start(kHeartbeatInterval);
}

void ActiveSessionController::stopHeartbeatTimer() {
    if (!heartbeatTimer_) return;
    heartbeatTimer_->stop();
    // Deleted later because this can run inside the timer's own timeout signal. The pointer is
    // then nulled, since a null heartbeatTimer_ is how other methods see that no timer runs.
    heartbeatTimer_->deleteLater();
    heartbeatTimer_ = nullptr;
}

void ActiveSessionController::checkHeartbeat() {
    // With no heartbeat, or before the first update, the age is unknown, and unknown is shown as
    // not stale.
    if (!lastHeartbeat_ || awaitingFirstUpdate_) {
        if (isSessionStale_) {
            isSessionStale_ = false;
            emit stateChanged();
        }
        return;
    }
    const bool stale = wholeSecondsSince(*lastHeartbeat_) > FirestoreActiveSessionRepository::kStaleAfterSeconds;
    // Must be worked out before isSessionStale_ is overwritten below. It is true only on the step
    // from fresh to stale, so the cloud mark is cleared once per silence and not at each tick; a
    // fresh heartbeat arms it again.
    const bool changedToStale = stale && !isSessionStale_;
    if (stale != isSessionStale_) {
        isSessionStale_ = stale;
        emit stateChanged();
    }
    if (changedToStale && activeSessionId_) fireAndForget(clearStaleSession(), QStringLiteral("Error clearing stale session"));
}

// Removes only the mark in the cloud. The observed state follows when the user document's listener
// reports that the id is gone. A failure has already been logged by the repository and is dropped
// here.
QCoro::Task<void> ActiveSessionController::clearStaleSession() {
    const QString user = uid();
    if (user.isEmpty() || !activeSessionId_) co_return;
    try {
        // This copy keeps the repository alive if the controller is deleted during the await; the
        // other coroutines below do the same.
        std::shared_ptr<FirestoreActiveSessionRepository> repository = repository_;
        QCoro::Task<void> clear = repository->clearStaleSession(user);
        co_await std::move(clear);
    } catch (...) {
    }
}

// Settles whether a session whose first snapshot looked old is still the marked one, by reading
// the user document and the session again.
QCoro::Task<void> ActiveSessionController::verifyIfSessionIsStillActive(QString sessionId) {
    QPointer<ActiveSessionController> self(this);
    const QString user = uid();
    if (user.isEmpty()) co_return;
    try {
        std::shared_ptr<FirestoreActiveSessionRepository> repository = repository_;
        QCoro::Task<std::optional<ActiveSessionCheck>> check = repository->checkForActiveSession(user);
        const std::optional<ActiveSessionCheck> result = co_await std::move(check);
        // Needed after an await: the controller may be gone, or another user may have signed in,
        // whose state must not be set from this answer.
        if (!self || self->uid() != user) co_return;
        // The same session is still marked, so only its heartbeat is taken over; whether it is
        // stale is left to the next checkHeartbeat().
        if (result && result->sessionId == sessionId) {
            if (result->lastHeartbeat) {
                lastHeartbeat_ = result->lastHeartbeat;
                emit stateChanged();
            }
            co_return;
        }
        sessionSubscription_.remove();
        // Another session may have become current during the read; the state is reset only if it
        // still shows the one asked about. A different session found by the check is then adopted.
        if (activeSessionId_ == sessionId) resetObservables();
        if (result && !result->sessionId.isEmpty()) applyVerifiedSessionState(*result);
    } catch (...) {
    }
}

// Confirms that the session is really gone before the observed state drops it: one read now and,
// if the retry is still unused, a second after kVerifyRetryDelay. The first read that names a
// session wins and is applied.
QCoro::Task<void> ActiveSessionController::verifyActiveSession() {
    QPointer<ActiveSessionController> self(this);
    const QString user = uid();
    if (user.isEmpty()) co_return;
    try {
        std::shared_ptr<FirestoreActiveSessionRepository> repository = repository_;
        QCoro::Task<std::optional<ActiveSessionCheck>> check = repository->checkForActiveSession(user);
        std::optional<ActiveSessionCheck> result = co_await std::move(check);
        if (!self || self->uid() != user) co_return;
        if (result && !result->sessionId.isEmpty()) {
            applyVerifiedSessionState(*result);
            co_return;
        }
        if (verifyRetryAvailable_) {
            // Spent before the wait, so another verification started meanwhile does not wait and
            // read twice too. onInit(), stopMonitoring() and resetUserData() give the retry back.
            verifyRetryAvailable_ = false;
            QCoro::Task<void> wait = Clock::instance().sleep(kVerifyRetryDelay);
            co_await std::move(wait);
            if (!self || self->uid() != user) co_return;
            QCoro::Task<std::optional<ActiveSessionCheck>> again = repository->checkForActiveSession(user);
            result = co_await std::move(again);
            if (!self || self->uid() != user) co_return;
            if (result && !result->sessionId.isEmpty()) {
                applyVerifiedSessionState(*result);
                co_return;
            }
        }
        // No read named a session, so the removal is accepted.
        activeSessionId_.reset();
        isRemoteSession_ = false;
        deviceType_.reset();
        deviceId_.reset();
        emit stateChanged();
    } catch (...) {
    }
}

// Puts a verified answer in place much as a user-document update would: id, device and remote flag
// first, then the session listener and, if none runs, the timer.
void ActiveSessionController::applyVerifiedSessionState(const ActiveSessionCheck &result) {
    activeSessionId_ = result.sessionId;
    if (!result.deviceType.isEmpty()) {
        deviceType_ = result.deviceType;
        deviceId_ = result.deviceId;
        const std::optional<QString> own = env_.device ? env_.device->cachedDeviceId() : std::nullopt;
        if (!own) {
            logger().w("Device ID not available — cannot classify session as remote/local");
            isRemoteSession_ = false;
        } else if (result.deviceId) {
            isRemoteSession_ = *own != *result.deviceId;
        }
    }
    emit stateChanged();
    subscribeToActiveSession(result.sessionId);
    if (!heartbeatTimer_) startHeartbeatTimer();
}

void ActiveSessionController::handleMonitoringError(const firebase::FirestoreException &error) {
    // The code is joined to the message so that one search covers both. The first match decides
    // the text. The method only informs the user; state, listeners and timer stay as they are.
    const QString text = QString::fromUtf8(error.what()) + " " + error.code();
    QString description = QStringLiteral("Session monitoring error");
    if (text.contains(QLatin1String("permission-denied")))
        description = QStringLiteral("Permission denied. Please check your account status.");
    else if (text.contains(QLatin1String("unavailable")))
        description = QStringLiteral("Connection lost. Session monitoring paused.");
    else if (text.contains(QLatin1String("not-found")))
        description = QStringLiteral("Session data not found.");
    env_.surroundings->showWarningToast(QStringLiteral("Session Monitoring Issue"), description);
}

// Only asks: the answer goes to the caller and the observed state is not changed. With nobody
// signed in it is nothing, without a read.
QCoro::Task<std::optional<ActiveSessionCheck>> ActiveSessionController::checkForActiveSession() {
    const QString user = uid();
    if (user.isEmpty()) co_return std::nullopt;
    std::shared_ptr<FirestoreActiveSessionRepository> repository = repository_;
    QCoro::Task<std::optional<ActiveSessionCheck>> check = repository->checkForActiveSession(user);
    co_return co_await std::move(check);
}

// Works like checkForActiveSession() but goes by the start lock instead of the active-session
// mark, and a missing session does not clear anything.
QCoro::Task<std::optional<ActiveSessionCheck>> ActiveSessionController::checkForStartLock() {
    const QString user = uid();
    if (user.isEmpty()) co_return std::nullopt;
    std::shared_ptr<FirestoreActiveSessionRepository> repository = repository_;
    QCoro::Task<std::optional<ActiveSessionCheck>> check = repository->checkForStartLock(user);
    co_return co_await std::move(check);
}

QCoro::Task<void> ActiveSessionController::forceClearActiveSession() {
    QPointer<ActiveSessionController> self(this);
    const QString user = uid();
    if (user.isEmpty()) co_return;
    try {
        std::shared_ptr<FirestoreActiveSessionRepository> repository = repository_;
        QCoro::Task<void> clear = repository->clearStaleSession(user);
        co_await std::move(clear);
        // Reached only when the write succeeded; a failure jumps past it, so the session stays
        // visible while its mark is still in the cloud.
        if (self) self->resetObservables();
    } catch (...) {
    }
}

// Has the effect of stopMonitoring(). The watches set by onInit() stay connected, so a later token
// or sync event can start monitoring again. Nothing is awaited, so the work is done when the call
// returns.
QCoro::Task<void> ActiveSessionController::resetUserData() {
    sessionSubscription_.remove();
    userSubscription_.remove();
    stopHeartbeatTimer();
    resetObservables();
    awaitingFirstUpdate_ = true;
    verifyRetryAvailable_ = true;
    co_return;
}
