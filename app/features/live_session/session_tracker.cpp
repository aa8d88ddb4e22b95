/*
 * Keeps a live session's cloud document and the user's active-session marks in Firestore in step
 * with the session's local state. A start takes an id, made on the spot or prepared earlier,
 * writes the first document in the background and starts a timer that refreshes end time, duration
 * and pause state until the session ends. Transcript writes and the full upload of a finished
 * session first pass an upload gate and then the circuit object, which can refuse them. Methods
 * that wait copy the user and the session id beforehand, because the account, the current session
 * or the tracker itself may have changed by the time they resume.
 */
#include "features/live_session/session_tracker.h"
#include "features/live_session/session_document_values.h"
#include "core/models/session_speaker_map.h"

#include "firebase/firestore.h"
#include "firebase/rest_codec.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QRegularExpression>

#include <stdexcept>

using firebase::FieldValue::arrayUnion;
using firebase::FieldValue::deleteField;
using firebase::FieldValue::serverTimestamp;
using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using session_document::LocalSessionRow;
using session_document::headerNeeded;
using session_document::readLocalRow;
using session_document::sessionDocumentForSync;
using session_document::toValue;

namespace {

// Prefix for the log line of a failed llm-intent wiring; the other messages here are logged
// without it.
constexpr const char *kTag = "[SessionTracker] ";

// Time is read through the Clock instance, the same source that makes the update timer, so a
// replaced clock would move both together.
QDateTime now() { return Clock::instance().now(); }

QString sessionPath(const QString &uid, const QString &sessionId) { return "users/" + uid + "/sessions/" + sessionId; }

// Active whole seconds divided by 60, rounded up.
qint64 durationMinutes(std::chrono::milliseconds active) {
    // Whole seconds are taken first and negative spans become 0. So 60,900 ms is 60 s and gives
    // (60 + 59) / 60 = 1 minute, 61,000 ms gives 120 / 60 = 2, and 0 stays 0. The clamp matters
    // when the clock was set back during a session.
    const qint64 seconds = std::max<qint64>(0, active.count() / 1000);
    return (seconds + 59) / 60;
}

}  // namespace

SessionTracker::SessionTracker(SessionTrackerEnvironment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // The neighbours are used without a null check throughout, so a tracker without them is
    // refused here. Account, cloud sync, device, topics and kept-back edits may be missing; they
    // are checked where they are used.
    if (!env_.neighbours) throw std::invalid_argument("SessionTracker: no neighbours");
}

SessionTracker::~SessionTracker() = default;

// Empty means nobody is signed in; a missing account service reads the same way, and callers test
// just for emptiness.
QString SessionTracker::uid() const { return env_.account ? env_.account->currentUid() : QString(); }

// May be null, so callers check it before use. Code that waits between two uses asks again or
// keeps its own pointer; see endSessionLeftByGoneRun, which asks again after each wait.
firebase::Firestore *SessionTracker::database() const {
    return env_.account ? env_.account->regionalDatabase() : nullptr;
}

// The setting as it stands now, which can differ from the admission stored for a session when its
// id was prepared. A missing service counts as off.
bool SessionTracker::cloudSyncOn() const { return env_.cloudSync && env_.cloudSync->isEnabled(); }

bool SessionTracker::isUpdateTimerRunning() const { return updateTimer_ && updateTimer_->isActive(); }

// The signal goes out on a real change, after the flag is set, so a slot reading the flag sees the
// new value. Paused time is kept by the callers, not here.
void SessionTracker::setPaused(bool paused) {
    if (isPaused_ == paused) return;
    isPaused_ = paused;
    emit isPausedChanged();
}

// Restarting replaces the old timer, so two never run for one tracker, and the next update comes a
// full interval after this call.
void SessionTracker::startUpdateTimer() {
    stopUpdateTimer();
    updateTimer_ = Clock::instance().createTimer(this);
    // The timer and the connection both belong to this object, so no tick arrives after the
    // tracker is destroyed. The tick does not wait for the write to finish.
    connect(updateTimer_, &ClockTimer::timeout, this, [this] {
        fireAndForget(updateSession(), QStringLiteral("Error updating session"));
    });
    updateTimer_->start(kUpdateInterval);
}

// Can be called with no timer. Deletion is deferred to the event loop, which keeps it valid even
// from within a slot of the timer, and the cleared pointer is what setPausedState reads as "no
// timer to restart".
void SessionTracker::stopUpdateTimer() {
    if (!updateTimer_) return;
    updateTimer_->stop();
    updateTimer_->deleteLater();
    updateTimer_ = nullptr;
}

void SessionTracker::bindPhotos(std::optional<QString> sessionId) {
    env_.neighbours->bindSessionPhotos(std::move(sessionId));
}

// Not a plain getter: with no current id it takes a fresh one from Firestore and keeps it as the
// current one, so later calls return the same id until it is cleared. Picking the id writes no
// document. Throws when nobody is signed in or there is no database.
QString SessionTracker::getSessionId() {
    if (currentSessionId_.isEmpty()) {
        const QString user = uid();
        firebase::Firestore *db = database();
        if (user.isEmpty() || !db) throw std::runtime_error("User not logged in");
        currentSessionId_ = db->collection("users/" + user + "/sessions").doc().id();
        logger().i("Generated new session ID: " + currentSessionId_);
    }
    return currentSessionId_;
}

// Fixes the id and the upload decision before startSession runs. The flag tells startSession that
// the id already present is its own to use and not a session in progress that must be ended. Since
// getSessionId returns an existing id, call this when no session is running.
void SessionTracker::prepareSessionId(bool admission) {
    const QString id = getSessionId();
    sessionIdPrepared_ = true;
    const QString user = uid();
    if (!user.isEmpty()) uploadAdmissions_[{user, id}] = admission;
}

// Three answers: true or false as captured for this user and session, or nullopt when nothing was
// captured in this run or resetUserData has cleared it. Callers treat nullopt differently from
// false.
std::optional<bool> SessionTracker::capturedUploadAdmission(const QString &uid, const QString &sessionId) const {
    auto it = uploadAdmissions_.find({uid, sessionId});
    if (it == uploadAdmissions_.end()) return std::nullopt;
    return it->second;
}

QCoro::Task<void> SessionTracker::startSession(StartInputs inputs) {
    // The tracker may be destroyed during a wait below, so each resume checks this pointer before
    // touching a member.
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    if (user.isEmpty()) {
        logger().w("Attempted to start session without authenticated user");
        co_return;
    }
    QString startId;
    try {
        // An id without the prepared flag belongs to a running session, which is ended first.
        // endSession clears the id, so the next step generates a new one; with a prepared id both
        // steps are skipped.
        if (!currentSessionId_.isEmpty() && !sessionIdPrepared_) {
            logger().w("Attempting to start a new session while one is in progress. Ending the current session first.");
            QCoro::Task<void> end = endSession();
            co_await std::move(end);
            if (!self) co_return;
        }
        if (!sessionIdPrepared_) currentSessionId_ = getSessionId();
        // The copy names this start through all later waits. The catch block compares it with the
        // current id to tell whether the session is still this one.
        startId = currentSessionId_;
        // The local state is set up before the first wait for the device id, so a pause or a
        // transcript chunk arriving meanwhile finds the new session's id, start time and zeroed
        // pause total.
        sessionStartTime_ = now();
        setPaused(false);
        pausedAt_.reset();
        totalPausedTime_ = std::chrono::milliseconds(0);
        // Consumed here: left set, it would make the next start reuse this id instead of ending
        // the session.
        sessionIdPrepared_ = false;
        circuit_.reset(user, startId);
        bindPhotos(startId);

        // A start without a device id fails as a whole, whereas a failed version lookup just
        // leaves "unknown", as the inner try shows.
        if (!env_.device) throw std::runtime_error("Device identity unavailable");
        QCoro::Task<QString> idTask = env_.device->getDeviceId();
        const QString installationId = co_await std::move(idTask);
        if (!self) co_return;
        deviceId_ = installationId;
        QString version = QStringLiteral("unknown");
        try {
            QCoro::Task<QString> versionTask = env_.neighbours->appVersion();
            version = co_await std::move(versionTask);
        } catch (const std::exception &e) {
            logger().w("Could not get package info", e);
        }
        if (!self) co_return;
        appVersion_ = version;
        appPlatform_ = platformName();

        // The stored decision of prepareSessionId wins over the current setting, and content needs
        // both. With admission true and sync switched off since, the document says
        // cloudSyncEnabled true but contentAllowed is false; with admission false, switching sync
        // on does not allow content.
        const std::optional<bool> stored = capturedUploadAdmission(user, startId);
        const bool admission = stored.value_or(cloudSyncOn());
        const bool contentAllowed = admission && cloudSyncOn();

        Map fields{{"userId", Value(user)},
                   {"deviceId", Value(*deviceId_)},
                   {"appVersion", Value(*appVersion_)},
                   {"appPlatform", Value(*appPlatform_)},
                   {"startTime", Value(Timestamp::fromDateTime(*sessionStartTime_))},
                   {"transcript", Value(firebase::Array{})},
                   {"tempTranscript", Value("")},
                   {"cloudSyncEnabled", Value(admission)}};
        if (inputs.plannedTitle) fields.set("title", Value(*inputs.plannedTitle));
        if (inputs.plannedNotes) fields.set("session_notes", Value(*inputs.plannedNotes));
        if (inputs.plannedTitle || inputs.plannedNotes) fields.set("updatedAt", serverTimestamp());
        // An id starting with "local_" names a topic by its local number, which is no cloud
        // document id, so it stays out of the document. touchTopic below can still resolve it.
        if (inputs.topicId && !inputs.topicId->startsWith(QLatin1String("local_"))) fields.set("topicId", Value(*inputs.topicId));
        if (inputs.topicOrgId) fields.set("topicOrgId", Value(*inputs.topicOrgId));
        if (inputs.sessionType && !inputs.sessionType->isEmpty()) fields.set("sessionType", Value(*inputs.sessionType));
        if (inputs.customSessionTypeId && !inputs.customSessionTypeId->isEmpty())
            fields.set("customSessionTypeId", Value(*inputs.customSessionTypeId));
        if (inputs.customSessionTypeSnapshot) fields.set("customSessionTypeSnapshot", Value(*inputs.customSessionTypeSnapshot));
        if (inputs.contextSnapshotFields)
            for (const auto &[key, value] : *inputs.contextSnapshotFields) fields.set(key, value);
        if (inputs.transcriptSource && !inputs.transcriptSource->isEmpty())
            fields.set("transcriptSource", Value(*inputs.transcriptSource));
        // The complete field map goes through this filter with the content decision, so a new
        // field that holds content must be considered there as well.
        const Map document = sessionDocumentForSync(fields, contentAllowed);

        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        const bool hasPlanned = inputs.plannedTitle || inputs.plannedNotes;
        // The planned title and notes are content. When content may not go up, they are recorded
        // as kept-back edits so the difference from the cloud document is known. The regional
        // database is handed over if it is ready for this user, otherwise null.
        if (hasPlanned && !contentAllowed) {
            firebase::Firestore *regional =
                env_.account->regionalDatabaseReadyFor(user) ? env_.account->regionalDatabase() : nullptr;
            recordInitialEdits(user, startId, inputs.plannedTitle, inputs.plannedNotes, regional);
        }
        // The document is written in the background, so a slow or failing network does not hold up
        // or fail the start. The values are captured as copies because startSession may have
        // finished by then.
        fireAndForget(
            [self, db, user, startId, document, hasPlanned, title = inputs.plannedTitle,
             notes = inputs.plannedNotes]() -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> write = db->doc(sessionPath(user, startId)).set(document, firebase::SetOptions::mergeAll());
                    co_await std::move(write);
                } catch (const std::exception &e) {
                    // Without planned values the error goes on to the background runner under its
                    // own message. With them, the lost title and notes are recorded as kept back,
                    // provided the tracker still exists and the same user is signed in.
                    if (!hasPlanned) throw;
                    if (self && self->uid() == user)
                        self->recordInitialEdits(user, startId, title, notes, nullptr);
                    logger().e("Failed to create planned Session in Firestore", e);
                }
            },
            QStringLiteral("Error starting session"));

        if (!startId.isEmpty()) {
            // A failure to record the intent is logged and swallowed, so it cannot fail a start
            // whose document write is already under way.
            try {
                env_.neighbours->recordSessionLlmIntent(startId, user);
            } catch (const std::exception &e) {
                logger().w(QString(kTag) + "llm-intent wiring failed: " + exceptionText(e) + "\n");
            }
        }
        // Topics with an organisation id are not touched here. touchTopic catches its own errors,
        // so the wait can delay the start but not fail it.
        if (inputs.topicId && !inputs.topicOrgId) {
            QCoro::Task<void> touch = touchTopic(*inputs.topicId);
            co_await std::move(touch);
            if (!self) co_return;
        }
        // With sync on the user document gets the active-session marker, with sync off the smaller
        // start lock. Both are written in the background and a failure leaves the session running.
        if (cloudSyncOn()) {
            fireAndForget(updateUserActiveSession(startId), QStringLiteral("Failed to mark the active session"));
        } else {
            fireAndForget(updateSessionStartLock(user, startId), QStringLiteral("Could not update Session start lock"),
                          FailureLogLevel::Warning);
        }
        startUpdateTimer();
        logger().i("Started new session with ID: " + startId);
    } catch (const std::exception &e) {
        logger().e("Error starting session", e);
        // Undoes the id and the photo binding if they still belong to this start; a session begun
        // during a wait keeps its own. The error is then thrown again so the caller learns that
        // the start failed.
        if (self && !startId.isEmpty() && self->currentSessionId_ == startId) {
            self->bindPhotos(std::nullopt);
            self->currentSessionId_.clear();
        }
        throw;
    }
}

// Records which fields were held back, passing an empty string and not the text itself. An empty
// title is skipped, but empty notes are recorded, since being present is enough for them. Does
// nothing without a kept-back store.
void SessionTracker::recordInitialEdits(const QString &uid, const QString &sessionId, const std::optional<QString> &title,
                                        const std::optional<QString> &notes, firebase::Firestore *regional) {
    if (!env_.keptBackEdits) return;
    if (title && !title->isEmpty())
        fireAndForget(env_.keptBackEdits->record(regional, uid, sessionId, SyncOffSessionField::Title, QString()),
                      QStringLiteral("Failed to record kept-back title"));
    if (notes)
        fireAndForget(env_.keptBackEdits->record(regional, uid, sessionId, SyncOffSessionField::Notes, QString()),
                      QStringLiteral("Failed to record kept-back notes"));
}

// Marks the session's topic as just used. An unknown topic or a failed update is logged and goes
// no further, so a start never fails because of it.
QCoro::Task<void> SessionTracker::touchTopic(QString topicId) {
    if (!env_.topics) co_return;
    // The shared pointer is held in the coroutine so the directory stays alive across both waits,
    // even if the tracker is gone.
    std::shared_ptr<SessionTopicDirectory> topics = env_.topics;
    try {
        std::optional<SessionTopicRef> found;
        if (topicId.startsWith(QLatin1String("local_"))) {
            bool ok = false;
            // The six characters of the prefix are cut off: "local_42" gives 42. If the rest is
            // not a number, nothing is searched and the topic counts as not found.
            const qint64 localId = topicId.mid(6).toLongLong(&ok);
            if (ok)
                for (const auto &t : topics->topics())
                    if (t.localId == localId) found = t;
        } else {
            // A cloud id may match either of two ids of a topic. The loop runs to the end, so with
            // several matches the last one is used.
            for (const auto &t : topics->topics())
                if (t.cloudId == topicId || t.syncDocumentId == topicId) found = t;
        }
        if (!found) {
            logger().w("Session started with topicId " + topicId + ", but topic was not found in TopicController.topics");
            co_return;
        }
        logger().i("Updating Topic " + found->cloudId + " updatedAt due to session start");
        QCoro::Task<void> update = topics->updateTopic(*found, now());
        co_await std::move(update);
        if (found->localId) {
            logger().i("SessionTracker: Calling updateTopicStats for local topic ID: " + QString::number(*found->localId));
            QCoro::Task<void> stats = topics->updateTopicStats(*found->localId, true);
            co_await std::move(stats);
        } else {
            logger().w("SessionTracker: topicToUpdate found for " + topicId +
                       " but it has no local id. Stats may not update immediately via this path.");
        }
    } catch (const std::exception &e) {
        logger().e("Error updating topic updatedAt during session start for topicId " + topicId, e);
    }
}

// One timer tick. The pause state, id and start time are handed over as copies, so a pause or an
// end during the write cannot mix into this update. Without a user, an id or a start time it does
// nothing.
QCoro::Task<void> SessionTracker::updateSession() {
    const QString user = uid();
    if (user.isEmpty() || currentSessionId_.isEmpty() || !sessionStartTime_) co_return;
    QCoro::Task<void> update = updateSessionFor(database(), PauseCopy{isPaused_, pausedAt_, totalPausedTime_},
                                                currentSessionId_, *sessionStartTime_, user);
    co_await std::move(update);
}

// Works purely from its arguments, which lets endSession use it after the members have been
// cleared. Errors are logged here and not passed on, so neither a tick nor an end fails because of
// them.
QCoro::Task<void> SessionTracker::updateSessionFor(firebase::Firestore *db, PauseCopy pause, QString sessionId,
                                                   QDateTime startTime, QString uid) {
    try {
        if (!db) throw std::runtime_error("No cloud database");
        const QDateTime at = now();
        // Active time is the span since the start less finished pauses, less the pause still
        // running. Started at 10:00, 2 minutes paused earlier, paused again at 10:09 and now
        // 10:10: 10 - 2 - 1 = 7 minutes.
        auto active = std::chrono::milliseconds(startTime.msecsTo(at)) - pause.pausedTotal;
        if (pause.isPaused && pause.pausedAt) active -= std::chrono::milliseconds(pause.pausedAt->msecsTo(at));
        // The duration goes up in minutes, the paused total in milliseconds. An absent pausedAt is
        // written as null, which overwrites an earlier one.
        Map fields{{"endTime", Value(Timestamp::fromDateTime(at))},
                   {"duration", Value(durationMinutes(active))},
                   {"totalPausedTime", Value(qint64(pause.pausedTotal.count()))},
                   {"isPaused", Value(pause.isPaused)},
                   {"pausedAt", pause.isPaused && pause.pausedAt ? Value(Timestamp::fromDateTime(*pause.pausedAt)) : Value()}};
        QCoro::Task<void> write = db->doc(sessionPath(uid, sessionId)).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Error updating session", e);
    }
}

// Changes local state alone; the next timer update carries the pause to the cloud. The time is set
// before the signal goes out, so a slot can rely on it. The caller supplies the moment, which need
// not be now.
void SessionTracker::markPaused(QDateTime at) {
    pausedAt_ = at;
    setPaused(true);
}

// Leaves the paused state: the flag goes false and the pause that was running is added to the
// total. Paused at 10:05 and called at 10:08, the total grows by 180,000 ms. Without a pausedAt
// nothing is added, so a second call does not count the pause twice.
QCoro::Task<void> SessionTracker::setPausedState() {
    setPaused(false);
    if (pausedAt_) {
        totalPausedTime_ += std::chrono::milliseconds(pausedAt_->msecsTo(now()));
        pausedAt_.reset();
    }
    // Restarts the interval if a timer exists, and does not start one for a session that has none.
    if (updateTimer_) startUpdateTimer();
    const QString user = uid();
    if (user.isEmpty() || currentSessionId_.isEmpty()) co_return;
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        Map fields{{"isPaused", Value(false)}, {"pausedAt", Value()}, {"totalPausedTime", Value(qint64(totalPausedTime_.count()))}};
        // Sent at once and not left to the next tick. It runs in the background, and the local
        // state above has already changed whether or not the write succeeds.
        fireAndForget(db->doc(sessionPath(user, currentSessionId_)).update(fields), QStringLiteral("Error updating pause state"));
    } catch (const std::exception &e) {
        logger().e("Error updating pause state", e);
    }
}

// Ends the session locally first and in the cloud afterwards. Errors of the cloud part are logged
// and not thrown, so a caller such as startSession can go on.
QCoro::Task<void> SessionTracker::endSession() {
    QPointer<SessionTracker> self(this);
    bindPhotos(std::nullopt);
    stopUpdateTimer();
    const QString user = uid();
    if (user.isEmpty()) {
        if (!currentSessionId_.isEmpty())
            logger().w("Attempted to end session without authenticated user");
        else
            logger().w("Attempted to end session, but no session was in progress");
        co_return;
    }
    if (currentSessionId_.isEmpty()) {
        logger().w("Attempted to end session, but no session was in progress");
        co_return;
    }
    // Everything the final write needs is copied and the members are cleared before the first
    // wait. A new session may then start while this one is still being written, without its id,
    // start time or pause total being overwritten.
    const QString id = currentSessionId_;
    const std::optional<QDateTime> startCopy = sessionStartTime_;
    const PauseCopy pause{isPaused_, pausedAt_, totalPausedTime_};
    setPaused(false);
    pausedAt_.reset();
    totalPausedTime_ = std::chrono::milliseconds(0);
    const bool syncOn = cloudSyncOn();
    currentSessionId_.clear();
    sessionStartTime_.reset();
    if (syncOn) fireAndForget(updateUserActiveSession(std::nullopt), QStringLiteral("Failed to clear active session id"), FailureLogLevel::Warning);
    // Released by whether this run set the lock, not by the current sync setting, so a lock taken
    // with sync off also goes when sync was switched on during the session.
    if (startLockHeld_) {
        startLockHeld_ = false;
        fireAndForget(updateSessionStartLock(user, std::nullopt), QStringLiteral("Could not update Session start lock"),
                      FailureLogLevel::Warning);
    }
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        QCoro::Task<firebase::DocumentSnapshot> read = db->doc(sessionPath(user, id)).get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        // The document may have been deleted while the session ran. A Firestore update needs an
        // existing document, so the final write is skipped.
        if (!snapshot.exists()) {
            logger().w("Session with ID: " + id + " no longer exists, skipping update");
            co_return;
        }
        // The end time is taken when this runs, after the read above, while the pause values are
        // those from before the reset.
        if (startCopy) {
            QCoro::Task<void> update = updateSessionFor(db, pause, id, *startCopy, user);
            co_await std::move(update);
        }
        logger().i("Ended session with ID: " + id);
    } catch (const std::exception &e) {
        logger().e("Error ending session", e);
    }
}

namespace {

// Clears the user's active-session marker and start lock where they still name `sessionId`; a
// marker another session set meanwhile stays.
QCoro::Task<void> clearMarksNaming(firebase::Transaction &transaction, firebase::DocumentReference user, QString sessionId,
                                   std::function<bool()> stillCurrent) {
    // Reading within the transaction ties the comparison to the clearing: if another device
    // changes the user document in between, Firestore runs the function again on the new values.
    // The account check is repeated with each run too.
    const firebase::DocumentSnapshot snapshot = co_await transaction.get(user);
    if (!stillCurrent() || !snapshot.exists()) co_return;
    Map fields;
    if (snapshot.get(QStringLiteral("activeSessionId")).toString() == sessionId) {
        fields.set("activeSessionId", Value());
        fields.set("activeSessionDevice", deleteField());
        fields.set("activeSessionSetTime", deleteField());
    }
    if (snapshot.get(QStringLiteral("sessionLock.sessionId")).toString() == sessionId) fields.set("sessionLock", deleteField());
    // When neither mark names this session there is nothing to write, and the transaction ends
    // without an update.
    if (fields.size() > 0) transaction.update(user, fields);
}

}  // namespace

// Finishes a session whose run is gone: closes its document, then clears the user's marks that
// still name it. The caller supplies the recorded time, because this run has no start time or
// pauses for it. An empty, malformed or current id ends it without a write.
QCoro::Task<void> SessionTracker::endSessionLeftByGoneRun(QString sessionId, std::chrono::seconds recorded) {
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    // The id comes from this run's stored mark: it must name one document of the user's sessions.
    static const QRegularExpression reserved(QStringLiteral("^(\\.|\\.\\.|__.*__)\\z"));
    // A slash would make the path point to another level, and ".", ".." and ids like "__x__" are
    // reserved in Firestore. The \z matches at the very end, where $ would also accept a trailing
    // newline.
    if (user.isEmpty() || sessionId.trimmed().isEmpty() || sessionId.contains(QLatin1Char('/')) || reserved.match(sessionId).hasMatch())
        co_return;
    if (sessionId == currentSessionId_) co_return;  // this run's own session
    // Checked after each wait: true while the tracker exists and the same user is signed in. The
    // pointer is tested first, since uid() is a member call.
    auto stillCurrent = [self, user] { return self && self->uid() == user; };
    try {
        // As a stop would, whatever the sync setting: a session started with sync off has its
        // metadata document and the start lock in the cloud too.
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        QCoro::Task<firebase::DocumentSnapshot> read = db->doc(sessionPath(user, sessionId)).get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        if (!stillCurrent()) co_return;
        // A missing document is not the end of it: the marks on the user document can still name
        // the session, so the clearing below runs in both cases.
        if (!snapshot.exists()) {
            logger().w("Session with ID: " + sessionId + " no longer exists, skipping update");
        } else {
            db = database();
            if (!db) throw std::runtime_error("No cloud database");
            // The end time is the moment of this clean-up, but the duration comes from what was
            // recorded, so the two need not agree. A recording of 90 s gives 2 minutes. The pause
            // is cleared so the document does not stay paused.
            Map fields{{"endTime", Value(Timestamp::fromDateTime(now()))},
                       {"duration", Value(durationMinutes(std::chrono::duration_cast<std::chrono::milliseconds>(recorded)))},
                       {"isPaused", Value(false)},
                       {"pausedAt", Value()}};
            QCoro::Task<void> write = db->doc(sessionPath(user, sessionId)).update(fields);
            co_await std::move(write);
            if (!stillCurrent()) co_return;
        }
        db = database();
        if (!db) throw std::runtime_error("No cloud database");
        const firebase::DocumentReference userDocument = db->doc("users/" + user);
        QCoro::Task<void> clearing = db->runTransaction([userDocument, sessionId, stillCurrent](firebase::Transaction &transaction) {
            return clearMarksNaming(transaction, userDocument, sessionId, stillCurrent);
        });
        co_await std::move(clearing);
        if (!stillCurrent()) co_return;
        logger().i("Ended session left by an earlier run with ID: " + sessionId);
    } catch (const std::exception &e) {
        if (self) logger().e("Error ending session left by an earlier run", e);
    }
}

// Sets the user's active-session marker, or clears it with nullopt: the id becomes null and its
// device and time fields are deleted. Unlike the start lock update it throws its errors on after
// logging, leaving the background caller to handle them.
QCoro::Task<void> SessionTracker::updateUserActiveSession(std::optional<QString> sessionId) {
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    if (user.isEmpty()) throw std::runtime_error("User not logged in");
    try {
        Map fields{{"activeSessionId", sessionId ? Value(*sessionId) : Value()}};
        if (!sessionId) {
            fields.set("activeSessionDevice", deleteField());
            fields.set("activeSessionSetTime", deleteField());
        } else {
            fields.set("activeSessionSetTime", serverTimestamp());
            // A local shared pointer keeps the device service alive through the two waits, during
            // which the tracker may go away. The members are not touched again until the check of
            // self below.
            std::shared_ptr<SessionDeviceIdentity> device = env_.device;
            if (!device) throw std::runtime_error("Device identity unavailable");
            QCoro::Task<QString> idTask = device->getDeviceId();
            QString installationId = co_await std::move(idTask);
            QCoro::Task<QString> labelTask = device->getDeviceType();
            QString label = co_await std::move(labelTask);
            Map marker;
            marker.set(QStringLiteral("deviceId"), Value(installationId));
            marker.set(QStringLiteral("deviceType"), Value(label));
            marker.set(QStringLiteral("platform"), Value(platformName()));
            fields.set("activeSessionDevice", marker);
        }
        if (!self) co_return;
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        QCoro::Task<void> write = db->doc("users/" + user).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Failed to update user active session state for session " + sessionId.value_or(QStringLiteral("null")), e);
        throw;
    }
}

// Setting requires that the session is still the current one and the user unchanged; otherwise a
// late call would lock a session that has ended. Clearing has no such test, because endSession has
// already cleared the id when it asks for it.
QCoro::Task<void> SessionTracker::updateSessionStartLock(QString lockUid, std::optional<QString> sessionId) {
    try {
        Map fields;
        if (sessionId) {
            if (currentSessionId_ != *sessionId || uid() != lockUid) co_return;
            // Set before the write is sent, so an end that comes while the write is under way
            // still releases the lock. It stays set if the write fails; the later release then
            // deletes a field that may not be there.
            startLockHeld_ = true;
            fields.set("sessionLock", Map{{"sessionId", Value(*sessionId)},
                                          {"deviceType", Value(platformName())},
                                          {"setAt", serverTimestamp()}});
        } else {
            fields.set("sessionLock", deleteField());
        }
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        QCoro::Task<void> write = db->doc("users/" + lockUid).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().w("Could not update Session start lock", e);
    }
}

// Forgets all state of the signed-in user, including the stored admissions and the circuit's
// records, so nothing carries over to the next account. It writes nothing to the cloud and does
// not end the session's document. Everything happens before the coroutine could wait.
QCoro::Task<void> SessionTracker::resetUserData() {
    bindPhotos(std::nullopt);
    stopUpdateTimer();
    currentSessionId_.clear();
    sessionStartTime_.reset();
    deviceId_.reset();
    appVersion_.reset();
    appPlatform_.reset();
    setPaused(false);
    pausedAt_.reset();
    totalPausedTime_ = std::chrono::milliseconds(0);
    sessionIdPrepared_ = false;
    startLockHeld_ = false;
    uploadAdmissions_.clear();
    circuit_.clear();
    co_return;
}

// ---- transcript writes

QCoro::Task<bool> SessionTracker::mayUploadSessionContent(QString user, QString sessionId) {
    const std::optional<bool> stored = capturedUploadAdmission(user, sessionId);
    if (!stored || (!*stored && sessionId != currentSessionId_)) {
        QCoro::Task<bool> ask = env_.neighbours->mayUpload(user, sessionId);
        co_return co_await std::move(ask);
    }
    co_return *stored && cloudSyncOn();
}

QCoro::Task<void> SessionTracker::updateTranscript(QString text, bool notFinal) {
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    // Interim text is not sent; just final chunks are appended to the array.
    if (user.isEmpty() || currentSessionId_.isEmpty() || notFinal) co_return;
    const QString sessionId = currentSessionId_;
    QCoro::Task<bool> gate = mayUploadSessionContent(user, sessionId);
    const bool allowed = co_await std::move(gate);
    // The gate may have waited, so the tracker and the user are checked again. The session id was
    // copied before the wait, so the chunk goes to the session it was spoken in even if another
    // has begun.
    if (!self || !allowed || uid() != user) co_return;
    // An equal element is already in the array: a union would drop it, so the chunk goes out with
    // the fewest trailing spaces that make it new (readers trim every chunk).
    QString element = text;
    while (circuit_.writtenElements(user, sessionId).count(element)) element += QLatin1Char(' ');
    // The guard sees the padded element, the one that would be stored. It comes before the
    // insertion so a refused chunk is not remembered as written. If "Yes." was sent before, the
    // next "Yes." goes out as "Yes. ".
    if (!circuit_.guardAppend(user, sessionId, element)) co_return;
    circuit_.writtenElements(user, sessionId).insert(element);
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        Map fields{{"transcript", arrayUnion({Value(element)})}, {"tempTranscript", deleteField()}};
        QCoro::Task<void> write = db->doc(sessionPath(user, sessionId)).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Error updating transcript", e);
    }
}

// Overwrites the whole transcript array with one element, where updateTranscript appends. The
// session id is passed in, so it need not be the current session. Blank text is refused up front,
// so it cannot wipe the transcript.
QCoro::Task<void> SessionTracker::replaceLiveTranscript(QString sessionId, QString text) {
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    if (text.trimmed().isEmpty() || sessionId.isEmpty() || user.isEmpty()) co_return;
    QCoro::Task<bool> gate = mayUploadSessionContent(user, sessionId);
    const bool allowed = co_await std::move(gate);
    if (!self || !allowed || uid() != user) co_return;
    if (!circuit_.guardReplacement(user, sessionId, text)) co_return;
    // The array now holds exactly this text, so the record of written elements is replaced as
    // well. Otherwise later chunks would be padded against elements that are no longer there.
    circuit_.writtenElements(user, sessionId) = {text};
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        Map fields{{"transcript", Value(firebase::Array{Value(text)})}, {"tempTranscript", deleteField()}};
        QCoro::Task<void> write = db->doc(sessionPath(user, sessionId)).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Error replacing live Parakeet transcript", e);
    }
}

QCoro::Task<void> SessionTracker::updateTranscriptSegments(Json segments, QString sessionId, Map speakerMap) {
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    if (user.isEmpty() || sessionId.isEmpty()) co_return;
    QCoro::Task<bool> gate = mayUploadSessionContent(user, sessionId);
    const bool allowed = co_await std::move(gate);
    if (!self || !allowed || uid() != user) co_return;
    if (!circuit_.guardSegments(user, sessionId, segments)) co_return;
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        // Segments and speaker map go out in one update, so a reader does not see new segments
        // with an old map. Anything but a JSON array is written as an empty array.
        Map fields{{"transcriptSegments", toValue(segments.is_array() ? segments : Json::array())},
                   {"speakerMap", Value(speakerMap)}};
        QCoro::Task<void> write = db->doc(sessionPath(user, sessionId)).update(fields);
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().e("Error updating transcript segments", e);
    }
}

// Asks the circuit about a transcript and segments before a caller builds its own write; true
// means leave the write out. The answer is the guard's, turned round.
bool SessionTracker::shouldSkipCloudTranscriptWrite(const QString &sessionId, const std::optional<QString> &transcript,
                                                    const std::optional<Json> &segments, const QString &uid) {
    return !circuit_.guardFinalFields(sessionId, QStringLiteral("preflight"), transcript, segments, uid);
}
bool SessionTracker::hasTranscriptSyncError(const QString &sessionId, const QString &uid) const {
    return circuit_.isTripped(sessionId, uid);
}

// Applies to the current session, so call it once the id exists; before that, or signed out, it
// has no effect.
void SessionTracker::setTranscriptCircuitEngineId(const QString &engineKind) {
    const QString user = uid();
    if (user.isEmpty() || currentSessionId_.isEmpty()) return;
    circuit_.setEngineId(user, currentSessionId_, engineKind);
}

// ---- full upload of a finished session

firebase::Map SessionTracker::documentMap(const Json &object) { return session_document::documentMap(object); }

// Writes a finished session in one merge: checks the upload gate, finds out whether the document
// exists, gathers the fields, lets the stored local row override the transcript, and writes.
// Refusals and errors are logged or end it quietly, so the caller gets no result to tell success
// from failure.
QCoro::Task<void> SessionTracker::syncSpecificSessionToFirestore(FullSessionUpload upload) {
    QPointer<SessionTracker> self(this);
    const QString user = uid();
    const QString id = upload.firestoreId;
    if (user.isEmpty()) {
        logger().w("Attempted to sync specific session data without authenticated user");
        co_return;
    }
    if (id.isEmpty()) {
        logger().w("Attempted to sync specific session data with empty firestoreId");
        co_return;
    }
    QCoro::Task<bool> gate = mayUploadSessionContent(user, id);
    const bool allowed = co_await std::move(gate);
    if (!self) co_return;
    if (!allowed || uid() != user) {
        logger().i("Skipping specific Session content sync user_id=" + user + " firestore_id=" + id);
        co_return;
    }
    std::optional<Json> segments = upload.transcriptSegments;
    // Non-empty segments without a speaker map are dropped and the other fields still go up.
    // Clearing the value also affects later steps: the segments of an existing document are then
    // left as they are.
    if (segments && segments->is_array() && !segments->empty() && !upload.speakerMap) {
        logger().w("Skipping unpaired transcript segments in specific Session sync; continuing other fields");
        segments.reset();
    }
    if (!circuit_.guardFinalFields(id, QStringLiteral("specificFullSync"), upload.transcript, segments, user)) co_return;
    logger().i("Syncing specific session data to Firestore: " + id);
    try {
        firebase::Firestore *db = database();
        if (!db) throw std::runtime_error("No cloud database");
        const firebase::DocumentReference ref = db->doc(sessionPath(user, id));
        // The defaults are for a document nobody could confirm: treated as missing and in need of
        // a header. If both reads fail, the upload goes on that way, and the merge at the end
        // works whether or not the document is there.
        bool exists = false;
        bool needHeader = true;
        try {
            QCoro::Task<firebase::DocumentSnapshot> cached = ref.get(firebase::Source::Cache);
            const firebase::DocumentSnapshot snapshot = co_await std::move(cached);
            exists = snapshot.exists();
            needHeader = headerNeeded(snapshot);
        } catch (const std::exception &e) {
            logger().w("Cache miss verifying parent for session " + id, e);
        }
        if (!self) co_return;
        // The server is asked when the cache did not confirm the document, for at most 3 seconds.
        // A timeout or an offline error keeps the defaults, so an unreachable server delays the
        // upload but does not stop it.
        if (!exists) {
            try {
                QCoro::Task<firebase::DocumentSnapshot> server = ref.get(firebase::Source::Server);
                QCoro::Task<firebase::DocumentSnapshot> limited = withTimeout(std::move(server), std::chrono::seconds(3));
                const firebase::DocumentSnapshot snapshot = co_await std::move(limited);
                exists = snapshot.exists();
                needHeader = headerNeeded(snapshot);
            } catch (const std::exception &e) {
                logger().w("Server verification unavailable for " + id + "; queueing persisted tuple", e);
            }
            if (!self) co_return;
        }

        Map fields;
        if (upload.title) fields.set("title", Value(*upload.title));
        if (upload.recap) fields.set("recap", Value(*upload.recap));
        fields.set("transcript", Value(upload.transcript.value_or(QString())));
        if (upload.conversations) fields.set("conversations", Value(*upload.conversations));
        fields.set("duration", Value(upload.duration));
        // Getting here means the gate allowed the content, so the document is marked as synced,
        // also when it was created with sync off.
        fields.set("cloudSyncEnabled", Value(true));
        if (upload.meetingMinutes) fields.set("meeting_minutes", Value(*upload.meetingMinutes));
        if (upload.userTodos) fields.set("user_todos", Value(*upload.userTodos));
        if (upload.sessionType) fields.set("sessionType", Value(*upload.sessionType));
        if (upload.customSessionTypeId) fields.set("customSessionTypeId", Value(*upload.customSessionTypeId));
        if (upload.customSessionTypeSnapshot) fields.set("customSessionTypeSnapshot", Value(*upload.customSessionTypeSnapshot));
        if (upload.sessionContextSnapshot)
            for (const auto &[key, value] : *upload.sessionContextSnapshot) fields.set(key, value);
        if (segments && upload.speakerMap) {
            fields.set("transcriptSegments", toValue(segments->is_array() ? *segments : Json::array()));
            fields.set("speakerMap", Value(*upload.speakerMap));
        }
        if (needHeader) {
            fields.set("endTime", serverTimestamp());
            QString installationId;
            // The id stored at the last start is used if present, else the device service is
            // asked. With neither, an empty string is written.
            if (deviceId_) {
                installationId = *deviceId_;
            } else if (env_.device) {
                QCoro::Task<QString> idTask = env_.device->getDeviceId();
                installationId = co_await std::move(idTask);
                if (!self) co_return;
            }
            fields.set("deviceId", Value(installationId));
            if (appVersion_) fields.set("appVersion", Value(*appVersion_));
            if (appPlatform_) fields.set("appPlatform", Value(*appPlatform_));
            fields.set("isPaused", Value(isPaused_));
        }

        const std::optional<LocalSessionRow> row = readLocalRow(env_.neighbours->localDatabase(), user, id);
        if (needHeader) {
            // The local row's date comes first. A missing or unparsable date leaves the value
            // invalid, and then the tracker's start time is tried and last the present moment.
            QDateTime start;
            if (row && row->date) start = QDateTime::fromString(*row->date, Qt::ISODateWithMs);
            if (!start.isValid() && sessionStartTime_) start = *sessionStartTime_;
            if (!start.isValid()) start = now();
            fields.set("startTime", Value(Timestamp::fromDateTime(start)));
        }
        // A document that may be new must carry its owner and topic from the local row, so without
        // a row the upload stops here. For a document known to exist, the topic fields are left
        // untouched.
        if (!exists) {
            if (!row) throw std::runtime_error("Cannot create a Session without its persisted assignment");
            const std::optional<QString> topic = row->topicFirestoreId;
            const std::optional<QString> org = row->topicOrgId;
            // Valid are no topic at all, a topic alone, or a topic with an organisation. A blank
            // id is refused, and so is an organisation without a topic. A topic alone has any
            // topicOrgId deleted, so the pair always matches the row.
            const bool invalid = (topic && topic->trimmed().isEmpty()) || (org && (org->trimmed().isEmpty() || !topic));
            if (invalid) throw std::runtime_error("Cannot create a Session with an invalid Topic tuple");
            fields.set("userId", Value(user));
            if (topic) {
                fields.set("topicId", Value(*topic));
                fields.set("topicOrgId", org ? Value(*org) : deleteField());
            }
        }
        if (row) {
            Json rowSegments = Json::array();
            if (row->transcriptSegments && !row->transcriptSegments->trimmed().isEmpty()) {
                // Text that does not parse becomes the discarded value, which is not an array, and
                // so ends as an empty array like any other non-array JSON.
                rowSegments = JsonVariant::parseText(row->transcriptSegments->toStdString()).value_or(Json(Json::value_t::discarded));
                if (!rowSegments.is_array()) rowSegments = Json::array();
            }
            // The row's segments are used when the upload brought segments or the document is not
            // known to exist. For an existing document without them, neither segments nor speaker
            // map are replaced from the row.
            const bool useRowSegments = segments.has_value() || !exists;
            const std::optional<Json> guarded = useRowSegments ? std::optional<Json>(rowSegments) : std::nullopt;
            // The earlier guard call judged the upload's values; the row's values replace them, so
            // they have to pass as well. A refusal here drops the whole upload, not just the
            // transcript.
            if (!circuit_.guardFinalFields(id, QStringLiteral("specificFullSync"), row->transcript.value_or(QString()),
                                            guarded, user))
                co_return;
            fields.set("transcript", Value(row->transcript.value_or(QString())));
            if (useRowSegments) {
                fields.set("transcriptSegments", toValue(rowSegments));
                // The row's speaker map in its cloud form (its stored map as document values); one
                // that does not decode goes up empty.
                const SessionSpeakerMap speakers =
                    SessionSpeakerMap::tryDecode(row->speakerMap ? Json(row->speakerMap->toStdString()) : Json()).value_or(SessionSpeakerMap::empty());
                fields.set("speakerMap", firebase::rest::decodePlain(speakers.toFirestoreMap()));
            }
        }
        // Last check before the write: the waits above may have seen a change of account, and
        // these fields belong to the earlier user.
        if (uid() != user) co_return;
        QCoro::Task<void> write = ref.set(fields, firebase::SetOptions::mergeAll());
        co_await std::move(write);
        if (!self) co_return;
        // Reached after a completed write alone, so a failed or refused upload leaves the
        // circuit's state for this session as it was.
        circuit_.clearSuccessful(user, id);
        logger().i("Successfully synced specific session data to Firestore: " + id);
    } catch (const std::exception &e) {
        logger().e("Error syncing specific session data to Firestore (" + id + ")", e);
    }
}
