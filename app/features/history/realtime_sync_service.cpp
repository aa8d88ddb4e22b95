/*
 * Follows one cloud session at a time and keeps a merged JSON copy of it for display. startSync
 * first asks the neighbours for a hydrated copy, then opens one listener on the session document
 * and one on its highlights. Session snapshots are checked, mapped and merged into that copy
 * before being handed to the neighbours, while highlight snapshots are parsed and passed on as a
 * list. A generation counter ties every callback and resumed coroutine to the follow that began
 * it; stopSync advances the counter, so late results of an earlier follow are dropped.
 */
#include "features/history/realtime_sync_service.h"
#include "features/history/session_speaker_map_store.h"

#include "features/history/session_history_controller.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"
#include "features/history/session_list_projection_mapper.h"
#include "runtime/logger.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/history/session_record_mapping.h"
#include "core/session/todo_state.h"
#include "core/transcript/transcript_normalizer.h"

#include <stdexcept>
#include <firebase/firebase_app.h>
#include <firebase/auth.h>

#include <QPointer>

using Json = nlohmann::ordered_json;
using session_helpers::field;

namespace {

// A key held with a null value counts as present; a document that is not an object has no keys at
// all.
bool has(const Json &document, const char *key) { return document.is_object() && document.contains(key); }

QDateTime localTimeOf(const firebase::Timestamp &ts) { return ts.toDateTime().toLocalTime(); }

}  // namespace

QString followedSessionUpdateSourceText(FollowedSessionUpdateSource source) {
    switch (source) {
    case FollowedSessionUpdateSource::Hydration: return QStringLiteral("FollowedSessionUpdateSource.hydration");
    case FollowedSessionUpdateSource::CloudTick: return QStringLiteral("FollowedSessionUpdateSource.cloudTick");
    case FollowedSessionUpdateSource::ExplicitUserAction: return QStringLiteral("FollowedSessionUpdateSource.explicitUserAction");
    }
    // Reached only for a value outside the named cases, which gives an empty text.
    return {};
}

// ---------------------------------------------------------------- mapping

bool RealtimeSyncService::isMeaningfulCloudValue(const Json &value) { return session_record::isMeaningfulCloudValue(value); }

// Converts each field to JSON and hands the result to the JSON overload, so typed documents and
// hydrated JSON go through one and the same mapping.
Json RealtimeSyncService::mapRealtimeCloudSession(const QString &firestoreId, const firebase::Map &document, bool isFullDocument) {
    Json json = Json::object();
    for (const auto &[key, value] : document) json[key.toStdString()] = session_list_projection::cloudValueToJson(value);
    return mapRealtimeCloudSession(firestoreId, json, isFullDocument);
}

Json RealtimeSyncService::mapRealtimeCloudSession(const QString &firestoreId, const Json &document, bool isFullDocument) {
    return session_record::sessionOfCloudDocument(firestoreId, document, isFullDocument);
}

// ---------------------------------------------------------------- cloud reads

firebase::ListenerRegistration FirestoreSyncRepository::watchSession(const QString &uid, const QString &sessionId,
                                                                     DocumentListener onSnapshot, ErrorListener onError) {
    // The database is asked for on each call and not kept. Without an account or a database this
    // throws, and listen() turns the exception into a sync error.
    firebase::Firestore *db = account_ ? account_->regionalDatabase() : nullptr;
    if (!db) throw firebase::FirestoreException(QStringLiteral("unavailable"), QStringLiteral("No cloud database"));
    return db->doc("users/" + uid + "/sessions/" + sessionId).addSnapshotListener(std::move(onSnapshot), std::move(onError));
}

firebase::ListenerRegistration FirestoreSyncRepository::watchHighlights(const QString &uid, const QString &sessionId,
                                                                        QueryListener onSnapshot, ErrorListener onError) {
    firebase::Firestore *db = account_ ? account_->regionalDatabase() : nullptr;
    if (!db) throw firebase::FirestoreException(QStringLiteral("unavailable"), QStringLiteral("No cloud database"));
    // Ordering by timestamp also filters: Firestore leaves documents without that field out of the
    // result, so they never reach the parser.
    return db->collection("users/" + uid + "/sessions/" + sessionId + "/highlights")
        .orderBy(QStringLiteral("timestamp"))
        .addSnapshotListener(std::move(onSnapshot), std::move(onError));
}

namespace {

// Looks a field up under two spellings. The first wins unless it is missing or null: with
// timeIndex null and time_index 4 the result is the 4. The result may still be a null pointer or a
// null value, so callers check both.
const firebase::Value *eitherValue(const firebase::Map &data, const char16_t *first, const char16_t *second) {
    const firebase::Value *a = data.find(QStringView(first));
    return (a && !a->isNull()) ? a : data.find(QStringView(second));
}

// A null `second` means the field has one spelling only. Missing and null give the fallback, but a
// value of another type throws, even if the second spelling holds valid text, because eitherValue
// already settled on the first non-null one.
QString textField(const firebase::Map &data, const char16_t *first, const char16_t *second, const char *name, const QString &fallback) {
    const firebase::Value *v = second ? eitherValue(data, first, second) : data.find(QStringView(first));
    if (!v || v->isNull()) return fallback;
    if (!v->isString()) throw std::invalid_argument(std::string(name) + " is not text");
    return v->toString();
}

}  // namespace

// Throws std::invalid_argument on the first field that does not decode; parseHighlights catches it
// per document, so one bad highlight costs only itself.
Highlight FirestoreSyncRepository::parseHighlight(const QString &documentId, const firebase::Map &data, const QString &sessionFirestoreId) {
    Highlight h;
    h.firestoreId = documentId;
    h.sessionFirestoreId = sessionFirestoreId;
    const firebase::Value *timestamp = data.find(u"timestamp");
    const auto ts = timestamp ? timestamp->toTimestamp() : std::nullopt;
    // The timestamp has no fallback, unlike createdAt below: missing, null and wrongly typed
    // values all reject the highlight.
    if (!ts) throw std::invalid_argument("timestamp is missing or not a timestamp");
    h.timestamp = localTimeOf(*ts);
    if (const firebase::Value *index = eitherValue(data, u"timeIndex", u"time_index"); index && !index->isNull()) {
        // Only a value that is present and not null is checked; without one, timeIndex keeps the
        // default that Highlight gives it.
        if (!index->isInteger()) throw std::invalid_argument("timeIndex is not an integer");
        h.timeIndex = index->toInteger();
    }
    h.rawQuote = textField(data, u"rawQuote", u"raw_quote", "rawQuote", QString());
    h.cleanedQuote = textField(data, u"cleanedQuote", u"cleaned_quote", "cleanedQuote", QString());
    h.title = textField(data, u"title", nullptr, "title", QStringLiteral("Untitled Highlight"));
    h.mainIdea = textField(data, u"mainIdea", u"main_idea", "mainIdea", QString());
    h.aiInsight = textField(data, u"aiInsight", u"ai_insight", "aiInsight", QString());
    const firebase::Value *created = data.find(u"createdAt");
    if (!created || created->isNull()) {
        // Missing and null both take the current time from Clock; only a value of another type is
        // an error.
        h.createdAt = Clock::instance().now().toLocalTime();
    } else if (const auto c = created->toTimestamp()) {
        h.createdAt = localTimeOf(*c);
    } else {
        throw std::invalid_argument("createdAt is not a timestamp");
    }
    return h;
}

// Separates "nothing there" from "nothing readable". No documents give an empty list, three
// documents with one bad give a list of two, and three bad ones give nullopt, which the caller
// must not treat as an empty set of highlights.
std::optional<std::vector<Highlight>> FirestoreSyncRepository::parseHighlights(const std::vector<firebase::DocumentSnapshot> &documents,
                                                                               const QString &sessionFirestoreId) {
    std::vector<Highlight> list;
    for (const firebase::DocumentSnapshot &doc : documents) {
        try {
            list.push_back(parseHighlight(doc.id(), doc.data(), sessionFirestoreId));
        } catch (const std::exception &e) {
            logger().w("Error parsing highlights: skipping highlight " + doc.id(), e);
        }
    }
    if (list.empty() && !documents.empty()) return std::nullopt;
    return list;
}

// ---------------------------------------------------------------- the service

RealtimeSyncService::RealtimeSyncService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), repository_(env_.account) {
    // The later methods use both pointers without checking them, so a service lacking either must
    // not come into being.
    if (!env_.account || !env_.neighbours) throw std::invalid_argument("The session follow needs its account and its neighbours");
}

RealtimeSyncService::~RealtimeSyncService() {
    QObject::disconnect(activeSessionWorker_);
}

void RealtimeSyncService::onInit() {
    // The store's updates from the user's own edits reach this service while it exists.
    class Follower final : public session_history::ExplicitSessionUpdates {
    public:
        // The neighbours share ownership of this object and may hold it longer than the service
        // lives. The QPointer then reads null and the update is ignored.
        explicit Follower(RealtimeSyncService *service) : self_(service) {}
        void explicitSessionUpdate(const QString &cloudId, const Json &update) override {
            if (self_) self_->applyExplicitSessionUpdate(cloudId, update);
        }

    private:
        QPointer<RealtimeSyncService> self_;
    };
    env_.neighbours->followExplicitUpdates(std::make_shared<Follower>(this));
    // The starting values are taken before the watcher is connected, so the first notification is
    // compared with the state at this moment. Nothing is started here, even when the session is
    // already remote.
    lastActiveSessionId_ = env_.neighbours->activeSessionId();
    lastIsRemote_ = env_.neighbours->isRemoteSession();
    activeSessionWorker_ = env_.neighbours->watchActiveSession(this, [this] { onActiveSessionChanged(); });
}

void RealtimeSyncService::onClose() {
    // The watcher goes first, so that no change of the active session can start a new follow while
    // this one is being shut down.
    QObject::disconnect(activeSessionWorker_);
    env_.neighbours->followExplicitUpdates(nullptr);
    stopSync();
}

QCoro::Task<void> RealtimeSyncService::resetUserData() {
    // Ends the current follow only. The watcher and the explicit updates stay connected, so a
    // later change can start another follow.
    stopSync();
    co_return;
}

// Observers fire on changes only: the previous values tell what changed.
void RealtimeSyncService::onActiveSessionChanged() {
    const std::optional<QString> id = env_.neighbours->activeSessionId();
    const bool remote = env_.neighbours->isRemoteSession();
    if (id != lastActiveSessionId_) {
        // Stored before anything is done about the change: stopSync emits signals, and a nested
        // call from one of their slots then sees no change and does not repeat the work.
        lastActiveSessionId_ = id;
        logger().i("RealtimeSyncService: activeSessionId changed to " + id.value_or(QStringLiteral("null")));
        if (!id) {
            logger().i(QStringLiteral("RealtimeSyncService: No active session, stopping sync"));
            stopSync();
        }
    }
    if (remote != lastIsRemote_) {
        lastIsRemote_ = remote;
        logger().i(QStringLiteral("RealtimeSyncService: isRemoteSession changed to %1, activeSessionId: %2, isSyncMode: %3")
                       .arg(remote ? QStringLiteral("true") : QStringLiteral("false"), id.value_or(QStringLiteral("null")),
                            isSyncMode_ ? QStringLiteral("true") : QStringLiteral("false")));
        // Becoming remote starts a follow only when there is a session id; becoming local stops it
        // whatever the id is. If the id vanished in the same change, stopSync runs twice, which
        // leaves the same cleared state.
        if (remote && id) {
            logger().i("RealtimeSyncService: Session " + *id + " is now remote, starting sync");
            // The observer cannot await, so the coroutine runs detached and a failure goes to
            // fireAndForget with this text.
            fireAndForget(startSync(*id), QStringLiteral("RealtimeSyncService: start of following failed"));
        } else if (!remote) {
            logger().i(QStringLiteral("RealtimeSyncService: Session is no longer remote, stopping sync"));
            stopSync();
        }
    }
}

// Completes once hydration is over and the listeners were attempted, not when the follow ends. It
// replaces any follow already running.
QCoro::Task<void> RealtimeSyncService::startFollowing(QString sessionId) {
    logger().i("RealtimeSyncService: Starting to follow session " + sessionId);
    co_await startSync(sessionId);
}

void RealtimeSyncService::forceStopSync() {
    logger().i(QStringLiteral("RealtimeSyncService: Force stopping sync"));
    stopSync();
}

void RealtimeSyncService::setFullFollowedSession(std::optional<Json> session, FollowedSessionUpdateSource source) {
    // The session is replaced before the signals go out, so slots that read it back get the new
    // value. Only the first signal carries the source.
    fullFollowedSession_ = std::move(session);
    emit fullFollowedSessionChanged(source);
    emit changed();
}

// The id and the mode alone are not enough. From generation 0, a start for A stops (1) and takes
// 2; a second start for A stops (3) and takes 4. The first coroutine then resumes with 2 and gives
// up, although A is again being followed.
bool RealtimeSyncService::stillFollowing(quint64 generation, const QString &sessionId) const {
    return syncGeneration_ == generation && isSyncMode_ && syncSessionId_ == sessionId;
}

QCoro::Task<void> RealtimeSyncService::startSync(QString sessionId) {
    // The service can be destroyed while the coroutine is suspended, so `self` must be tested
    // before any member is touched after the await.
    QPointer self(this);
    logger().i("RealtimeSyncService: Starting sync for session " + sessionId);
    stopSync();
    // Taken after stopSync, which advances the counter itself; a number taken earlier would
    // already be outdated.
    const quint64 g = ++syncGeneration_;
    isSyncMode_ = true;
    syncSessionId_ = sessionId;
    emit changed();
    // Read once, before the await, and used for both listener paths, so the listeners belong to
    // the user who was signed in when the follow began.
    const QString uid = env_.account->currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("RealtimeSyncService: No authenticated user"));
        co_return;
    }
    {
        try {
            auto reading = env_.neighbours->hydrate(sessionId);
            const std::optional<Json> hydrated = co_await std::move(reading);
            // While the read was pending the follow may have been stopped or replaced; its result
            // would otherwise overwrite the session of the newer follow.
            if (!self || !self->stillFollowing(g, sessionId)) co_return;
            if (!hydrated) {
                // A missing hydrated copy does not end the follow, and neither does a failed read:
                // the listeners are still opened, and the first session snapshot is then merged
                // onto an empty base.
                logger().w("RealtimeSyncService: Could not hydrate session " + sessionId + " before following");
            } else {
                setFullFollowedSession(normalizeHydratedSession(sessionId, *hydrated), FollowedSessionUpdateSource::Hydration);
            }
        } catch (const std::exception &e) {
            if (!self || !self->stillFollowing(g, sessionId)) co_return;
            logger().w("RealtimeSyncService: Failed to hydrate session " + sessionId + " before following", e);
        }
    }
    // Checked again because setFullFollowedSession emits signals, and a slot may have stopped the
    // follow or deleted the service in the meantime.
    if (!self || !self->stillFollowing(g, sessionId)) co_return;
    listen(uid, sessionId, g);
}

// Made outside any coroutine: the listeners' closures copy what they capture.
void RealtimeSyncService::listen(const QString &uid, const QString &sessionId, quint64 g) {
    QPointer self(this);
    try {
        sessionSubscription_ = repository_.watchSession(
            uid, sessionId,
            [self, g](const firebase::DocumentSnapshot &snapshot) {
                // Removing a listener does not recall a callback already on its way, so each one
                // compares its own generation with the current one. The null test must come first.
                if (self && self->syncGeneration_ == g) self->handleSessionUpdate(snapshot, g);
            },
            [self, g](const firebase::FirestoreException &e) {
                // An error from an earlier follow is dropped as well; it would otherwise show a
                // toast, or even stop the follow that replaced it.
                if (!self || self->syncGeneration_ != g) return;
                logger().e(QStringLiteral("Error listening to session updates"), e);
                self->handleSyncError(QString::fromUtf8(e.what()));
            });
        highlightsSubscription_ = repository_.watchHighlights(
            uid, sessionId,
            [self, g](const firebase::QuerySnapshot &snapshot) {
                if (self && self->syncGeneration_ == g) self->handleHighlightsUpdate(snapshot);
            },
            [self, g](const firebase::FirestoreException &e) {
                if (!self || self->syncGeneration_ != g) return;
                logger().e(QStringLiteral("Error listening to highlights updates"), e);
                self->handleSyncError(QString::fromUtf8(e.what()));
            });
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error listening to session updates"), e);
        // Covers a throw from either registration. If only the second one throws, the session
        // listener stays open unless the error is one that handleSyncError answers with stopSync.
        handleSyncError(QString::fromUtf8(e.what()));
    }
}

void RealtimeSyncService::stopSync() {
    logger().i(QStringLiteral("RealtimeSyncService: Stopping sync"));
    // Advanced before the listeners are removed, so callbacks and coroutines of this follow are
    // outdated from here on. Calling stopSync with nothing followed is allowed; startSync does so
    // each time.
    ++syncGeneration_;
    sessionSubscription_.remove();
    highlightsSubscription_.remove();
    isSyncMode_ = false;
    syncSessionId_.clear();
    lastTranscript_.clear();
    lastTempTranscript_.clear();
    remoteIsPaused_ = false;
    remotePausedAt_.reset();
    remoteTotalPausedTime_ = std::chrono::milliseconds(0);
    // Comes last, since it emits signals: their slots then find the mode, id and pause state
    // already cleared. They fire even if no session was held, with Hydration as the source.
    setFullFollowedSession(std::nullopt, FollowedSessionUpdateSource::Hydration);
}

// Brings a hydrated session into the form that cloud updates are merged onto. The hydrated fields
// take precedence, and the cloud mapping of the same data fills only the keys that are absent.
Json RealtimeSyncService::normalizeHydratedSession(const QString &id, const Json &hydrated) {
    Json copy = hydrated.is_object() ? hydrated : Json::object();
    // The transcript held as text or as a list of parts, the interim text only as text.
    const SessionRecord held = session_record::recordOf(hydrated);
    QString transcript;
    // Text wins over parts when both are held, and with neither the transcript is empty. The text
    // is wrapped in Json so that both forms go through the same normalizer.
    if (held.transcriptText) transcript = normalizeTranscript(Json(held.transcriptText->toStdString()));
    else if (held.transcriptParts) transcript = normalizeTranscript(*held.transcriptParts);
    const QString temp = held.tempTranscript ? normalizeTranscript(Json(held.tempTranscript->toStdString())) : QString();
    // These three are set before the fill loop below, so they count as present and the mapped
    // values cannot replace them, even where the transcript is empty.
    copy["firestore_id"] = id.toStdString();
    copy["transcript"] = transcript.toStdString();
    copy["tempTranscript"] = temp.toStdString();
    const Json mapped = mapRealtimeCloudSession(id, hydrated, false);
    for (auto it = mapped.begin(); it != mapped.end(); ++it)
        if (!copy.contains(it.key())) copy[it.key()] = it.value();
    // Must follow the fill loop, or a key removed here could come back from the mapped session.
    for (const char *key : {"calendarContext", "cleanedTranscript", "cleanedTranscriptSegments", "customSessionTypeId",
                            "customSessionTypeSnapshot", "sessionContextSnapshot", "sessionNotes", "speakerMap", "transcriptSegments"})
        copy.erase(key);
    session_record::mergeSessionTopicSuggestion(copy, mapped);
    return copy;
}

// Merges an incoming state onto the session held so far. Cloud snapshots pass true and also get
// the cleanup and topic handling below; the user's own edits pass false and skip both. No base
// counts as an empty object.
Json RealtimeSyncService::mergeSpeakerMapIntoSession(const std::optional<Json> &base, const Json &incoming, bool fromCloud) {
    const Json before = base.value_or(Json::object());
    // The base's names with the incoming map applied as a cloud snapshot, re-anchored to rewritten
    // turns when the incoming state comes from the cloud.
    Json merged = SessionSpeakerMapTransport::mergeCloudAppliedSession(before, incoming, fromCloud);
    // The comparison needs segments on both sides, so a first snapshot onto an empty base never
    // discards a cleanup.
    if (fromCloud) {
        // A cleanup made from other turns no longer fits them.
        if (has(before, "transcript_segments") && has(incoming, "transcript_segments") &&
            before["transcript_segments"] != incoming["transcript_segments"]) {
            const std::optional<QString> cleaned = session_record::recordOf(incoming).cleanedTranscript;
            // The three cleanup fields change together so they describe the same turns. If the
            // segments differ and the incoming cleaned text is "  ", all three become null; if it
            // has content, all three are taken from the incoming state.
            if (cleaned && !cleaned->trimmed().isEmpty()) {
                for (const char *key : {"cleaned_transcript", "cleaned_transcript_segments", "cleaned_at"}) merged[key] = field(incoming, key);
            } else {
                for (const char *key : {"cleaned_transcript", "cleaned_transcript_segments", "cleaned_at"}) merged[key] = nullptr;
            }
        }
        // Runs on the merged result and needs the state from before the merge to know what was
        // held locally.
        session_record::keepLocalOnlyTopicAfterCloudMerge(merged, before);
    }
    session_record::mergeSessionTopicSuggestion(merged, incoming, before);
    return merged;
}

void RealtimeSyncService::handleSessionUpdate(const firebase::DocumentSnapshot &snapshot, quint64 g) {
    // Besides the generation this checks the document id, so a snapshot of another session cannot
    // alter the one being followed.
    if (g != syncGeneration_ || !isSyncMode_ || snapshot.id() != syncSessionId_) return;
    const QString id = snapshot.id();
    if (!snapshot.exists()) {
        // The cache not knowing the session (its first read failed) says nothing of the server's
        // state: only the server's answer decides that it was deleted.
        if (snapshot.metadata().fromCache) return;
        logger().i("RealtimeSyncService: Session " + id + " was deleted");
        // The follow is ended before the toast is shown, so whoever reacts to the toast finds it
        // already stopped.
        stopSync();
        env_.neighbours->showWarningToast(QStringLiteral("Session Ended"), QStringLiteral("The session you were following has been deleted"));
        return;
    }
    try {
        const firebase::Map &data = snapshot.data();
        const firebase::Value *tempValue = data.find(u"tempTranscript");
        const QString temp = tempValue && tempValue->isString() ? tempValue->toString() : QString();
        const firebase::Value *transcriptValue = data.find(u"transcript");
        // A document without a transcript gives a null Json, which is normalized together with the
        // interim text like any other value.
        const Json transcript = transcriptValue ? session_list_projection::cloudValueToJson(*transcriptValue) : Json();
        const QString combined = normalizeTranscriptWithTemp(transcript, temp);
        // This comparison governs only the remembered texts and the log line; pause state and
        // metadata are processed for every snapshot.
        if (combined != lastTranscript_ || temp != lastTempTranscript_) {
            lastTranscript_ = combined;
            lastTempTranscript_ = temp;
            logger().i(QStringLiteral("RealtimeSyncService: Updating transcript (%1 chars, temp: %2 chars)").arg(combined.size()).arg(temp.size()));
        }
        const firebase::Value *paused = data.find(u"isPaused");
        // All three pause fields are checked before any is stored. With isPaused true but
        // totalPausedTime "5", the throw leaves the previous pause state whole, and the metadata
        // update below is not started.
        if (paused && !paused->isNull() && paused->type() != firebase::ValueType::Boolean) throw std::invalid_argument("isPaused is not a bool");
        const firebase::Value *pausedAt = data.find(u"pausedAt");
        std::optional<QDateTime> pausedAtTime;
        if (pausedAt && !pausedAt->isNull()) {
            const auto ts = pausedAt->toTimestamp();
            if (!ts) throw std::invalid_argument("pausedAt is not a timestamp");
            pausedAtTime = localTimeOf(*ts);
        }
        const firebase::Value *total = data.find(u"totalPausedTime");
        if (total && !total->isNull() && !total->isInteger()) throw std::invalid_argument("totalPausedTime is not an integer");
        // Missing and null read as not paused, no pause time and a total of 0. The total counts
        // milliseconds, so 1500 is one and a half seconds.
        remoteIsPaused_ = paused && paused->type() == firebase::ValueType::Boolean && paused->toBool();
        remotePausedAt_ = pausedAtTime;
        remoteTotalPausedTime_ = std::chrono::milliseconds(total && total->isInteger() ? total->toInteger() : 0);
        emit changed();
        // The coroutine takes the id and the document by value, because it may still be suspended
        // when the snapshot behind these references is gone.
        fireAndForget(updateSessionMetadata(id, data, g), QStringLiteral("Error updating session metadata"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error processing session update"), e);
    }
}

QCoro::Task<void> RealtimeSyncService::updateSessionMetadata(QString id, firebase::Map data, quint64 g) {
    // Setting the pause state emitted a signal just before this, so the follow may have ended by
    // now.
    if (g != syncGeneration_ || !isSessionBeingSynced(id)) co_return;
    try {
        const Json mapped = mapRealtimeCloudSession(id, data, true);
        // The base is the session currently shown, so each snapshot builds on hydration, earlier
        // snapshots and the user's own edits.
        Json merged = mergeSpeakerMapIntoSession(fullFollowedSession_, mapped, true);
        merged["firestore_id"] = id.toStdString();
        // Shown before the neighbours apply it: a failing applySnapshot is logged and does not
        // take the update back. Nothing of the service is used after the await, so no further
        // generation check is needed.
        setFullFollowedSession(merged, FollowedSessionUpdateSource::CloudTick);
        co_await env_.neighbours->applySnapshot(id, merged);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating session metadata"), e);
    }
}

void RealtimeSyncService::applyExplicitSessionUpdate(const QString &firestoreId, const Json &update) {
    // An edit arriving before there is a session to merge onto is ignored, as is one for any
    // session other than the followed one.
    if (!isSessionBeingSynced(firestoreId) || !fullFollowedSession_ || !update.is_object()) return;
    Json copy = *fullFollowedSession_;
    // Copied into the base before merging, so the state the merge takes as earlier already holds
    // the new value. An explicit null is carried over too; an absent key changes nothing.
    if (update.contains("suggested_topic_id")) copy["suggested_topic_id"] = update["suggested_topic_id"];
    Json merged = mergeSpeakerMapIntoSession(copy, update, false);
    merged["firestore_id"] = firestoreId.toStdString();
    // Only the copy in memory changes here; unlike a cloud snapshot, the edit is not passed to
    // applySnapshot.
    setFullFollowedSession(merged, FollowedSessionUpdateSource::ExplicitUserAction);
}

void RealtimeSyncService::handleHighlightsUpdate(const firebase::QuerySnapshot &snapshot) {
    if (!isSyncMode_) return;
    try {
        logger().i(QStringLiteral("RealtimeSyncService: Received %1 highlights").arg(snapshot.size()));
        const auto list = FirestoreSyncRepository::parseHighlights(snapshot.docs(), syncSessionId_);
        // A snapshot whose documents all fail to read changes nothing shown.
        if (!list) return;
        // An empty list is passed on too, so removing the last highlight in the cloud reaches the
        // neighbours.
        env_.neighbours->updateRemoteHighlights(syncSessionId_, *list);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error processing highlights update"), e);
    }
}

void RealtimeSyncService::handleSyncError(const QString &errorText) {
    QString description = QStringLiteral("Sync error occurred");
    // The kind of error is recognised by its text and the first match wins, so a text with both
    // "permission-denied" and "not-found" shows the permission message.
    if (errorText.contains(QLatin1String("permission-denied"))) description = QStringLiteral("Permission denied. Cannot sync session data.");
    else if (errorText.contains(QLatin1String("unavailable"))) description = QStringLiteral("Connection lost. Session sync paused.");
    else if (errorText.contains(QLatin1String("not-found"))) description = QStringLiteral("Session not found. It may have been deleted.");
    env_.neighbours->showWarningToast(QStringLiteral("Session Sync Issue"), description);
    // Only a missing session or missing permission ends the follow. On "unavailable" or an
    // unrecognised error the toast is shown, but the mode and the subscriptions are kept.
    if (errorText.contains(QLatin1String("not-found")) || errorText.contains(QLatin1String("permission-denied"))) stopSync();
}
