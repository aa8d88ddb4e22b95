// SessionHistoryController: the live session's row (its current session record), the speaker maps,
// the reads of one session (its saved session reader), the export reads, and the account's live
// activities.
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_list_data.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_speaker_map_store.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_record::hasCloudId;
using session_history_sql::rowToJson;

std::string s(const QString &text) { return text.toStdString(); }

}  // namespace

// ---------------------------------------------------------------- the live session's row

// The store's side of its current session record. The record is the store's own member, so the
// store outlives every call the record makes.
class SessionHistoryController::CurrentSessionStore final : public CurrentSessionRecord::Store {
public:
    explicit CurrentSessionStore(SessionHistoryController *store) : store_(store) {}

    SQLite::Database &database() override { return store_->database(); }
    QCoro::Task<void> waitForDatabaseReady() override { return store_->waitForDatabaseReady(); }
    QCoro::Task<void> serializeDatabaseMutation(std::function<QCoro::Task<void>()> job) override {
        return store_->serializeSessionDatabaseMutation(std::move(job));
    }
    QCoro::Task<void> mutateSessions(CurrentSessionRecord::ListMutation mutation, QString producer) override {
        return store_->mutateSessions(std::move(mutation), std::move(producer));
    }
    int listIndexOf(const SessionList &list, qint64 localId) const override {
        // The position is looked up by local id alone; the other key is passed as nullopt.
        return store_->resolveSessionIndex(list, std::nullopt, localId);
    }
    // Hands out the controller's own optional by reference, so the record can change or clear the
    // selected session in place.
    std::optional<SessionMap> &selectedSession() override { return store_->selectedSession_; }
    void refreshSessionCount(const QString &uid) override {
        // The refresh is started but not awaited, so the caller goes on while the count may still
        // be the old one.
        fireAndForget(store_->countTracker_->refresh(uid), QStringLiteral("Session count refresh failed"));
    }

private:
    SessionHistoryController *store_;
};

// Builds the current session record around a store that points back to this controller. The
// record's two signals are passed on as the controller's own, so listeners need not know that the
// record exists.
std::unique_ptr<CurrentSessionRecord> SessionHistoryController::makeCurrentRecord() {
    auto record = std::make_unique<CurrentSessionRecord>(std::make_shared<CurrentSessionStore>(this), options_.cloud.account,
                                                         options_.neighbours);
    connect(record.get(), &CurrentSessionRecord::sessionChanged, this, &SessionHistoryController::currentSessionChanged);
    connect(record.get(), &CurrentSessionRecord::listChanged, this, &SessionHistoryController::sessionsChanged);
    return record;
}

// This and the calls below only pass on to the record, which holds the current session. Those
// returning a task are not coroutines themselves: they hand back the record's task, and its errors
// reach whoever awaits it.
void SessionHistoryController::setCurrentSession(std::optional<SessionMap> session) { currentRecord_->set(std::move(session)); }

QCoro::Task<void> SessionHistoryController::startNewSession(NewSessionRecord session) { return currentRecord_->start(std::move(session)); }

QCoro::Task<void> SessionHistoryController::updateCurrentSession(CurrentSessionPatch update) {
    return currentRecord_->update(std::move(update));
}

void SessionHistoryController::markSessionInactive(std::optional<QString> cloudId, std::optional<QVariant> localId) {
    currentRecord_->markInactive(std::move(cloudId), std::move(localId));
}

QCoro::Task<void> SessionHistoryController::persistWhisperLabelAvailability(qint64 localId, bool unavailable) {
    return currentRecord_->persistWhisperLabelAvailability(localId, unavailable);
}

QCoro::Task<void> SessionHistoryController::appendConversationEntry(qint64 localId, QString entry) {
    return currentRecord_->appendConversationEntry(localId, std::move(entry));
}

QCoro::Task<void> SessionHistoryController::saveConversationHistory(qint64 localId, QString text) {
    return currentRecord_->saveConversationHistory(localId, std::move(text));
}

// ---------------------------------------------------------------- speaker maps

QCoro::Task<std::optional<SessionSpeakerMap>> SessionHistoryController::readPersistedSpeakerMap(QVariant sessionId) {
    // The result separates two cases. nullopt means there is no signed-in user, no usable id or no
    // matching row, while an empty map means the row exists but its stored map is null or can't be
    // decoded.
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    // The statement sits in an optional because its SQL depends on the kind of id. Both queries
    // keep the user id as parameter 2, so it can be bound once after the branches.
    std::optional<SQLite::Statement> q;
    // The local reading is tried first. Only a non-empty string that does not yield a local id is
    // looked up as a cloud id.
    if (const auto id = SavedSessionReader::localIdIn(sessionId, false)) {
        q.emplace(database(), "SELECT speaker_map FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        q->bind(1, static_cast<int64_t>(*id));
    } else if (sessionId.typeId() == QMetaType::QString && !sessionId.toString().isEmpty()) {
        q.emplace(database(), "SELECT speaker_map FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q->bind(1, s(sessionId.toString()));
    } else {
        co_return std::nullopt;
    }
    q->bind(2, s(uid));
    // The user id is part of the query, so a session belonging to another account looks the same
    // as one that does not exist.
    if (!q->executeStep()) co_return std::nullopt;
    const Json stored = q->getColumn(0).isNull() ? Json(nullptr) : Json(q->getColumn(0).getString());
    co_return SessionSpeakerMap::tryDecode(stored).value_or(SessionSpeakerMap::empty());
}

// The store's side of its speaker map writer. A write in flight may outlast the controller: every
// answer checks it is still there (a controller that is gone reads as signed out, so the writer
// stops at its next check).
class SessionHistoryController::SpeakerMapNeighbours final : public SessionSpeakerMapStore::Neighbours {
public:
    explicit SpeakerMapNeighbours(SessionHistoryController *store) : self_(store) {}

    SQLite::Database &database() override {
        // A reference has no empty state to return, so this is the one answer that throws when the
        // controller is gone.
        if (!self_) throw std::logic_error("The session history store is gone");
        return self_->database();
    }
    firebase::Firestore *cloudDatabase() override { return self_ ? self_->options_.cloud.account->regionalDatabase() : nullptr; }
    QString currentUid() const override { return self_ ? self_->currentUid() : QString(); }
    bool cloudSyncEnabled() const override {
        // The test of self_ must come first, since the rest goes through it. A missing controller
        // reads as sync being off.
        return self_ && self_->options_.cloud.cloudSync->isRegistered() && self_->options_.cloud.cloudSync->isEnabled();
    }
    QCoro::Task<bool> mayUpload(QString uid, qint64 localId, QString firestoreId) override {
        // The answer is passed as a parameter, which the coroutine copies into its own frame. A
        // captured value would live in the temporary lambda instead.
        if (!self_) return [](bool v) -> QCoro::Task<bool> { co_return v; }(false);
        return self_->uploadEligibility_->mayUpload(std::move(uid), localId, std::move(firestoreId));
    }
    // The current and the selected session.
    std::size_t heldRecordCount() const override { return 2; }
    // Index 0 is the current session and any other index the selected one. setHeldRecord must keep
    // the same mapping, or a record read from one place would be written back to the other.
    // nullopt means that nothing is held there.
    std::optional<Json> heldRecord(std::size_t index) const override {
        if (!self_) return std::nullopt;
        return index == 0 ? self_->currentRecord_->session() : self_->selectedSession_;
    }
    void setHeldRecord(std::size_t index, Json record) override {
        // With the controller gone there is nothing left to update, so the write is dropped.
        if (!self_) return;
        if (index == 0)
            self_->setCurrentSession(std::move(record));
        else
            self_->setSelectedSession(std::move(record));
    }
    void explicitUpdate(const QString &firestoreId, Json changes) override {
        // The change is passed on only if the controller still exists and has a receiver for
        // explicit updates; otherwise it is dropped without an error.
        if (self_ && self_->explicitSessionUpdates_) self_->explicitSessionUpdates_->explicitSessionUpdate(firestoreId, changes);
    }

private:
    QPointer<SessionHistoryController> self_;
};

// Creates the writer on first use and then returns the same one. Direct updates and the
// reconciliation after a cloud merge both come through here, so they share one writer.
SessionSpeakerMapStore &SessionHistoryController::speakerMapStore() {
    if (!speakerMapStore_) speakerMapStore_ = std::make_unique<SessionSpeakerMapStore>(std::make_shared<SpeakerMapNeighbours>(this));
    return *speakerMapStore_;
}

QCoro::Task<SessionSpeakerMap> SessionHistoryController::applySpeakerMapUpdate(QVariant sessionId, SpeakerMapUpdate update) {
    return speakerMapStore().applyUpdate(std::move(sessionId), std::move(update));
}

// ---------------------------------------------------------------- reading one session

// The store's side of its saved session reader, which is the store's own member.
class SessionHistoryController::SessionReaderStore final : public SavedSessionReader::Store {
public:
    explicit SessionReaderStore(SessionHistoryController *store) : store_(store) {}

    SQLite::Database &database() override { return store_->database(); }
    bool hasSuggestedTopicColumn() const override { return store_->hasSuggestedTopicColumn_; }
    QCoro::Task<std::optional<SessionMap>> serializeDatabaseMutation(std::function<QCoro::Task<std::optional<SessionMap>>()> job) override {
        // The job's result travels back through the queue, so the reader gets the session that the
        // serialized job produced.
        return store_->serializeSessionDatabaseMutation(std::move(job));
    }
    // This is the live list and not a copy, so a reference to it should not be relied on across a
    // wait, during which the list may change.
    const SessionList &sessions() const override { return store_->sessions_; }
    std::optional<qint64> localTopicIdOf(const QString &reference, const QString &caller) const override {
        return store_->resolveTopicIdFromFirestore(reference, caller);
    }
    std::shared_ptr<const session_list_projection::LocalTopicIds> localTopicIds(QString caller) const override {
        return store_->localTopicIds(std::move(caller));
    }
    void reconcileSpeakerMapAfterCloudMerge(const SessionMap &cloud, const QString &cloudId, const SessionMap &merged,
                                            const QString &uid) override {
        // The work is scheduled and not awaited here. Going through speakerMapStore() also creates
        // the writer if no speaker map update has needed it yet.
        store_->speakerMapStore().scheduleReconciliationAfterCloudMerge(cloud, cloudId, merged, uid);
    }

private:
    SessionHistoryController *store_;
};

// The reader gets its own store object with a plain pointer to this controller. That relies on the
// controller owning the reader and therefore outliving it.
std::unique_ptr<SavedSessionReader> SessionHistoryController::makeSessionReader() {
    return std::make_unique<SavedSessionReader>(std::make_shared<SessionReaderStore>(this), options_.cloud, options_.neighbours);
}

// The single-session reads from here on are handed to the reader, which does the work and decides
// what a missing session gives.
QCoro::Task<SessionMap> SessionHistoryController::getSession(qint64 localId) { return sessionReader_->getSession(localId); }

// Each of the three ids is optional and is moved on unchanged; no id is checked or preferred at
// this level.
QCoro::Task<std::optional<SessionMap>> SessionHistoryController::getFullSessionData(std::optional<QVariant> localId,
                                                                                   std::optional<QString> cloudId,
                                                                                   std::optional<QString> sharedOwnerId) {
    return sessionReader_->getFullSessionData(std::move(localId), std::move(cloudId), std::move(sharedOwnerId));
}

QCoro::Task<std::optional<SessionHistoryController::LocalSessionIdentity>>
SessionHistoryController::resolveLocalSessionIdentity(QVariant localId, std::optional<QString> cloudId) {
    return sessionReader_->resolveLocalSessionIdentity(std::move(localId), std::move(cloudId));
}

QCoro::Task<std::optional<SessionMap>> SessionHistoryController::getSessionByFirestoreId(QString cloudId) {
    return sessionReader_->getSessionByFirestoreId(std::move(cloudId));
}

QCoro::Task<bool> SessionHistoryController::sessionExistsLocally(qint64 localId) { return sessionReader_->sessionExistsLocally(localId); }

QCoro::Task<SessionMap> SessionHistoryController::getSessionChatInputs(qint64 localId) {
    return sessionReader_->getSessionChatInputs(localId);
}

QCoro::Task<std::optional<SessionHistoryController::LocalSessionNotes>>
SessionHistoryController::getLocalSessionNotes(std::optional<QVariant> localId, std::optional<QString> cloudId) {
    return sessionReader_->getLocalSessionNotes(std::move(localId), std::move(cloudId));
}

QCoro::Task<std::optional<SessionMap>> SessionHistoryController::readTopicSuggestionState(qint64 localId) {
    return sessionReader_->readTopicSuggestionState(localId);
}

// ---------------------------------------------------------------- export reads and iCloud audio flags

namespace {
// Steps an already bound statement to its end and turns each row into JSON, in the order the query
// gives. Parameters must be bound before the call. No matching rows give an empty vector.
std::vector<Json> readRows(SQLite::Statement &q) {
    std::vector<Json> rows;
    while (q.executeStep()) rows.push_back(rowToJson(q));
    return rows;
}
}  // namespace

// Reads all columns of the user's sessions, newest date first. Only the local table is read, so
// cloud sessions appear once a pull such as syncAllCloudSessionsForExport has stored them. An
// empty result can also mean that nobody is signed in or that the controller went away during the
// wait.
QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getAllSessionsForExport() {
    QPointer self(this);
    co_await waitForDatabaseReady();
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    SQLite::Statement q(database(), "SELECT * FROM sessions WHERE user_id = ? ORDER BY date DESC");
    q.bind(1, s(uid));
    co_return readRows(q);
}

// Returns the user's sessions of one topic, newest date first. Both queries demand a null
// topic_org_id, so sessions that carry an organisation topic id are left out.
QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getSessionsForTopicExport(std::optional<QString> topicCloudId,
                                                                                        std::optional<qint64> localTopicId) {
    QPointer self(this);
    co_await waitForDatabaseReady();
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    // The local id decides when both are given. With local topic 7 only topic_id = 7 is searched,
    // and an empty result does not lead to a second search by cloud id.
    if (localTopicId) {
        SQLite::Statement q(database(), "SELECT * FROM sessions WHERE topic_org_id IS NULL AND topic_id = ? AND user_id = ? ORDER BY date DESC");
        q.bind(1, static_cast<int64_t>(*localTopicId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    if (topicCloudId) {
        SQLite::Statement q(database(),
                            "SELECT * FROM sessions WHERE topic_org_id IS NULL AND topic_firestore_id = ? AND user_id = ? ORDER BY date DESC");
        q.bind(1, s(*topicCloudId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    // Without either id the answer is empty, not the sessions of every topic.
    co_return {};
}

// Returns the highlights of one session in the order of their time index. Unlike
// getAllHighlightsForExport it adds no session title or date, since it reads the highlights table
// alone.
QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getHighlightsForSessionExport(std::optional<qint64> localId,
                                                                                            std::optional<QString> cloudId) {
    QPointer self(this);
    co_await waitForDatabaseReady();
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    // As with topics, the local id wins and there is no second search. Highlights linked only by
    // cloud id are not found when a local id is given.
    if (localId) {
        SQLite::Statement q(database(), "SELECT * FROM highlights WHERE session_id = ? AND user_id = ? ORDER BY time_index ASC");
        q.bind(1, static_cast<int64_t>(*localId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    if (cloudId) {
        SQLite::Statement q(database(), "SELECT * FROM highlights WHERE session_firestore_id = ? AND user_id = ? ORDER BY time_index ASC");
        q.bind(1, s(*cloudId));
        q.bind(2, s(uid));
        co_return readRows(q);
    }
    co_return {};
}

// Sets the flag that getSessionsNeedingICloudUpload looks for and markICloudUploadComplete clears.
// An id that matches none of the user's rows changes nothing and raises no error.
QCoro::Task<void> SessionHistoryController::markNeedsICloudUpload(QString firestoreId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    SQLite::Statement q(database(), "UPDATE sessions SET needs_icloud_upload = 1 WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, s(firestoreId));
    q.bind(2, s(uid));
    q.exec();
}

// A flagged session is returned only if it has an audio path, so one flagged before its audio was
// recorded is picked up once the path is stored. The user comes from the caller and not from the
// current sign-in.
QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getSessionsNeedingICloudUpload(QString uid) {
    SQLite::Statement q(database(),
                        "SELECT * FROM sessions WHERE needs_icloud_upload = 1 AND audio_file_path IS NOT NULL AND user_id = ?");
    q.bind(1, s(uid));
    co_return readRows(q);
}

// Records a finished upload in each place that holds the session: the row first, then the list,
// then the current and the selected session. The row comes first because it is what a later read
// starts from.
QCoro::Task<void> SessionHistoryController::markICloudUploadComplete(QString firestoreId, QString icloudKey) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    // One statement clears the flag and stores the key, so a row can't be left cleared without its
    // key or keyed but still waiting.
    SQLite::Statement q(database(), "UPDATE sessions SET needs_icloud_upload = 0, icloud_audio_key = ? WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, s(icloudKey));
    q.bind(2, s(firestoreId));
    q.bind(3, s(uid));
    q.exec();
    {
        auto pending_ = mutateSessions(
            [firestoreId, icloudKey](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                for (SessionListRow &entry : list) {
                    if (!hasCloudId(entry, firestoreId)) continue;
                    SessionMap copy = entry.toJson();
                    // The key is written under both spellings, as in the held records below, so
                    // that readers of either name see the same value.
                    copy["icloud_audio_key"] = s(icloudKey);
                    copy["icloudAudioKey"] = s(icloudKey);
                    entry = session_list_data::projectToListSession(copy);
                    break;
                }
                co_return;
            },
            QStringLiteral("markICloudAudioUploaded"));
        co_await std::move(pending_);
    }
    // The row is already updated by now. Only the signal and the held records, which belong to the
    // controller, are skipped.
    if (!self) co_return;
    emit sessionsChanged();
    // Braces holding pairs that start with a string build a JSON object, so this has two keys and
    // is not an array of arrays.
    const SessionMap keys{{"icloud_audio_key", s(icloudKey)}, {"icloudAudioKey", s(icloudKey)}};
    // The predicate is tested against the held record, so a current session with another cloud id
    // keeps its values.
    currentRecord_->mergeQuietly([&](const SessionMap &held) { return hasCloudId(held, firestoreId); }, keys);
    // The selected session is a plain optional, so it is tested for a value before its id is
    // compared, and the keys are copied in by hand.
    if (selectedSession_ && hasCloudId(*selectedSession_, firestoreId))
        for (auto it = keys.begin(); it != keys.end(); ++it) (*selectedSession_)[it.key()] = it.value();
}

// Stores a new audio path for the user's session with this cloud id. Only the row is written: the
// list and the held sessions keep their values and no signal is sent.
QCoro::Task<void> SessionHistoryController::updateSessionByFirestoreId(QString firestoreId, QString audioFilePath) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    SQLite::Statement q(database(), "UPDATE sessions SET audio_file_path = ? WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, s(audioFilePath));
    q.bind(2, s(firestoreId));
    q.bind(3, s(uid));
    q.exec();
}

// ---------------------------------------------------------------- account

QCoro::Task<void> SessionHistoryController::cleanupLiveActivities() {
    // Errors are logged and go no further, so a failure to end the activities does not stop a
    // caller that awaits this during logout.
    try {
        auto end = options_.neighbours->endLiveActivities();
        // On false the remembered meeting is kept and nothing is logged.
        if (!co_await std::move(end)) co_return;
        logger().i(QStringLiteral("[SessionHistoryController] Live activities cleaned up during logout"));
        // Forgetting comes after the end has been confirmed. If ending throws, this line is not
        // reached and the meeting stays remembered.
        options_.neighbours->forgetLiveActivityMeeting();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SessionHistoryController] Failed to cleanup live activities on logout"), e);
    }
}
