// The App's neighbours of the live session controller: the registered audio manager, Whisper
// engine and session history store behind the controller's narrow interfaces. Neighbours that
// have no live-session operations yet (cloud session tracker, cross-device guard, cloud
// speech-to-text) are left out or stand as the least that keeps a session local.
#include "controllers/session_controller.h"

#include "controllers/active_session_controller.h"
#include "controllers/cloud_sync_controller.h"
#include "controllers/session_history_controller.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "services/path_service.h"
#include "services/session_tracker.h"
#include "utils/audio_manager.h"
#include "utils/logger.h"
#include "utils/settings.h"
#include "utils/whisper_engine.h"

#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

QString signedInUid() {
    // Without a Firebase app the result is empty, the same as for a signed-out user, so callers
    // need to test only for an empty uid.
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// Reads one row of `sessions` into a map of its columns.
live_session::SessionRow rowFromStatement(SQLite::Statement &query) {
    // The type of each entry follows the value SQLite stored in this row, not the declared column
    // type, so the same column can give an integer in one row and null in another.
    live_session::SessionRow row = live_session::SessionRow::object();
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        const std::string name = query.getColumnName(i);
        if (column.isNull()) {
            // The key is kept with a null value, so contains() is true for a NULL column. Readers
            // have to check the type as well before they convert the value.
            row[name] = nullptr;
        } else if (column.isInteger()) {
            row[name] = column.getInt64();
        } else if (column.isFloat()) {
            row[name] = column.getDouble();
        } else {
            // Text and blobs both end up here, as strings.
            row[name] = column.getString();
        }
    }
    return row;
}

// The session store on the registered session history: the live row is inserted and written
// through its database mutation queue; saved sessions are updated through its own update.
class HistoryStore final : public live_session::SessionStore {
public:
    std::optional<live_session::SessionRow> currentSession() const override { return current_; }
    // Replaces only the copy in memory; nothing is written to the database.
    void setCurrentSession(live_session::SessionRow row) override { current_ = std::move(row); }

    // Inserts the row first and sets the current session only after the insert has succeeded. When
    // nobody is signed in, the database isn't ready or the insert fails, it throws and the
    // previous current session stays in place.
    QCoro::Task<void> startNewSession(live_session::NewSessionRecord record) override {
        const QString uid = signedInUid();
        if (uid.isEmpty()) throw std::runtime_error("No user logged in");
        SessionHistoryController &history = registry().get<SessionHistoryController>();
        if (!history.isDatabaseReady()) throw std::runtime_error("The session database is not ready");
        // The queued mutation may run after the history controller has been destroyed. The
        // QPointer lets it notice that instead of using a dead object.
        QPointer<SessionHistoryController> guard(&history);
        // Taken once, before queueing, so the database row and the copy in memory carry the same
        // time however long the mutation waits.
        const QString date = Clock::instance().now().toString(Qt::ISODateWithMs);
        // The uid is captured by value, so the row belongs to the account that was signed in at
        // the call, even if the sign-in changes while the mutation waits. The record is copied,
        // not moved, because it is read again after the insert.
        QCoro::Task<qint64> inserting = history.serializeSessionDatabaseMutation([guard, uid, record, date]() -> QCoro::Task<qint64> {
            if (!guard) throw std::runtime_error("The session history store is gone");
            SQLite::Database &db = guard->database();
            SQLite::Statement insert(db,
                                     "INSERT INTO sessions(user_id, cloud_upload_allowed, firestore_id, date, duration, "
                                     "transcript, conversations, recap, audio_file_path, title, session_notes, topic_id, "
                                     "topic_firestore_id, topic_org_id, session_type, custom_session_type_id, has_modern_chat) "
                                     "VALUES(?, ?, ?, ?, 0, '', '', '', '', ?, ?, ?, ?, ?, ?, ?, 1)");
            // Bind positions count the question marks, not the columns. The duration and the four
            // empty strings are literals, so title is the tenth column but has position 5. A new
            // placeholder shifts all the positions after it.
            insert.bind(1, uid.toStdString());
            insert.bind(2, record.uploadAdmission ? 1 : 0);
            insert.bind(3, record.firestoreId.toStdString());
            insert.bind(4, date.toStdString());
            // A missing title is stored as an empty string, while the optional fields below are
            // stored as NULL when missing.
            insert.bind(5, record.title.value_or(QString()).toStdString());
            // bind() with only a position binds NULL, so missing notes stay distinct from empty
            // ones.
            if (record.sessionNotes) insert.bind(6, record.sessionNotes->toStdString()); else insert.bind(6);
            if (record.topicId) insert.bind(7, static_cast<int64_t>(*record.topicId)); else insert.bind(7);
            if (record.topicFirestoreId) insert.bind(8, record.topicFirestoreId->toStdString()); else insert.bind(8);
            if (record.topicOrgId) insert.bind(9, record.topicOrgId->toStdString()); else insert.bind(9);
            insert.bind(10, record.sessionType.toStdString());
            if (record.customSessionTypeId) insert.bind(11, record.customSessionTypeId->toStdString()); else insert.bind(11);
            insert.exec();
            // The row id belongs to the last insert on this connection, so it is read here, with
            // no suspension after exec(), before another insert can change it.
            co_return db.getLastInsertRowid();
        });
        const qint64 id = co_await std::move(inserting);
        // This copy holds only some of the inserted columns. Notes and topic fields are left out,
        // and is_active exists only here, since the INSERT doesn't write it. Use getSession() when
        // the full row is needed.
        live_session::SessionRow row = live_session::SessionRow::object();
        row["id"] = id;
        row["user_id"] = uid.toStdString();
        row["firestore_id"] = record.firestoreId.toStdString();
        row["date"] = date.toStdString();
        row["duration"] = 0;
        row["transcript"] = "";
        row["title"] = record.title.value_or(QString()).toStdString();
        row["session_type"] = record.sessionType.toStdString();
        row["is_active"] = true;
        current_ = std::move(row);
    }

    QCoro::Task<void> updateCurrentSession(live_session::CurrentSessionUpdate update) override {
        // A missing user or a missing current session is only logged and the update is dropped,
        // whereas a failing database write reaches the caller as an exception.
        const QString uid = signedInUid();
        if (uid.isEmpty()) {
            logger().w(QStringLiteral("No user logged in"));
            co_return;
        }
        // setCurrentSession() accepts a row of any shape, so the id may be missing or null.
        // Without the integer check, the conversion below could throw.
        if (!current_ || !current_->contains("id") || !(*current_)["id"].is_number_integer()) {
            logger().w(QStringLiteral("No current session to update"));
            co_return;
        }
        // The id is fixed before the wait, so the write goes to the session that was current at
        // the call, even if another one replaces it meanwhile.
        const qint64 id = (*current_)["id"].get<qint64>();
        SessionHistoryController &history = registry().get<SessionHistoryController>();
        QPointer<SessionHistoryController> guard(&history);
        QCoro::Task<void> writing = history.serializeSessionDatabaseMutation([guard, uid, id, update]() -> QCoro::Task<void> {
            if (!guard) co_return;
            SQLite::Database &db = guard->database();
            // Each field that is present gets its own UPDATE, and an absent one leaves its column
            // untouched: an update with only a duration runs a single statement. The user_id
            // condition means that a row of another account matches nothing, which changes no rows
            // and raises no error.
            if (update.transcript) {
                SQLite::Statement q(db, "UPDATE sessions SET transcript = ? WHERE id = ? AND user_id = ?");
                q.bind(1, update.transcript->toStdString());
                q.bind(2, static_cast<int64_t>(id));
                q.bind(3, uid.toStdString());
                q.exec();
            }
            if (update.transcriptSegments) {
                SQLite::Statement q(db, "UPDATE sessions SET transcript_segments = ? WHERE id = ? AND user_id = ?");
                q.bind(1, update.transcriptSegments->toStdString());
                q.bind(2, static_cast<int64_t>(id));
                q.bind(3, uid.toStdString());
                q.exec();
            }
            if (update.duration) {
                SQLite::Statement q(db, "UPDATE sessions SET duration = ? WHERE id = ? AND user_id = ?");
                q.bind(1, static_cast<int64_t>(*update.duration));
                q.bind(2, static_cast<int64_t>(id));
                q.bind(3, uid.toStdString());
                q.exec();
            }
            co_return;
        });
        try {
            co_await std::move(writing);
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error updating session"), e);
            // The cause is kept in the new message: "database is locked" becomes "Failed to update
            // session: database is locked".
            throw std::runtime_error(("Failed to update session: " + QString::fromUtf8(e.what())).toStdString());
        }
        // The current session may have changed during the wait. If a write for id 7 ends when row
        // 8 is current, the ids differ and row 8 is left alone. A row without an id compares as
        // -1.
        if (current_ && current_->value("id", qint64(-1)) == id) {
            if (update.transcript) (*current_)["transcript"] = update.transcript->toStdString();
            if (update.transcriptSegments) (*current_)["transcript_segments"] = update.transcriptSegments->toStdString();
            if (update.duration) (*current_)["duration"] = *update.duration;
        }
    }

    // Works on any saved session by its local id and leaves the row, and any failure, to the
    // history controller's own update. The copy in current_ isn't refreshed, even when localId is
    // the current session.
    QCoro::Task<void> updateSession(qint64 localId, live_session::SavedSessionUpdate update) override {
        SessionHistoryController &history = registry().get<SessionHistoryController>();
        SessionHistoryController::SessionUpdate fields;
        fields.title = update.title;
        fields.recap = update.recap;
        fields.conversations = update.conversations;
        fields.persistConversationsLocally = update.persistConversationsLocally;
        fields.duration = update.duration;
        fields.audioFilePath = update.audioFilePath;
        fields.transcript = update.transcript;
        fields.expectedTranscript = update.expectedTranscript;
        fields.transcriptSegments = update.transcriptSegments;
        QCoro::Task<void> writing = history.updateSession(QVariant::fromValue(localId), std::move(fields));
        co_await std::move(writing);
    }

    // Either id is enough to match, and a call for some other session changes nothing. Only the
    // copy in memory is marked; the database isn't touched.
    void markSessionInactive(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        if (!current_) return;
        const bool byLocal = localId && current_->value("id", qint64(-1)) == *localId;
        // An empty cloud id is ruled out first, otherwise it would match a row whose firestore_id
        // is also empty. The is_string() test has to come before get<std::string>(), which throws
        // on a null value.
        const bool byCloud = cloudId && !cloudId->isEmpty() && current_->contains("firestore_id") &&
                             (*current_)["firestore_id"].is_string() &&
                             QString::fromStdString((*current_)["firestore_id"].get<std::string>()) == *cloudId;
        if (byLocal || byCloud) (*current_)["is_active"] = false;
    }

    // The read goes through the same queue as the writes above. Being signed out throws, while a
    // row that doesn't exist or belongs to another account gives an empty result.
    QCoro::Task<std::optional<live_session::SessionRow>> getSession(qint64 localId) override {
        const QString uid = signedInUid();
        if (uid.isEmpty()) throw std::runtime_error("No user logged in");
        SessionHistoryController &history = registry().get<SessionHistoryController>();
        QPointer<SessionHistoryController> guard(&history);
        QCoro::Task<std::optional<live_session::SessionRow>> reading = history.serializeSessionDatabaseMutation(
            [guard, uid, localId]() -> QCoro::Task<std::optional<live_session::SessionRow>> {
                if (!guard) co_return std::nullopt;
                SQLite::Statement q(guard->database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
                q.bind(1, static_cast<int64_t>(localId));
                q.bind(2, uid.toStdString());
                if (!q.executeStep()) co_return std::nullopt;
                // The values are copied into the row here, because the statement and its columns
                // end with this coroutine.
                co_return rowFromStatement(q);
            });
        co_return co_await std::move(reading);
    }

private:
    // Empty until startNewSession() or setCurrentSession() fills it. Later updates change it only
    // after their database write has finished.
    std::optional<live_session::SessionRow> current_;
};

// The cloud session document's writer is not built yet: the session gets its cloud id here and
// stays local.
class LocalOnlyTracker final : public live_session::SessionTracker {
public:
    void prepareSessionId(bool) override {
        // The id is made once and then kept, so repeated calls within a session agree. The Id128
        // form is 32 hex digits without dashes, of which the first 20 are used:
        // 0123456789abcdef0123456789abcdef gives 0123456789abcdef0123.
        if (sessionId_.isEmpty()) sessionId_ = QUuid::createUuid().toString(QUuid::Id128).left(20);
    }
    QString getSessionId() override {
        // Creates the id on demand, so the result is never empty, even when nobody prepared it.
        prepareSessionId(false);
        return sessionId_;
    }
    QCoro::Task<void> startSession(QString, std::optional<QString>, std::optional<QString>, QString) override { co_return; }
    void setTranscriptCircuitEngineId(QString) override {}
    void markPaused(QDateTime) override {}
    void setPausedState() override {}
    QCoro::Task<void> updateTranscript(QString, bool) override { co_return; }
    QCoro::Task<void> endSession() override {
        // Without this, the next session would reuse the id of the one that just ended.
        sessionId_.clear();
        co_return;
    }
    QCoro::Task<void> resetUserData() override {
        sessionId_.clear();
        co_return;
    }

private:
    QString sessionId_;
};

// The session's cloud document through the registered tracker.
class CloudTracker final : public live_session::SessionTracker {
public:
    explicit CloudTracker(::SessionTracker *tracker) : tracker_(tracker) {}
    ::SessionTracker *target() const { return tracker_; }
    void prepareSessionId(bool uploadAdmission) override { tracker_->prepareSessionId(uploadAdmission); }
    QString getSessionId() override { return tracker_->getSessionId(); }
    QCoro::Task<void> startSession(QString sessionType, std::optional<QString> topicId, std::optional<QString> title,
                                   QString transcriptSource) override {
        ::SessionTracker::StartInputs inputs;
        inputs.sessionType = sessionType;
        inputs.topicId = topicId;
        // The title is handed over as the planned title; the other inputs keep their names.
        inputs.plannedTitle = title;
        inputs.transcriptSource = transcriptSource;
        QCoro::Task<void> starting = tracker_->startSession(std::move(inputs));
        co_await std::move(starting);
    }
    void setTranscriptCircuitEngineId(QString engineId) override { tracker_->setTranscriptCircuitEngineId(engineId); }
    QCoro::Task<void> updateTranscript(QString text, bool isInterim) override {
        QCoro::Task<void> updating = tracker_->updateTranscript(std::move(text), isInterim);
        co_await std::move(updating);
    }
    void markPaused(QDateTime pauseStart) override { tracker_->markPaused(pauseStart); }
    void setPausedState() override {
        // The interface method returns nothing to wait on, so the task runs detached. The caller
        // continues before the pause has been recorded and doesn't learn of a failure.
        fireAndForget(tracker_->setPausedState(), QStringLiteral("[SessionController] Could not record the pause"));
    }
    QCoro::Task<void> endSession() override {
        QCoro::Task<void> ending = tracker_->endSession();
        co_await std::move(ending);
    }
    QCoro::Task<void> resetUserData() override {
        QCoro::Task<void> resetting = tracker_->resetUserData();
        co_await std::move(resetting);
    }

private:
    // Becomes null when the tracker is destroyed. target() then differs from any newly registered
    // tracker, even one allocated at the same address, which a raw pointer couldn't tell apart.
    QPointer<::SessionTracker> tracker_;
};

// The other devices' live session, through the registered guard.
class CloudGuard final : public live_session::ActiveSessionGuard {
public:
    explicit CloudGuard(ActiveSessionController *guard) : guard_(guard) {}
    ActiveSessionController *target() const { return guard_; }
    QCoro::Task<std::optional<QVariantMap>> checkForActiveSession() override {
        QCoro::Task<std::optional<ActiveSessionCheck>> checking = guard_->checkForActiveSession();
        co_return asMap(co_await std::move(checking));
    }
    QCoro::Task<std::optional<QVariantMap>> checkForStartLock() override {
        QCoro::Task<std::optional<ActiveSessionCheck>> checking = guard_->checkForStartLock();
        co_return asMap(co_await std::move(checking));
    }

private:
    static std::optional<QVariantMap> asMap(const std::optional<ActiveSessionCheck> &check) {
        // No result stays an empty optional instead of becoming an empty map, so callers can tell
        // "nothing found" from a found session.
        if (!check) return std::nullopt;
        return QVariantMap{{QStringLiteral("sessionId"), check->sessionId},
                           {QStringLiteral("deviceType"), check->deviceType},
                           {QStringLiteral("isStale"), check->isStale}};
    }
    QPointer<ActiveSessionController> guard_;
};

}  // namespace

// Most entries look up their service in the registry at each call, not here, so services
// registered later or replaced are picked up without building this again. The store and the local
// tracker are shared by the closures, so copies of the result work on the same current session and
// the same local id.
live_session::Services SessionController::appServices() {
    auto store = std::make_shared<HistoryStore>();
    auto tracker = std::make_shared<LocalOnlyTracker>();
    Services s;
    s.sessionStore = [store]() -> live_session::SessionStore * {
        // Null until the session history is registered. The store itself lives on in the closure,
        // so its current row survives a time without a registered history.
        return registry().isRegistered<SessionHistoryController>() ? store.get() : nullptr;
    };
    // The registered cloud tracker and guard once start-up has put them; the local stand-in before.
    auto cloudTracker = std::make_shared<std::unique_ptr<CloudTracker>>();
    s.sessionTracker = [tracker, cloudTracker]() -> live_session::SessionTracker * {
        ::SessionTracker *registered = registry().find<::SessionTracker>();
        if (!registered) return tracker.get();
        // A tracker registered anew (after a reset) gets a new adapter; the old one points at nothing.
        if (!*cloudTracker || (*cloudTracker)->target() != registered) *cloudTracker = std::make_unique<CloudTracker>(registered);
        return cloudTracker->get();
    };
    // The outer shared_ptr keeps the closure copyable, which std::function requires and a captured
    // unique_ptr would prevent. All copies then share one adapter.
    auto cloudGuard = std::make_shared<std::unique_ptr<CloudGuard>>();
    s.activeSessionGuard = [cloudGuard]() -> live_session::ActiveSessionGuard * {
        ActiveSessionController *registered = registry().find<ActiveSessionController>();
        if (!registered) return nullptr;
        if (!*cloudGuard || (*cloudGuard)->target() != registered) *cloudGuard = std::make_unique<CloudGuard>(registered);
        return cloudGuard->get();
    };
    s.audioManager = []() { return registry().find<AudioManager>(); };
    s.speechEngine = []() -> SpeechEngine * { return registry().find<WhisperEngine>(); };
    s.currentUid = [] { return signedInUid(); };
    s.recordingEnabled = [] { return settings().audioRecordingEnabled(); };
    s.cloudSyncEnabled = [] {
        auto *sync = registry().find<CloudSyncController>();
        // A sync controller that isn't registered counts as sync being off.
        return sync && sync->isCloudSyncEnabled();
    };
    s.uploadAdmission = []() -> QCoro::Task<bool> {
        auto *sync = registry().find<CloudSyncController>();
        // The same condition as cloudSyncEnabled, wrapped in a task. startNewSession() stores the
        // record's uploadAdmission as cloud_upload_allowed.
        co_return sync && sync->isCloudSyncEnabled();
    };
    // Both paths are looked up at each call instead of being fixed when the services are built.
    s.deletableAudioDirectories = [] { return QStringList{PathService::documentsDirectory(), AudioManager::sttCacheDirectory()}; };
    return s;
}
