#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/history/current_session_record.h"
#include "features/history/saved_session_reader.h"
#include "features/history/session_history_neighbours.h"
#include "features/history/session_history_ports.h"
#include "features/history/session_history_schema.h"
#include "runtime/registered_service.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
#include "core/models/session_speaker_map.h"
#include "core/models/session_filter.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "runtime/user_data_resettable.h"
#include "features/history/database_recovery_service_io.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_record_ports.h"
#include "features/live_session/ports.h"
#include "features/history/session_history_backfill_service.h"
#include "features/history/session_count_tracker.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_membership_reconciler.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_removal_ledger.h"
#include "core/session/session_list_row.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/history/session_upload_eligibility.h"

#include <firebase/firestore.h>

#include <QVariant>

namespace SQLite {
class Statement;
}
class SessionTodoStateWriter;
class SessionSpeakerMapStore;
#include <set>

// One saved session in memory: column names in snake_case, with the cloud document's
// lowerCamelCase twins where the cloud spells a field so.
using SessionMap = nlohmann::ordered_json;

// The session history store: owner of the local database rozi_sessions.db (which the other stores
// share), the in-memory session list the session screens observe, and every local and cloud read
// and write of a saved session.
class SessionHistoryController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isDatabaseReady READ isDatabaseReady NOTIFY databaseReadyChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool isRemoteSyncActive READ isRemoteSyncActive NOTIFY remoteSyncActiveChanged)
    Q_PROPERTY(bool isViewingSession READ isViewingSession WRITE setViewingSession NOTIFY viewingSessionChanged)
public:
    static constexpr std::chrono::seconds kDatabaseReadyTimeout{10};
    static constexpr std::chrono::seconds kRecoveryArtifactMaxAge{30 * 24 * 3600};

    struct Options {
        SessionHistoryCloudAccess cloud;
        // The folder that holds rozi_sessions.db; empty: "databases" under the application's data location.
        QString databaseDirectory;
        DatabaseOpener opener;  // empty: the SQLite access layer's own open
        SharedStoreTableSteps sharedStores;
        // The services around the store (the shell's; a test's twin); required.
        std::shared_ptr<SessionHistoryNeighbours> neighbours;
        SessionHistoryPorts ports;
    };

    // The App passes its options in (the shell's session history wiring); a missing cloud seam or
    // missing neighbours are refused (std::invalid_argument).
    explicit SessionHistoryController(Options options, QObject *parent = nullptr);
    // The create, upgrade and open steps of the App's stores that share the database.
    static SharedStoreTableSteps appTableSteps();
    ~SessionHistoryController() override;

    // ---- life cycle
    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;
    // The signed-in user's regional cloud database is ready (the authentication repository's
    // ready list): starts the background work that waited for it and returns at once.
    Q_INVOKABLE void onRegionalServiceReady();

    // ---- the database
    QCoro::Task<void> initDatabase();
    bool isDatabaseReady() const { return databaseReady_; }
    // The open handle; throws std::logic_error before the first successful open.
    SQLite::Database &database() const;
    DatabaseHandle databaseHandle() const { return database_; }
    QString databasePath() const;
    bool hasSuggestedTopicColumn() const { return hasSuggestedTopicColumn_; }
    // Waits for readiness at most kDatabaseReadyTimeout of the clock; returns either way.
    QCoro::Task<void> waitForDatabaseReady();
    // Ends once `store` reports its database ready, or once `store` is gone (no limit).
    static QCoro::Task<void> untilDatabaseReady(QPointer<SessionHistoryController> store);
    // The retry of the unavailable notice.
    QCoro::Task<void> retryDatabaseInit();
    bool databaseUnavailableScreenShown() const { return databaseUnavailableScreenShown_; }

    // Runs `action` after every earlier database mutation has finished, never inside this call;
    // the caller gets exactly the action's value or error, and a failure never stops later ones.
    template <typename F>
    auto serializeSessionDatabaseMutation(F action) {
        return databaseMutationQueue_.run(std::move(action));
    }

    // ---- the in-memory list
    const SessionList &sessions() const { return sessions_; }
    // Whether any saved session is known (the slow session-start notice asks).
    bool hasPriorSessions() const { return !sessions_.empty(); }
    bool isLoading() const { return isLoading_; }
    // Whether the signed-in account's list has been read once (its first load ended, however it
    // ended); until then an empty list says nothing of the account's sessions.
    bool hasReadList() const { return listRead_; }
    // True while a snapshot of the recent sessions that came from the server is being applied.
    bool isRemoteSyncActive() const { return isRemoteSyncActive_; }
    bool hasMoreSessions() const { return hasMoreSessions_; }
    // Whether the list holds every session of the account: it was read from this device while cloud
    // sync is off, so its length is the account's total.
    bool holdsWholeHistory() const;
    SessionSortType sortType() const { return sortType_; }
    const SessionFilter &sessionFilter() const { return sessionFilter_; }

    using ListMutation = std::function<QCoro::Task<void>(SessionList &list, AccountGuard::Ticket ticket)>;
    // Queues a change of the list behind every earlier one. The mutation gets the list and the
    // account ticket of the caller; a mutation that waits inside itself must re-check the ticket
    // after each wait. A reset drops the mutations not started yet (their callers return quietly).
    QCoro::Task<void> mutateSessions(ListMutation mutation, QString producer);
    static bool isValidSession(const SessionListRow &session);
    int resolveSessionIndex(const SessionList &list, const std::optional<QString> &firestoreId,
                            std::optional<qint64> localId) const;

    // ---- sort, filter and date groups
    // The list seen through the filter.
    SessionList displaySessions() const;
    // How many sessions pass the filter, and the first of them (none when none passes); neither copies.
    int displaySessionCount() const;
    const SessionListRow *firstDisplaySession() const;
    // The list holds sessions but none passes the filter.
    bool hasNoFilteredHistoricalSessions() const;
    const std::set<QDate> &expandedDates() const { return expandedDates_; }
    QCoro::Task<void> setSortType(SessionSortType type);
    QCoro::Task<void> setFilter(SessionFilter filter);
    QCoro::Task<void> resetFilter() { return setFilter(SessionFilter()); }
    QCoro::Task<void> loadPersistedSortType();
    QCoro::Task<void> loadPersistedFilter();
    void toggleDateExpansion(const QDate &day);
    // The built-in session type ids a filter may hold; empty keeps every type.
    void setKnownSessionTypes(QStringList ids) { knownSessionTypes_ = std::move(ids); }

    // ---- loading
    // Local rows first; with cloud sync on, then the first page of the cloud session list merged
    // into the rows, and the local rows that page does not cover.
    QCoro::Task<void> loadSessions(bool refreshRemote = false);
    // The next page of the cloud session list, when there may be one.
    QCoro::Task<void> loadMoreSessions();
    bool isLoadingMore() const { return isLoadingMore_; }
    // Whether the listener on the newest cloud sessions runs.
    bool isListeningToRecentSessions() const { return recentSessionsSubscription_.isActive(); }
    // Whether the listener on the user document (the session live on some device) runs.
    bool isListeningToActiveSession() const { return activeSessionSubscription_.isActive(); }
    // The cloud id of the session live on some device, as the user document last said.
    const std::optional<QString> &activeSessionId() const { return activeSessionId_; }
    // A followed session's fresh state (pushed by the realtime follow): merged into its list entry
    // and into the selected session when it is that session; nothing when neither holds it.
    QCoro::Task<void> applyRealtimeSessionSnapshot(QString id, SessionMap session);
    // Hears every update of a session with a cloud id, with the fields just applied (local names);
    // the follow service mirrors them into the followed session. Null: nobody follows.
    void setExplicitSessionUpdates(std::shared_ptr<session_history::ExplicitSessionUpdates> follower) {
        explicitSessionUpdates_ = std::move(follower);
    }
    // Bounds every server read that confirms a removal.
    static constexpr std::chrono::seconds kRemoteRemovalCheckTimeout{3};
    static constexpr int kCloudPageSize = 100;
    static constexpr std::chrono::seconds kServerFetchTimeout = SavedSessionReader::kServerFetchTimeout;
    static constexpr std::chrono::seconds kNextPageTimeout{5};

    // ---- writing one session
    // The changes of one updateSession call; an absent field changes nothing.
    using SessionUpdate = SessionPatch;
    // Applies `update` to the session's row, its cloud document and the copies in memory. The
    // identifier is the local id (an integer) or the cloud id (text). The cloud write is awaited
    // up to 10 s (then it stays queued in the cloud layer); a refusal fails the call.
    QCoro::Task<void> updateSession(QVariant sessionId, SessionPatch update);
    // What became of one deletion: `failed` was already reported to the user by the store's error
    // toast; `notFound` (no row of the signed-in user) and `signedOut` were only logged.
    enum class DeletionOutcome { deleted, notFound, failed, signedOut };
    // Deletes one session: its row, chat rows, managed audio when asked, and in the cloud its
    // document and list projection with a tombstone, in one batch that is awaited.
    QCoro::Task<DeletionOutcome> deleteSession(qint64 localId, bool deleteAudio);
    // The cloud ids whose deletion is still in flight: nothing may bring them back meanwhile.
    bool isCloudDeletionPending(const QString &cloudId) const { return pendingCloudDeletions_.count(cloudId) != 0; }
    // Deletes several sessions one after another, each as deleteSession does; one outcome per id,
    // in the order given (all `signedOut` without a signed-in user).
    QCoro::Task<std::vector<DeletionOutcome>> deleteSessions(std::vector<qint64> localIds, bool deleteAudio);
    // The screens' deletion: the audio question is asked once (unless skipped) before deleting.
    QCoro::Task<std::vector<DeletionOutcome>> deleteSessionsWithConfirmation(std::vector<qint64> localIds,
                                                                             std::optional<bool> deleteAudioOverride = std::nullopt,
                                                                             bool skipAudioPrompt = false);
    // Whether the recordings of these sessions should go too: asked only when one is managed.
    QCoro::Task<bool> resolveDeleteAudioPreference(std::vector<qint64> localIds);
    // A session known only from the cloud: tombstone, document and projection in one awaited
    // commit, then any local twin rows and the list entries. Errors become a toast (`failed`); an
    // empty id is `notFound`.
    QCoro::Task<DeletionOutcome> deleteFirestoreSessionOnly(QString firestoreId);
    // Account deletion: every local row of the user (sessions, topics, their chat items, highlights,
    // session chat) and the recovery artefacts; the cloud is left to the account deletion.
    QCoro::Task<void> deleteAllSessions(QString uid);
    // Removes only the recording of a session (row, list entry and cloud document stay), as that
    // session's audio turn. Errors reach the caller.
    QCoro::Task<void> deleteAudioForSession(qint64 localId);
    const std::optional<SessionMap> &currentSession() const { return currentRecord_->session(); }
    // The live session controller may replace the whole current session.
    void setCurrentSession(std::optional<SessionMap> session);
    const std::optional<SessionMap> &selectedSession() const { return selectedSession_; }
    void setSelectedSession(std::optional<SessionMap> session) {
        selectedSession_ = std::move(session);
        emit selectedSessionChanged();
    }
    // Raised with a selection made on another screen (the highlights screens) so that the Sessions
    // screen scrolls that session into view once; the Sessions screen lowers it.
    bool scrollToSelected() const { return scrollToSelected_; }
    void setScrollToSelected(bool scroll) { scrollToSelected_ = scroll; }
    // The cloud id a highlights screen selected with its session; kept across accounts.
    const std::optional<QString> &selectedSessionFirestoreId() const { return selectedSessionFirestoreId_; }
    void setSelectedSessionFirestoreId(std::optional<QString> id) { selectedSessionFirestoreId_ = std::move(id); }
    // Whether a screen shows a saved session; screens set it, the per-account reset clears it.
    bool isViewingSession() const { return isViewingSession_; }
    void setViewingSession(bool viewing) {
        if (isViewingSession_ == viewing) return;
        isViewingSession_ = viewing;
        emit viewingSessionChanged();
    }

    // ---- the live session's row
    // What a new live session starts with.
    using NewSession = NewSessionRecord;
    // Inserts the live session's row and makes it the current session (first in the list). Signed
    // out: nothing. Throws "Database error creating session: ..." on failure.
    QCoro::Task<void> startNewSession(NewSessionRecord session);
    // Inserts a finished session made elsewhere (an import) for the signed-in user and answers its
    // local id. Only the columns of kImportedSessionColumns are taken, values bound; `user_id` must
    // be the signed-in uid. Throws on failure (signed out, another user, database error).
    QCoro::Task<qint64> insertImportedSession(nlohmann::ordered_json row);
    static const std::vector<const char *> &importedSessionColumns();
    using CurrentSessionUpdate = CurrentSessionPatch;
    // Writes the live session's changing fields to its row and the copies in memory; throws
    // "Failed to update session: ..." on a database failure.
    QCoro::Task<void> updateCurrentSession(CurrentSessionPatch update);
    // Marks the current and selected session inactive in memory when the id (else cloud id) matches.
    void markSessionInactive(std::optional<QString> cloudId, std::optional<QVariant> localId);
    // Records whether Whisper speaker labels are unavailable for the user's session.
    QCoro::Task<void> persistWhisperLabelAvailability(qint64 localId, bool unavailable);
    static QString whisperLabelsUnavailableKey(const QString &uid, qint64 localId) {
        return SessionSpeakerLabelAvailability::key(uid, localId);
    }
    // Appends one question-and-answer block to the conversation text; never throws.
    QCoro::Task<void> appendConversationEntry(qint64 localId, QString entry);
    // Replaces the conversation text; never throws (error toast).
    QCoro::Task<void> saveConversationHistory(qint64 localId, QString text);
    // The stored speaker map of the user's session (local id or cloud id): none when signed out, for
    // another kind of key or without a row; the empty map when the stored value does not decode.
    QCoro::Task<std::optional<SessionSpeakerMap>> readPersistedSpeakerMap(QVariant sessionId);
    // Changes a session's speaker map (local id, or the cloud id when the caller knows it) through
    // the speaker map store: the row, the current and selected sessions, the live follower and, when
    // allowed, the cloud document. Passes on the store's errors.
    QCoro::Task<SessionSpeakerMap> applySpeakerMapUpdate(QVariant sessionId, SpeakerMapUpdate update);
    // The one writer of speaker maps, created on first use.
    SessionSpeakerMapStore &speakerMapStore();

    // ---- reading one session
    // The user's row by local id (blank transcript repaired, upload flags dropped); throws
    // "No user logged in" / "Session not found".
    QCoro::Task<SessionMap> getSession(qint64 localId);
    // The fullest view: the local row (and its twins) merged with the own cloud document, or the
    // shared copy; none when neither is found or nobody is signed in.
    QCoro::Task<std::optional<SessionMap>> getFullSessionData(std::optional<QVariant> localId, std::optional<QString> cloudId,
                                                              std::optional<QString> sharedOwnerId = std::nullopt);
    using LocalSessionIdentity = SavedSessionReader::LocalSessionIdentity;
    QCoro::Task<std::optional<LocalSessionIdentity>> resolveLocalSessionIdentity(QVariant localId, std::optional<QString> cloudId);
    QCoro::Task<std::optional<SessionMap>> getSessionByFirestoreId(QString cloudId);
    QCoro::Task<bool> sessionExistsLocally(qint64 localId);
    // The row's conversations and date; throws like getSession.
    QCoro::Task<SessionMap> getSessionChatInputs(qint64 localId);
    // The stored notes: none without a row; a record with no text when the row has none.
    using LocalSessionNotes = SavedSessionReader::LocalSessionNotes;
    QCoro::Task<std::optional<LocalSessionNotes>> getLocalSessionNotes(std::optional<QVariant> localId, std::optional<QString> cloudId);
    // The row's topic columns (and the suggested topic when the column exists); none when signed out.
    QCoro::Task<std::optional<SessionMap>> readTopicSuggestionState(qint64 localId);
    // An own topic that existed only locally now has its cloud id: its sessions' rows, list entries
    // and cloud documents that name no cloud topic yet get it. Failures are logged and rethrown.
    QCoro::Task<void> propagateConfirmedTopicId(firebase::Firestore *database, qint64 topicId, QString confirmed, QString uid);
    // Whether a change of a session's topic must reload the topic list (counts, last dates).
    static bool shouldRefreshTopicsForSessionTopicChange(const std::optional<SessionMap> &before, const SessionMap &after);
    static std::optional<qint64> normalizeLocalTopicId(const SessionMap &session);
    static std::optional<QString> normalizeRemoteTopicId(const std::optional<SessionMap> &session);
    // Writes both spellings of the topic keys; a team topic has no local topic id.
    static void synchronizeTopicIdentifiers(SessionMap &session);
    // The topic list port when a topic list is there; null otherwise.
    std::shared_ptr<session_history::TopicList> topicList() const;
    // The highlight list port when a highlight list is there; null otherwise.
    std::shared_ptr<session_history::HighlightList> highlightList() const {
        const std::shared_ptr<session_history::HighlightList> &list = options_.ports.highlights;
        return list && list->isAvailable() ? list : nullptr;
    }
    // The local topic of a cloud topic reference (a cloud id, a reserved id or "local_<id>"), from
    // the topic list; none without a match or a topic controller.
    std::optional<qint64> resolveTopicIdFromFirestore(const std::optional<QString> &reference, const QString &caller) const;
    // The same for a document's mapping, while this store exists (none after), logged as `caller`.
    std::shared_ptr<const session_list_projection::LocalTopicIds> localTopicIds(QString caller) const;
    // Waits, at most 10 s, for the topic list's first load; never fails.
    QCoro::Task<void> waitForInitialTopicHydration(QString caller);
    // Gives rows that name a cloud topic but no local one their local topic; the number repaired.
    QCoro::Task<int> repairTopicAssignments(QString uid);

    // ---- export reads and iCloud audio flags (all bounded by the signed-in user)
    QCoro::Task<std::vector<SessionMap>> getAllSessionsForExport();
    QCoro::Task<std::vector<SessionMap>> getSessionsForTopicExport(std::optional<QString> topicCloudId, std::optional<qint64> localTopicId);
    QCoro::Task<std::vector<SessionMap>> getHighlightsForSessionExport(std::optional<qint64> localId, std::optional<QString> cloudId);
    QCoro::Task<void> markNeedsICloudUpload(QString firestoreId);
    QCoro::Task<std::vector<SessionMap>> getSessionsNeedingICloudUpload(QString uid);
    QCoro::Task<void> markICloudUploadComplete(QString firestoreId, QString icloudKey);
    QCoro::Task<void> updateSessionByFirestoreId(QString firestoreId, QString audioFilePath);
    // Every highlight of the user with its session's title ("Unknown Session" without a row), date
    // (now when unknown) and id (the session's cloud id, else the local session id).
    QCoro::Task<std::vector<SessionMap>> getAllHighlightsForExport();
    // Pulls the user's cloud sessions (all, or one topic's) into the local rows before an export;
    // errors are logged and the export goes on with what is local.
    QCoro::Task<void> syncAllCloudSessionsForExport();
    QCoro::Task<void> syncCloudSessionsByTopicForExport(std::optional<QString> topicCloudId, std::optional<qint64> localTopicId);
    // Copies an audio file into the audio folder for a session that has none; answers the stored
    // path, or none (signed out, no row, or the session still has its recording).
    QCoro::Task<std::optional<QString>> attachAudioForSession(qint64 localId, QString sourcePath);
    struct OwnedSessionRow {
        bool inserted = false;
        qint64 localId = 0;
    };
    // The local owner row of a cloud session that receives attachments: found, or inserted from the
    // cloud document, inside the database mutation queue; none when the caller's run is no longer
    // current, the cloud id cannot name a document or the document is another user's.
    QCoro::Task<std::optional<OwnedSessionRow>> ensureOwnedSessionForAttachment(std::function<bool()> fenced, QString cloudId,
                                                                               std::function<bool()> onlineCurrent, QString uid,
                                                                               firebase::Map data);
    QCoro::Task<void> removePreparedSessionForAttachment(qint64 localId, QString cloudId, std::function<bool()> onlineCurrent,
                                                         QString uid);

    // ---- to-dos, cleaned transcripts and the structured-chat flag
    // Any stored to-do form as a list of to-do maps; none for null, "" or a non-list.
    static std::optional<nlohmann::ordered_json> normalizeUserTodos(const nlohmann::ordered_json &value);
    // Writes a session's whole to-do array (local id: the row, then the cloud copy when allowed;
    // cloud id: the cloud copy only, or one to-do marked exported). A text holding an integer names
    // the local row. Logs failures; throws them only with `rethrowOnError` (nothing written, or the
    // local row missing; a failed cloud copy after a local write still counts as written).
    QCoro::Task<void> updateUserTodos(QVariant sessionId, nlohmann::ordered_json userTodos,
                                      std::optional<QString> todoIdToMarkExported = std::nullopt,
                                      bool rethrowOnError = false);
    // A to-do write's session id: an integer-valued text becomes that local id; anything else as given.
    static QVariant todoSessionId(const QVariant &sessionId);
    // Saves a clean-up result unless the transcript changed since `sourceSegments`. Answers the
    // cleaned segments as stored, or "" when nothing was saved. A pair over the cloud budget keeps
    // its segments in the row and in memory; only the cloud copy is saved flat.
    QCoro::Task<std::optional<QString>> saveCleanedTranscript(QVariant sessionId, QString cleanedTranscript,
                                                              std::optional<QString> cleanedTranscriptSegments,
                                                              std::optional<QString> sourceSegments);
    QCoro::Task<void> markSessionAsModernChat(std::optional<QString> firestoreId, std::optional<qint64> localId);
    // Sets one to-do's completion in the session's to-do array (row and memory) and, when the session
    // may go to the cloud, in the cloud document's per-to-do state. An empty to-do id names the
    // first to-do without one (written as a whole array). A text holding an integer names the local
    // row. Errors are logged; thrown only with `rethrowOnError` (including a session or to-do not found).
    QCoro::Task<void> setTodoCompletion(QVariant sessionId, QString todoId, bool completed, bool rethrowOnError = false);
    // With cloud sync on, removes one to-do's due-date override from the cloud document's per-to-do
    // state when the session may go to the cloud. Errors are logged, never thrown.
    QCoro::Task<void> clearTodoDueDateOverride(QVariant sessionId, QString todoId);
    // The to-do state writer of one call, over this store's database, cloud, upload check, held
    // sessions and whole-list write; its account checks use `ticket`.
    SessionTodoStateWriter todoStateWriter(AccountGuard::Ticket ticket);

    // ---- the cloud session count
    // The user's total number of cloud sessions; none until a count succeeded.
    std::optional<qint64> totalSessionCount() const { return countTracker_->count(); }
    SessionCountTracker &countTracker() { return *countTracker_; }
    // Counts now (no retry) and answers the count while the same user is signed in, else none.
    QCoro::Task<std::optional<qint64>> refreshCloudSessionCountForBackfill(QString uid);

    // ---- account
    // At logout: ends live activities and resets the live session controller's cache; never throws.
    QCoro::Task<void> cleanupLiveActivities();
    SessionUploadEligibility &uploadEligibility() { return *uploadEligibility_; }
    // The signed-in account and its regional database, as this store reads them.
    std::shared_ptr<SessionHistoryAccount> account() const { return options_.cloud.account; }
    static constexpr std::chrono::seconds kCloudWriteLimit{10};

    // ---- search
    // At most 5 hits: in-memory title matches, then the database's body and chat hits.
    QCoro::Task<std::vector<session_list_data::SessionSearchResult>> searchSessions(QString query);

    // ---- post-session work of the live session controller
    // Runs `work` as the session's audio turn (never alongside another audio operation of that
    // session); a failed earlier turn does not block it.
    QCoro::Task<std::optional<QString>> runAsSessionAudioTurn(qint64 localId, std::function<QCoro::Task<std::optional<QString>>()> work);

    // ---- cloud listeners paused while this device records and while the App is hidden
    // The live session whose active flag pauses the recent-sessions listener; none: never paused.
    void setLiveSession(std::shared_ptr<LiveSessionPort> liveSession) { liveSession_ = std::move(liveSession); }
    // The App went to the background (false) or came back (true).
    void didChangeAppLifecycleState(bool foreground);
    bool listenersPausedForRecording() const { return listenersPausedForRecording_; }
    bool listenersPausedForLifecycle() const { return listenersPausedForLifecycle_; }
    // Starts the one-time walk of the user's cloud sessions that fills in what this device lacks, when
    // the list has loaded, the database is open, the user is signed in, sync is on and no recording runs.
    void startSessionHistoryBackfill(const QString &uid);
    SessionHistoryBackfillService &historyBackfillService();
    // Hides local sessions whose cloud session is gone (made on first use).
    SessionListMembershipReconciler &sessionListMembership();
    // Removes the hidden sessions from the list and from the selected and current session.
    QCoro::Task<void> applySessionListSuppression();

signals:
    void databaseReadyChanged();
    void sortTypeChanged();
    void sessionFilterChanged();
    void expandedDatesChanged();
    void sessionsChanged();
    void loadingChanged();
    void remoteSyncActiveChanged();
    void viewingSessionChanged();
    void currentSessionChanged();
    void selectedSessionChanged();
    void totalSessionCountChanged();
    void loadingMoreChanged();

private:
    QString currentUid() const;
    AccountGuard::Ticket captureTicket() const;
    bool stillCurrent(const AccountGuard::Ticket &ticket) const;
    void setDatabaseReady(bool ready);
    void setLoading(bool loading);
    // The current account's list load ended: no longer loading, and read once.
    void endListRead();
    void setRemoteSyncActive(bool active);
    void showDatabaseUnavailableScreen();
    void stripSessionBodiesAfterMutation(const QString &producer);
    void expandMostRecentDate();
    // Fills the search index in batches through the database mutation queue.
    void startSearchIndexFill();
    QCoro::Task<void> applySortToSessions();
    SessionFilter withKnownTypes(const SessionFilter &filter) const;
    void rebuildIndexes();
    // The row's or entry's session is hidden as gone from the cloud.
    bool isSuppressedRow(const SessionMap &session) const;

    // False when the rows could not be read (the list is then emptied).
    QCoro::Task<bool> populateSessionsFromLocal(QString uid, AccountGuard::Ticket ticket);
    QCoro::Task<bool> fetchInitialCloudSessions(QString uid, bool refreshRemote, AccountGuard::Ticket ticket);
    QCoro::Task<void> processRemotePage(QString uid, std::shared_ptr<const firebase::QuerySnapshot> page, AccountGuard::Ticket ticket);
    QCoro::Task<bool> upsertRemoteDocument(QString uid, firebase::DocumentSnapshot document, AccountGuard::Ticket ticket);
    QCoro::Task<void> loadLocalOnlySessions(QString uid, AccountGuard::Ticket ticket);
    void subscribeToRecentSessions(const QString &uid);
    void subscribeToActiveSession(const QString &uid);
    // Stops both cloud listeners and forgets what they told.
    void stopCloudListeners();
    QCoro::Task<void> applyActiveSessionState();
    bool isCurrentRecentSessionsListener(const QString &uid, quint64 generation) const;
    // A session gone from the listener's window is removed locally only after a server read shows
    // its document is gone; true when a local row or list entry was removed.
    // What a deletion catch-up run adds to a removal's confirmation.
    class RemovalCatchUp {
    public:
        virtual ~RemovalCatchUp() = default;
        // Limits the removal until the server has confirmed it.
        virtual bool mayRemove() const = 0;
        // Hears that the cloud keeps the session.
        virtual void confirmedKept() = 0;
    };
    // `catchUp`: the catch-up run the confirmation belongs to; none outside one.
    QCoro::Task<bool> confirmAndApplyRemoteRemoval(QString uid, QString firestoreId, quint64 generation,
                                                   std::shared_ptr<RemovalCatchUp> catchUp = nullptr);
    // Looks up deletion markers of local sessions the listener does not show (once per listener
    // instance that completes it); callers do not wait for it.
    QCoro::Task<void> maybeRunDeletionCatchUp(QString uid, std::shared_ptr<const firebase::QuerySnapshot> snapshot, quint64 generation);
    struct RemovalRun;
    QCoro::Task<bool> confirmRemovalSteps(std::shared_ptr<RemovalRun> run);
    QCoro::Task<void> processRemoteSnapshot(QString uid, std::shared_ptr<const firebase::QuerySnapshot> snapshot, quint64 generation,
                                            AccountGuard::Ticket ticket);
    struct CloudMergeResult {
        bool skipped = false;  // the session's deletion is in flight; nothing was written
        std::optional<SessionMap> before;
        std::optional<qint64> localId;
        SessionMap merged;
    };
    QCoro::Task<CloudMergeResult> mergeAndUpsertCloudSessionWithLocalRow(SessionMap cloud, QString uid,
                                                                        std::optional<qint64> localIdHint);
    // Export: loads the cloud-sync preference (a failure is logged) and answers whether sync is on,
    // logging `disabledLog` when it is off; false as well when the store went away meanwhile.
    QCoro::Task<bool> cloudSyncOnForExport(QString disabledLog);
    // Export: maps each cloud document of `snapshot` and merges it into its local row; false when the
    // store went away or the account changed on the way.
    QCoro::Task<bool> mergeCloudSessionsForExport(QString uid, firebase::QuerySnapshot snapshot);
    std::optional<qint64> upsertCloudSessionInLocalDbUnserialized(const SessionMap &merged, const QString &uid,
                                                                  const std::optional<SessionMap> &row);
    bool shouldSuppressReadonlyDatabaseError(const std::exception &error);
    std::vector<SessionMap> querySessionsForList(const QString &uid) const;
    static void sortSessionsListInternal(SessionList &list, SessionSortType sortType);

    // The write phase of updateSession after the change sets are built.
    struct PreparedUpdate;
    QCoro::Task<void> applySessionUpdate(std::shared_ptr<PreparedUpdate> prepared);
    QCoro::Task<void> writeTeamArtifact(std::shared_ptr<PreparedUpdate> prepared);
    // The row write's condition and its arguments (from `index` on).
    static std::string rowWriteGuard(const PreparedUpdate &prepared);
    static void bindRowWriteGuard(SQLite::Statement &statement, int &index, const PreparedUpdate &prepared, qint64 localId);
    QCoro::Task<void> deleteFirestoreSessionAndProjection(QString uid, QString firestoreId);
    // Removes one local row with its chat rows, local highlights and notes; false (nothing removed)
    // when `shouldProceed` says no before the removal starts.
    QCoro::Task<bool> deleteLocalSessionAndArtifacts(qint64 localId, QString uid, std::function<bool()> shouldProceed = {});
    // A deletion whose cloud commit was refused: the session stays listed as a cloud session.
    struct RefusedDeletion {
        qint64 localId = 0;
        QString cloudId;
        bool refused = false;
        std::vector<SessionMap> removed;  // the entries taken out of the list meanwhile
    };
    QCoro::Task<void> keepRefusedDeletionListed(std::shared_ptr<RefusedDeletion> state);
    // Whether the user's row of this local id exists; a failed read throws.
    bool hasLocalRow(qint64 localId, const QString &uid) const;
    QCoro::Task<void> refreshRecoveryArtifactsAfterDestructiveLocalChange();
    static bool isPathInAppStorage(const QString &path);
    // Deletes a recording inside the application's storage; errors are logged, never thrown.
    static void deleteSessionAudio(const QString &path);

    // Brings the sessions other users shared with this user into the list (at the end of a load).
    QCoro::Task<void> loadSharedSessions();

    // Listener pauses (recording: the recent-sessions listener; life cycle: both listeners).
    bool isDeviceCurrentlyRecording();
    void setupSessionActiveWorker();
    void pauseListenersForRecording();
    void resumeListenersAfterRecording(const QString &uid);
    void pauseFirestoreListeners();
    void resumeFirestoreListeners();
    // Starts the chat sweep of the signed-in user, not awaited.
    static void startChatSweep();
    // Starts the legacy upload decisions of the user's undecided rows, not awaited.
    void startLegacyUploadDecisions(const QString &uid);
    // Edits kept back while sync was off: uploaded when the listeners return and before a load's
    // cloud fetch; a winning cloud value replaces the local one.
    QCoro::Task<void> uploadKeptBackEdits(QString uid);
    SessionHistoryKeptBackEdits::Upload keptBackUpload(const QString &uid, SyncOffSessionField field);
    QCoro::Task<void> replayPendingTranscripts(QString uid);
    QCoro::Task<void> replayPendingTranscript(QString uid, QString cloudId);
    bool canReplayTranscript(const QString &uid, const QString &cloudId);
    std::optional<QString> lookupTopicFirestoreId(qint64 topicId, const QString &uid);
    QCoro::Task<void> repairOwnPlaceholderTopicIds(QString uid);
    void scheduleTopicRefresh();
    QCoro::Task<void> applyRemoteNotesLocally(QString uid, QString cloudId, SyncOffSessionField field, QString value);

    Options options_;
    std::shared_ptr<SessionAudioTurns> audioTurns_ = std::make_shared<SessionAudioTurns>();
    std::unique_ptr<SessionCountTracker> countTracker_;
    std::unique_ptr<SessionUploadEligibility> uploadEligibility_;
    std::unique_ptr<SessionSpeakerMapStore> speakerMapStore_;
    // The live session's record over this store (session_history_live.cpp), and its held session,
    // which the store's other chapters read and edit in place.
    class CurrentSessionStore;
    std::unique_ptr<CurrentSessionRecord> makeCurrentRecord();
    std::unique_ptr<CurrentSessionRecord> currentRecord_;
    // The reads of one session over this store (session_history_live.cpp).
    class SessionReaderStore;
    std::unique_ptr<SavedSessionReader> makeSessionReader();
    std::unique_ptr<SavedSessionReader> sessionReader_;
    std::optional<SessionMap> selectedSession_;
    SessionRemovalLedger pendingCloudDeletions_;
    // Topic filings made here whose cloud write has not settled yet, by cloud id: until it has,
    // the cloud's list entry cannot know them and must not take them back.
    struct TopicFiling {
        QString uid;
        nlohmann::ordered_json topic;  // topic_firestore_id, topicId, topic_org_id, topicOrgId
        quint64 seq = 0;
    };
    std::map<QString, TopicFiling> topicFilingsInFlight_;
    quint64 topicFilingSeq_ = 0;
    std::shared_ptr<const firebase::DocumentSnapshot> lastCloudPageDocument_;
    bool isLoadingMore_ = false;
    firebase::ListenerRegistration recentSessionsSubscription_;
    quint64 recentSessionsListenerGeneration_ = 0;
    firebase::ListenerRegistration activeSessionSubscription_;
    std::shared_ptr<LiveSessionPort> liveSession_;
    std::shared_ptr<session_history::ExplicitSessionUpdates> explicitSessionUpdates_;
    // The store's side of the history backfill (session_history_cloud_sync.cpp).
    class HistoryBackfillSources;
    // The store's side of one to-do state write (session_history_todo_state.cpp).
    class TodoStateStore;
    // The store's side of its speaker map writer (session_history_live.cpp).
    class SpeakerMapNeighbours;
    // The store's side of its list membership (session_history_membership.cpp).
    class MembershipSources;
    // The store's side of one deletion catch-up run (session_history_remote.cpp).
    class DeletionCatchUpSteps;
    // The store's side of a kept-back upload (session_history_sync_off_replay.cpp).
    class KeptBackUploadStore;
    std::shared_ptr<SessionHistoryBackfillService> historyBackfillServiceInstance_;
    std::shared_ptr<SessionListMembershipReconciler> sessionListMembershipInstance_;
    QMetaObject::Connection sessionActiveWorker_;
    bool lastSessionActive_ = false;
    bool listenersPausedForRecording_ = false;
    bool listenersPausedForLifecycle_ = false;
    std::optional<QString> activeSessionId_;
    // One pending removal confirmation per cloud id; a session that comes back drops its token.
    std::map<QString, std::shared_ptr<int>> remoteRemovalTokens_;
    std::optional<quint64> lastCatchUpListenerGeneration_;
    std::set<quint64> deletionCatchUpGenerations_;
    // Users whose cloud documents' placeholder topic references were repaired in this run.
    std::set<QString> repairedPlaceholderTopicIds_;
    ClockTimer *remoteUpsertDebounce_ = nullptr;
    bool closed_ = false;
    bool userLoadedMorePages_ = false;
    DatabaseHandle database_;
    bool databaseReady_ = false;
    bool hasSuggestedTopicColumn_ = false;
    bool databaseUnavailableScreenShown_ = false;
    bool initialised_ = false;

    SessionList sessions_;
    // Row positions by cloud id and by local id, one entry a key, sorted by key: a pair a row instead
    // of a tree node (the list's rows number in the thousands).
    std::vector<std::pair<QString, int>> sessionIndexById_;
    std::vector<std::pair<qint64, int>> sessionIndexByLocalId_;
    SessionFilter sessionFilter_;
    SessionSortType sortType_ = SessionSortType::MostRecent;
    std::set<QDate> expandedDates_;
    QStringList knownSessionTypes_;
    bool isLoading_ = false;
    bool isRemoteSyncActive_ = false;
    bool isViewingSession_ = false;
    std::optional<QString> selectedSessionFirestoreId_;
    bool scrollToSelected_ = false;
    bool hasMoreSessions_ = true;
    bool initialCloudFetchCompleted_ = false;
    bool hasLoadedSessions_ = false;
    bool listRead_ = false;
    bool localListComplete_ = false;
    bool readonlyErrorReported_ = false;

    AccountGuard accountGuard_;
    SerialQueue databaseMutationQueue_;
    std::unique_ptr<SerialQueue> sessionListMutationQueue_;
};
