/*
 * Keeps the account's one binding document in Firestore in step with the session that uses it, and
 * turns the updates of a transcript stream into the session's text and turns. activateOmiBinding()
 * marks the binding as waiting and endOmiBinding() ends it; a binding left open is looked for at
 * launch, or later when the regional database was not ready yet. Transcript updates go to the
 * speech engine, then to the session row, then to the cloud copy, while the turns stay in memory
 * until persistOmiTurnsAtStop() stores them. Work that waits compares its generation counters
 * afterwards and stops when the account or the subscription has changed.
 */
#include "features/live_session/session_controller.h"

#include "core/session/cloud_value_json.h"
#include "features/speech/ports.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/firestore.h>

namespace {

// Holds just the two fields that change, so an update or a merging write leaves the bound session
// id and the creation time in the document. The server fills in the time, whatever this device's
// clock says.
firebase::Map endedBinding() {
    firebase::Map fields;
    fields.set(QStringLiteral("status"), firebase::Value(QStringLiteral("ended")));
    fields.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    return fields;
}

// The last path segment is fixed, so an account has one binding: uid "u1" gives
// users/u1/omi-binding/current. The callers refuse an empty uid first, as it would leave a hole in
// the path.
firebase::DocumentReference bindingOf(firebase::Firestore &database, const QString &uid) {
    return database.doc(QStringLiteral("users/") + uid + QStringLiteral("/omi-binding/current"));
}

}  // namespace

QCoro::Task<void> SessionController::endOmiBindingForLogout() {
    const QString uid = services_.settings->currentUid();
    if (uid.isEmpty()) co_return;
    // update() fails on a document that does not exist, where a merging set() would create it, so
    // signing out makes no binding for an account that had none. The error reaches the caller.
    QCoro::Task<void> writing = bindingOf(accountDatabase(), uid).update(endedBinding());
    co_await std::move(writing);
}

void SessionController::onReady() {
    fireAndForget(endStaleOmiBindingIfNeeded(), QStringLiteral("[OMI] Failed to end stale binding on launch"), FailureLogLevel::Warning);
}

void SessionController::onRegionalServiceReady() {
    // The pending uid is taken out before it is compared, so one deferral leads to one check at
    // most, and a uid left by another account is dropped. If the database is still not ready, the
    // check stores the uid again.
    const std::optional<QString> pending = std::exchange(pendingStaleOmiBindingUid_, std::nullopt);
    if (!pending || *pending != currentUid()) return;
    fireAndForget(endStaleOmiBindingIfNeeded(), QStringLiteral("[OMI] Failed to end stale binding on launch"), FailureLogLevel::Warning);
}

QCoro::Task<void> SessionController::endStaleOmiBindingIfNeeded() {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    if (!services_.settings->cloudSyncEnabled()) co_return;
    // A session that holds the capture engines may be the one the binding serves, so nothing is
    // ended under it. The same test follows each wait below, since a session can start in the
    // meantime.
    if (lifecycle_.ownsCaptureEngines()) co_return;
    if (!regionalDatabaseReadyFor(uid)) {
        pendingStaleOmiBindingUid_ = uid;
        logger().i(QStringLiteral("[OMI] Stale binding check deferred — regional service not ready"));
        co_return;
    }
    // Taken before the first wait. Comparing the uid alone would miss a sign-out followed by a
    // sign-in to the same account.
    const quint64 generation = accountGeneration_;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading = bindingOf(accountDatabase(), uid).get();
        const firebase::DocumentSnapshot binding = co_await std::move(reading);
        // A session that started meanwhile owns the binding now; so does another sign-in.
        if (!self || accountGeneration_ != generation || currentUid() != uid || !binding.exists()) co_return;
        if (lifecycle_.ownsCaptureEngines()) co_return;
        const firebase::Value status = binding.get(QStringLiteral("status"));
        // A status that is missing or not text becomes the empty string, which matches neither
        // open state, so the binding is left as it is. One that already says "ended" is not
        // written again.
        const QString text = status.isString() ? status.toString() : QString();
        if (text != QLatin1String("waiting") && text != QLatin1String("active")) co_return;
        // One binding serves the account: one that routes to a session another device records now
        // is that device's, not a leftover of this one (this device's own marker, fresh after a
        // crash, is a leftover).
        const firebase::Value bound = binding.get(QStringLiteral("roziSessionId"));
        const QString boundSession = bound.isString() ? bound.toString() : QString();
        live_session::ActiveSessionGuard *guard = services_.neighbours->activeSessionGuard();
        // Without a guard or a bound session id there is nothing to compare with another device,
        // and the open binding is ended straight away.
        if (guard && !boundSession.isEmpty()) {
            QCoro::Task<std::optional<QVariantMap>> checking = guard->checkForActiveSession();
            const std::optional<QVariantMap> elsewhere = co_await std::move(checking);
            if (!self || accountGeneration_ != generation || currentUid() != uid) co_return;
            if (lifecycle_.ownsCaptureEngines()) co_return;
            // All three conditions must hold to keep the binding. If it names "s1" and another
            // device records "s1" with a fresh marker, it stays; if that marker is stale, or names
            // "s2", it is ended. An absent flag reads as false.
            if (elsewhere && !elsewhere->value(QStringLiteral("isStale")).toBool() &&
                !elsewhere->value(QStringLiteral("isThisDevice")).toBool() &&
                elsewhere->value(QStringLiteral("sessionId")).toString() == boundSession) {
                logger().i(QStringLiteral("[OMI] Kept the OMI binding of a session recording on another device."));
                co_return;
            }
        }
        QCoro::Task<void> ending = endOmiBinding(uid);
        co_await std::move(ending);
        if (!self) co_return;
        logger().i(QStringLiteral("[OMI] Ended stale OMI binding on launch."));
    } catch (const std::exception &e) {
        // Goes no further than the log: the launch continues, and a binding that is still open is
        // examined again the next time this check runs.
        logger().w(QStringLiteral("[OMI] Failed to end stale binding on launch"), e);
    }
}

QCoro::Task<void> SessionController::activateOmiBinding(QString sessionFirestoreId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) throw std::runtime_error("User must be authenticated to start an OMI session.");
    firebase::Map fields;
    fields.set(QStringLiteral("roziSessionId"), firebase::Value(sessionFirestoreId));
    // "waiting" is one of the two states the launch check treats as open, so a binding whose run
    // dies after this write can still be found and ended.
    fields.set(QStringLiteral("status"), firebase::Value(QStringLiteral("waiting")));
    fields.set(QStringLiteral("createdAt"), firebase::FieldValue::serverTimestamp());
    fields.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    // The merge creates the document when it is missing. Otherwise it replaces these four fields,
    // the creation time included, and keeps the others.
    QCoro::Task<void> writing = bindingOf(accountDatabase(), uid).set(std::move(fields), firebase::SetOptions::mergeAll());
    co_await std::move(writing);
}

// The caller passes the account it worked for. If another one is signed in by now, or none, this
// returns without writing, so the new account's binding is not touched.
QCoro::Task<void> SessionController::endOmiBinding(QString expectedUid) {
    const QString uid = currentUid();
    if (uid.isEmpty() || expectedUid != uid) co_return;
    QCoro::Task<void> writing = bindingOf(accountDatabase(), uid).set(endedBinding(), firebase::SetOptions::mergeAll());
    co_await std::move(writing);
}

QCoro::Task<void> SessionController::setupOmiTranscriptSubscription(QString sessionFirestoreId) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) throw std::runtime_error("User must be authenticated to use OMI.");
    // Raised before the first wait, so an update of the previous subscription that is still
    // writing finds a different number at its next check and stops.
    ++omiTranscriptGeneration_;
    omiTranscriptTurns_.reset();  // the turns of this session only
    QCoro::Task<void> teardown = teardownSequencedTranscriptPersistence();
    co_await std::move(teardown);
    if (!self) co_return;
    if (!services_.omiTranscripts) throw std::runtime_error("OmiTranscripts not found in getter");
    omiStream_ = services_.omiTranscripts->watchSession(sessionFirestoreId, uid);
    connect(omiStream_.get(), &OmiTranscriptStream::updated, this, [this](const OmiTranscriptUpdate &update) {
        // A slot cannot wait, so the update is started as its own task and a failure ends in the
        // log. Updates arriving outside an active session are dropped.
        if (!lifecycle_.isActive()) return;
        fireAndForget(applyOmiTranscriptUpdate(update), QStringLiteral("[OMI] Error applying transcript update"),
                      FailureLogLevel::Warning);
    });
    connect(omiStream_.get(), &OmiTranscriptStream::failed, this,
            [](const QString &error) { logger().e(QStringLiteral("[OMI] Error in transcript subscription: ") + error); });
}

// The update is taken by value because it is used after waits, when the reference the signal
// passed is no longer valid.
QCoro::Task<void> SessionController::applyOmiTranscriptUpdate(OmiTranscriptUpdate update) {
    QPointer self(this);
    const quint64 generation = omiTranscriptGeneration_;
    // An update that outlives its account (a sign-out or a switch while it writes) stops there.
    const quint64 account = accountGeneration_;
    if (SpeechEngine *engine = services_.neighbours->speechEngine()) {
        engine->setPermanentTranscript(update.text);
        engine->setTempTranscript(QString());
        engine->setTranscriptOutput(update.text);
        engine->setTranscriptParts(TranscriptParts{update.text, QString()});
    }
    const bool hasSegments = !update.segments.empty();
    // An update with text alone keeps the earlier turns: after one with three turns, a text-only
    // update still leaves three for the stop to store.
    if (hasSegments) omiTranscriptTurns_ = update.segments;
    if (auto *store = sessionStoreIfAny()) {
        CurrentSessionPatch row;
        // The row gets just the text here; the turns are written once, by persistOmiTurnsAtStop().
        row.transcript = update.text;
        QCoro::Task<void> writing = store->updateCurrentSession(std::move(row));
        co_await std::move(writing);
        if (!self) co_return;
    }
    if (generation != omiTranscriptGeneration_ || account != accountGeneration_) co_return;
    // The cloud copy: only for a synced session of the signed-in user.
    const std::optional<live_session::SessionRow> row = activeSessionMap();
    const SessionRecord record = row ? session_record::recordOf(*row) : SessionRecord{};
    const QString cloudId = record.firestoreIdIsText ? record.firestoreId.value_or(QString()) : QString();
    const bool synced = services_.settings->cloudSyncEnabled();
    if (!currentUid().isEmpty() && !cloudId.isEmpty() && synced) {
        if (auto *tracker = sessionTrackerIfAny()) {
            QCoro::Task<void> copying = tracker->replaceLiveTranscript(cloudId, update.text);
            co_await std::move(copying);
            if (!self) co_return;
        }
    }
    if (generation != omiTranscriptGeneration_ || account != accountGeneration_ || !hasSegments) co_return;
    setSessionStatus(QStringLiteral("Recording"));
    notifyTranscriptActivity();
}

QCoro::Task<void> SessionController::persistOmiTurnsAtStop(QString finalTranscript, QStringList seenTranscripts,
                                                          std::optional<qint64> localId, std::optional<QString> cloudId) {
    QPointer self(this);
    const quint64 account = accountGeneration_;  // a sign-out meanwhile ends the write-back here
    // A copy, so a new subscription that resets the member during the waits below does not change
    // what is stored. With no turns held, an empty array is written.
    const std::vector<firebase::Map> turns = omiTranscriptTurns_.value_or(std::vector<firebase::Map>{});
    try {
        nlohmann::ordered_json segments = nlohmann::ordered_json::array();
        for (const firebase::Map &turn : turns) segments.push_back(session_helpers::cloudValueToJson(firebase::Value(turn)));
        CurrentSessionPatch update;
        update.transcriptSegments = QString::fromStdString(segments.dump());
        SpeechEngine *engine = liveTranscriptEngine();
        const QString engineText = engine ? engine->transcriptOutput() : QString();
        // The final transcript wins, and the engine's output stands in when it is empty. If both
        // are empty, the stored transcript is left alone.
        const QString text = !finalTranscript.isEmpty() ? finalTranscript : engineText;
        // The turns always; the transcript unless the stored one changed meanwhile.
        if (!text.isEmpty() && storedTranscriptUnchanged(seenTranscripts)) update.transcript = text;
        QCoro::Task<void> writing = sessionStore().updateCurrentSession(std::move(update));
        co_await std::move(writing);
        if (!self || account != accountGeneration_) co_return;
        std::optional<nlohmann::ordered_json> speakerMap;
        // Without a local id no speaker map is read, and without a speaker map the turns are not
        // copied to the cloud; they are in the row by then.
        if (localId) {
            QCoro::Task<std::optional<nlohmann::ordered_json>> reading = sessionStore().readPersistedSpeakerMap(cloudId, *localId);
            speakerMap = co_await std::move(reading);
            if (!self || account != accountGeneration_) co_return;
        }
        const bool synced = services_.settings->cloudSyncEnabled();
        if (speakerMap && cloudId && !cloudId->isEmpty() && synced) {
            if (auto *tracker = sessionTrackerIfAny()) {
                // Not awaited, so a slow network does not hold up the stop. The segments can be
                // moved here because the row received its own text form above.
                QCoro::Task<void> syncing = tracker->updateTranscriptSegments(std::move(segments), *cloudId, std::move(*speakerMap));
                fireAndForget(std::move(syncing), QStringLiteral("[SessionStop] Could not sync OMI segments to Firestore: "),
                              FailureLogLevel::Warning);
            }
        }
        logger().i(QStringLiteral("[SessionStop] Persisted OMI transcript + %1 speaker turns at session end").arg(turns.size()));
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[SessionStop] Could not persist OMI segments: ") + QString::fromUtf8(e.what()));
    }
}
