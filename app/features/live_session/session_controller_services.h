#pragma once

#include "core/models/planned_session.h"

// What the live session controller asks of its neighbours: the session store, the cloud session
// tracker, the one-active-session guard and the speech-to-text providers, each as a narrow
// interface of exactly the operations the controller calls. The App plugs the registered services
// in behind them (shell/session_controller_app_services.cpp); tests plug scripted twins in.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The meeting AI offers its recap and minutes requests through its ports.
#include "features/meeting_ai/ports.h"
#include "core/config/settings_enums.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
// A saved session's changes are the history store's own typed patch.
#include "features/history/ports.h"

class AccountDatabase;
class AppStateController;
namespace capture {
class LiveCapture;
}
class SpeechEngine;

namespace speech {
class LiveWhisperSeparations;
class OmiTranscripts;
}

namespace live_session {

struct AppUserSourceEvidence;

// One session row, keyed by its column names ("id", "firestore_id", "transcript", "is_active", ...).
using SessionRow = nlohmann::ordered_json;

// The session history store, as far as the live session writes it.
class SessionStore {
public:
    virtual ~SessionStore() = default;
    // The current (live or restored) row; none when there is none.
    virtual std::optional<SessionRow> currentSession() const = 0;
    // Replaces the current row (a resume after a restart makes the fetched row current).
    virtual void setCurrentSession(SessionRow row) = 0;
    // Inserts the row of a new live session and makes it the current row, active.
    virtual QCoro::Task<void> startNewSession(NewSessionRecord record) = 0;
    // Updates the current row (nothing without a signed-in user or a current row).
    virtual QCoro::Task<void> updateCurrentSession(CurrentSessionPatch update) = 0;
    // Updates one saved session by its local id.
    virtual QCoro::Task<void> updateSession(qint64 localId, SessionPatch update) = 0;
    // The current row (in memory) is no longer active when its local or cloud id matches.
    virtual void markSessionInactive(std::optional<QString> cloudId, std::optional<qint64> localId) = 0;
    // The saved row of a local id for the signed-in user; none when there is none.
    virtual QCoro::Task<std::optional<SessionRow>> getSession(qint64 localId) = 0;
    // Deletes one saved session of the signed-in user (its recording too when asked).
    virtual QCoro::Task<void> deleteSession(qint64 localId, bool deleteAudio) = 0;
    // The named columns of the row with this local id (table "sessions", any user); none without
    // a row. A failed read throws. A store that keeps no rows answers none.
    virtual QCoro::Task<std::optional<SessionRow>> readSessionColumns(qint64 localId, QStringList columns) {
        Q_UNUSED(localId);
        Q_UNUSED(columns);
        co_return std::nullopt;
    }
    // The fullest view of a saved session known by its cloud id; none when there is none. A store
    // that keeps no rows answers none.
    virtual QCoro::Task<std::optional<SessionRow>> getSessionByCloudId(QString cloudId) {
        Q_UNUSED(cloudId);
        co_return std::nullopt;
    }
    // Updates a saved session known only by its cloud id. A store that keeps no rows refuses.
    virtual QCoro::Task<void> updateSessionByCloudId(QString cloudId, SessionPatch update) {
        Q_UNUSED(cloudId);
        Q_UNUSED(update);
        throw std::logic_error("This session store cannot update a session by its cloud id");
        co_return;
    }
    // The stored speaker map of a saved session (its cloud id first, else its local id) in its
    // stored form; none when there is no row. A store that keeps no rows answers none.
    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> readPersistedSpeakerMap(std::optional<QString> cloudId,
                                                                                       qint64 localId) {
        Q_UNUSED(cloudId);
        Q_UNUSED(localId);
        co_return std::nullopt;
    }
    // Notes on this device whether the session's Whisper speaker labels are unavailable (true) or
    // came (false). A store that keeps no rows notes nothing.
    virtual QCoro::Task<void> persistWhisperLabelAvailability(qint64 localId, bool unavailable) {
        Q_UNUSED(localId);
        Q_UNUSED(unavailable);
        co_return;
    }
    // Marks the session's compressed recording as still to be copied to iCloud.
    virtual QCoro::Task<void> markNeedsICloudUpload(QString cloudId) {
        Q_UNUSED(cloudId);
        co_return;
    }
    // Removes only the recording of a saved session (its path on the row and in the list, and the
    // file when it lies in the App's storage), as that session's audio turn. Failures are thrown.
    virtual QCoro::Task<void> deleteAudioForSession(qint64 localId) {
        Q_UNUSED(localId);
        throw std::logic_error("This session store cannot delete a recording");
        co_return;
    }
    // Visits the signed-in user's session list as loaded (rows by column name).
    virtual void forEachListedSession(const std::function<void(const SessionRow &)> &visit) const { Q_UNUSED(visit); }
    // Runs `work` as the session's audio turn, never alongside another audio operation of the
    // same session. A store without turns just runs it.
    virtual QCoro::Task<std::optional<QString>> runAsSessionAudioTurn(qint64 localId,
                                                                      std::function<QCoro::Task<std::optional<QString>>()> work) {
        Q_UNUSED(localId);
        QCoro::Task<std::optional<QString>> running = work();
        co_return co_await std::move(running);
    }
};

// The recap of a finished session (title, recap, to-dos), or its failure summary.
class MeetingSummary {
public:
    virtual ~MeetingSummary() = default;
    virtual QCoro::Task<nlohmann::ordered_json> generateSummary(MeetingSummaryRequest request) = 0;
};

// The detailed minutes of a finished session; failures reach the caller.
class MeetingMinutes {
public:
    virtual ~MeetingMinutes() = default;
    virtual QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request) = 0;
};

// The cloud session document of the live session.
class SessionTracker {
public:
    virtual ~SessionTracker() = default;
    virtual void prepareSessionId(bool uploadAdmission) = 0;
    virtual QString getSessionId() = 0;
    // Creates the cloud document (with the custom type's id and frozen snapshot, the frozen context,
    // and a plan's title and notes, when given), the start lock and the active-session marker.
    virtual QCoro::Task<void> startSession(QString sessionType, std::optional<QString> customSessionTypeId,
                                           std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot,
                                           std::optional<QString> topicId, std::optional<QString> title,
                                           std::optional<QString> notes, QString transcriptSource,
                                           std::optional<SessionContextSnapshot> sessionContextSnapshot) = 0;
    virtual void setTranscriptCircuitEngineId(QString engineId) = 0;
    // Appends final text to the document's transcript; an interim update writes nothing.
    virtual QCoro::Task<void> updateTranscript(QString text, bool isInterim) = 0;
    // Replaces the live document's transcript with the whole text (a transcript that arrives
    // whole, as the wearable's does). A tracker without a cloud writes nothing.
    virtual QCoro::Task<void> replaceLiveTranscript(QString sessionId, QString text) {
        Q_UNUSED(sessionId);
        Q_UNUSED(text);
        co_return;
    }
    // Writes the stop's structured turns of the live document with the session's speaker map
    // (its stored form). A tracker without a cloud writes nothing.
    virtual QCoro::Task<void> updateTranscriptSegments(nlohmann::ordered_json segments, QString sessionId,
                                                       nlohmann::ordered_json speakerMap) {
        Q_UNUSED(segments);
        Q_UNUSED(sessionId);
        Q_UNUSED(speakerMap);
        co_return;
    }
    // The tracker's own pause bookkeeping: no cloud write at the pause; the resume writes the
    // document's pause-end fields.
    virtual void markPaused(QDateTime pauseStart) = 0;
    virtual void setPausedState() = 0;
    // Ends the cloud session: end fields, marker and lock cleared. Never throws.
    virtual QCoro::Task<void> endSession() = 0;
    // Ends the cloud session an earlier run left live, with the seconds its recording holds,
    // whatever the sync setting. Never throws.
    virtual QCoro::Task<void> endSessionLeftByGoneRun(QString sessionId, std::chrono::seconds recorded) = 0;
    // Forgets the session id and the pause state.
    virtual QCoro::Task<void> resetUserData() = 0;
    // Writes a finished session's result to its cloud document; logs its own failures. A tracker
    // without a cloud writes nothing.
    struct FinishedSession {
        QString firestoreId;
        int duration = 0;  // minutes
        std::optional<QString> conversations;
        std::optional<QString> customSessionTypeId;
        std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
        std::optional<QString> recap;
        std::optional<nlohmann::ordered_json> sessionContextSnapshot;
        std::optional<QString> sessionType;
        std::optional<QString> title;  // none: the document keeps its title
        QString transcript;
        nlohmann::ordered_json userTodos = nlohmann::ordered_json::array();
        // The structured turns and the speaker map (its stored form) travel only together.
        std::optional<nlohmann::ordered_json> transcriptSegments;
        std::optional<nlohmann::ordered_json> speakerMap;
    };
    virtual QCoro::Task<void> syncFinishedSession(FinishedSession session) {
        Q_UNUSED(session);
        co_return;
    }
};

// Speaker names for the language model: which speaker label is which person. Fail-open: a
// failure answers the transcript unchanged.
class SpeakerNaming {
public:
    virtual ~SpeakerNaming() = default;
    struct Identification {
        nlohmann::ordered_json result;  // the identification result, handed on to later generations
        QString transcript;             // speaker labels replaced by names where known
        bool namesSubstituted = false;
    };
    struct Request {
        std::optional<QString> firestoreId;
        QString purpose;
        qint64 sessionId = 0;
        QString transcript;
        std::optional<qint64> topicId;
        std::optional<QString> topicFirestoreId;
        std::optional<QString> structuredTurns;
        QString sourceEvidenceAttemptId;
        std::shared_ptr<const AppUserSourceEvidence> appUserSourceEvidence;  // none without evidence
    };
    virtual QCoro::Task<Identification> identifyForGeneration(Request request) = 0;
    // The transcript with the names of an earlier identification (no second identification).
    virtual QCoro::Task<Identification> transcriptForGeneration(std::optional<QString> firestoreId, QString purpose,
                                                                nlohmann::ordered_json identification, qint64 sessionId,
                                                                QString transcript) = 0;
};

// The topic a finished session that is filed under none may be suggested for.
class TopicSuggestions {
public:
    virtual ~TopicSuggestions() = default;
    // The topic candidates for the summary; none when no suggestion is made (a retry, a session
    // already filed, no topics). Catches its own failures.
    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> begin(bool isRetry, std::optional<SessionRow> storedSession) = 0;
    // Stores the topic the summary chose among the candidates. Catches its own failures.
    virtual QCoro::Task<void> persist(qint64 sessionId, std::optional<QString> suggestedTopicKey) = 0;
};

// The overview of a topic, regenerated after one of its sessions ended.
class TopicOverview {
public:
    virtual ~TopicOverview() = default;
    struct Topic {
        std::optional<qint64> localId;
        QString cloudId;
        QString name;
        std::optional<QString> cachedOverview;  // JSON text
    };
    // The topic with its fresh overview; none when there is no such topic.
    virtual QCoro::Task<std::optional<Topic>> regenerateAndCache(std::optional<QString> topicFirestoreId, std::optional<qint64> topicId) = 0;
    // Whether the overview may go with the session's webhook event (the session's topic scope
    // holds this topic and the overview came from uploadable sources).
    virtual QCoro::Task<bool> mayAttachInsights(std::optional<QString> sessionFirestoreId, std::optional<qint64> sessionId,
                                                Topic topic) = 0;
};

// The cross-device guard: the signed-in user's active session and start lock.
class ActiveSessionGuard {
public:
    virtual ~ActiveSessionGuard() = default;
    // Maps with "sessionId", "deviceType" and "isStale"; none when there is none.
    virtual QCoro::Task<std::optional<QVariantMap>> checkForActiveSession() = 0;
    virtual QCoro::Task<std::optional<QVariantMap>> checkForStartLock() = 0;
    // Clears the signed-in user's active session in the cloud.
    virtual QCoro::Task<void> forceClearActiveSession() = 0;
};

enum class SttErrorType { authentication, configuration, connection, limit, processing, rateLimit };
QString sttErrorTypeName(SttErrorType type);

// One event of a cloud transcription stream.
struct ProviderEvent {
    enum class Type { transcript, error, disconnected, connected, metadata };
    Type type = Type::transcript;
    QString text;  // transcript events
    bool isFinal = false;
    bool hasResult = true;
    QString errorCode;  // error events
    QString errorMessage;
    SttErrorType errorType = SttErrorType::connection;
    bool hasError = true;
};

// The audio the provider transcribes: blocks of 16 kHz mono 16-bit PCM, kept by nobody.
class PcmBroadcast : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void add(const QByteArray &block) { emit blockAdded(block); }
signals:
    void blockAdded(const QByteArray &block);
};

// A running transcription of one provider connection. Events arrive through the callbacks given
// to listen(); cancel() or destruction ends it (no event after).
class ProviderEventStream {
public:
    virtual ~ProviderEventStream() = default;
    virtual void listen(std::function<void(const ProviderEvent &)> onEvent, std::function<void(const QString &)> onError) = 0;
    virtual QCoro::Task<void> cancel() = 0;
};

// The speech-to-text provider manager.
class SttProviders {
public:
    virtual ~SttProviders() = default;
    virtual QString selectedProviderId() const = 0;
    virtual bool isConnected() const = 0;
    virtual QCoro::Task<void> connectProvider() = 0;
    virtual QCoro::Task<void> disconnectProvider() = 0;
    virtual QCoro::Task<bool> providerHasApiKey(QString id) = 0;
    virtual void startMaxDurationTimer() = 0;
    // Throws when no cloud provider is connected.
    virtual std::unique_ptr<ProviderEventStream> transcribeAudioStream(PcmBroadcast *audio) = 0;
};
// "whisper", "parakeet", "nemotron", "nemotron_multilingual".
bool isLocalProvider(const QString &id);

// The desktop's managed default speech engine, as far as a session start reads it.
class SpeechDefault {
public:
    virtual ~SpeechDefault() = default;
    // Lets a pending switch of the default engine settle and reloads whether the default is managed.
    virtual QCoro::Task<void> prepareSessionStart() = 0;
    virtual bool managedDefault() const = 0;
    // The managed English-only engine must not run this session (the meeting language is another).
    virtual bool englishGuard() const = 0;
};

// The speech-model upgrade that may be offered once a session has ended. Models are the offering
// service's own numbers.
class ModelUpgradePrompt {
public:
    virtual ~ModelUpgradePrompt() = default;
    // The model to offer; none unless the session produced a transcript (the service has more rules).
    virtual QCoro::Task<std::optional<int>> recommendedModel(bool sessionHadTranscript) = 0;
    // The managed default's own download runs (the offer would compete with it).
    virtual bool managedDownloadInFlight() const = 0;
    // Shows the offer; true when the user chose to download.
    virtual QCoro::Task<bool> showPrompt(int model) = 0;
    virtual QCoro::Task<void> handleDownloadChoice(int model) = 0;
};

// The on-device Whisper engine's model files, as the start's free-space check reads them.
struct WhisperModelFiles {
    QString model;              // the file the engine loads for the session
    QString shortContextModel;  // the smaller file serving the live context
    QString bundledDirectory;   // where the engine keeps its copies of the models shipped with the App
};

// How the Whisper engine is to treat its next initialisation, as the GPU memory dialog decided.
enum class WhisperNextInit { autoDowngrade, bypassVramCheck };

// The live activity of the session: a status surface outside the window (the desktop's adapter
// shows nothing). Every call is guarded by the controller; a failure never reaches the session.
class LiveActivityHandler {
public:
    virtual ~LiveActivityHandler() = default;
    // The meeting id of the activity the handler tracks; none when it tracks none.
    virtual std::optional<QString> meetingId() const = 0;
    virtual QCoro::Task<void> onSessionStarted(std::optional<QString> tip, QString meetingId, qint64 startEpochMs) = 0;
    virtual QCoro::Task<void> onSessionPaused(QString meetingId, qint64 pausedAtEpochMs, qint64 totalPausedMs) = 0;
    virtual QCoro::Task<void> onSessionResumed(QString meetingId, qint64 resumedAtEpochMs, qint64 totalPausedMs) = 0;
    virtual QCoro::Task<void> onSessionEnded(QString meetingId) = 0;
};

// Product analytics of live sessions; each report is sent without waiting and never fails.
class SessionAnalytics {
public:
    virtual ~SessionAnalytics() = default;
    virtual void sessionStarted(QString analyticsSessionId, QString sessionType, QString transcriptSource, bool hasTopic,
                                bool hasContext) = 0;
    virtual void sessionCompleted(QString analyticsSessionId, QString durationBucket, QString completionClass) = 0;
};

// The App's services the controller reaches, as they are registered at the moment of the call:
// each answers none while it is not there (a required one then fails the operation that needs it,
// "<Type> not found in getter").
class Neighbours {
public:
    virtual ~Neighbours() = default;
    virtual SessionStore *sessionStore() = 0;
    virtual SessionTracker *sessionTracker() = 0;
    virtual ActiveSessionGuard *activeSessionGuard() = 0;
    virtual SttProviders *sttProviders() = 0;  // none: on-device only
    virtual SpeechDefault *speechDefault() = 0;
    virtual ModelUpgradePrompt *modelUpgradePrompt() = 0;
    virtual LiveActivityHandler *liveActivityHandler() = 0;
    virtual SpeechEngine *speechEngine() = 0;  // the on-device engine (Whisper)
    virtual MeetingSummary *meetingSummary() = 0;
    virtual MeetingMinutes *meetingMinutes() = 0;  // none: no minutes
    virtual SpeakerNaming *speakerNaming() = 0;    // none: no names
};

// The settings and account facts a session reads when it needs them.
class SessionSettings {
public:
    virtual ~SessionSettings() = default;
    virtual QString currentUid() const = 0;
    // The "live activities" setting.
    virtual bool liveActivitiesEnabled() const = 0;
    virtual bool recordingEnabled() const = 0;
    // The "keep audio cache for speech-to-text" setting.
    virtual bool keepAudioCacheForStt() const = 0;
    virtual bool cloudSyncEnabled() const = 0;
    // Whether the session may be uploaded, decided when it starts.
    virtual QCoro::Task<bool> uploadAdmission() = 0;
    // The tier name of the Whisper model size setting: "small", "regular" or "large".
    virtual QString whisperModelTier() const = 0;
    // Directories inside which a recording or a speech-to-text cache file may be deleted.
    virtual QStringList deletableAudioDirectories() const = 0;
    // The selected AI provider setting ("local", "cloud", ...).
    virtual QString selectedAiProvider() const = 0;
    // The user switched AI processing off: no language-model calls.
    virtual bool aiProcessingOff() const = 0;
};

// Who else holds the speech engines and the local model, and what the session asks of them.
class EngineGates {
public:
    virtual ~EngineGates() = default;
    // The engine's model files when the on-device engine is Whisper (none: no free-space check
    // before it loads), and whether its large model `name` was downloaded and is usable.
    virtual std::optional<WhisperModelFiles> whisperModelFiles() = 0;
    virtual QCoro::Task<bool> largeModelDownloaded(QString name) = 0;
    // Passes the GPU memory dialog's answer to `engine` before the start runs again; nothing when
    // it is not the Whisper engine.
    virtual void prepareWhisperNextInit(SpeechEngine *engine, WhisperNextInit how) = 0;
    // The language-model service's session hold: set whenever a session becomes live, cleared when
    // a background chain ends while no session is live.
    virtual void holdLocalAiSession() = 0;
    virtual void releaseLocalAiSessionHold() = 0;
    // A device self-test of the local AI owns the speech engines and the local model: no session
    // starts or resumes meanwhile. The cancel completes once it has let go of the engine (at once
    // when none runs).
    virtual bool deviceSelfTestRunning() const = 0;
    virtual QCoro::Task<void> cancelDeviceSelfTest() = 0;
    // The local AI runtime may be unusable until the App restarts.
    virtual bool localAiRestartRequired() const = 0;
    // A media import owns the speech engines: no session starts meanwhile.
    virtual bool mediaImportRunning() const = 0;
    // Completes when the selected AI route can serve the session (processing switched off is
    // fine); throws LLMException after telling the user why not.
    virtual QCoro::Task<void> requireSelectedAiReady() = 0;
    // Throws LLMException while the local AI worker cannot take work.
    virtual void requireLocalAiProcessReady() = 0;
};

// The attachments and reference answers that go with the live session.
class LiveAttachments {
public:
    virtual ~LiveAttachments() = default;
    // Starts reading in the attachments of the live session with this cloud id, of its saved context
    // and of its topic; completes after at most 2 s while the reading goes on.
    virtual QCoro::Task<void> prepareLiveSession(QString firestoreId, std::optional<QString> contextId) = 0;
    // Starts reading in the attachments of the topic the live session now belongs to.
    virtual QCoro::Task<void> prepareLiveTopic() = 0;
    // Completes once the attachments being prepared for the live session with this cloud id have
    // settled, at most 2 s later; at once when none are.
    virtual QCoro::Task<void> waitForLiveSession(std::optional<QString> firestoreId) = 0;
    // Lets go of the on-device embedding work that capture needs the resources of; never fails.
    virtual QCoro::Task<void> releaseEmbeddingForCapture() = 0;
    // Ends the running reference answer of the live session; called at every stop.
    virtual QCoro::Task<void> stopReferenceAnswers() = 0;
    // After a session ended through the end dialog with no speech-model offer due: whether usable
    // files were around it (its reference context, its cloud id), and the search-model
    // recommendation that may follow, answering whether one was shown.
    virtual QCoro::Task<bool> fileContextFilesInPlay(QString referenceContextId, QString sessionId) = 0;
    virtual QCoro::Task<bool> fileContextMaybeShow(bool filesInPlay) = 0;
};

// Sends the recap e-mail of a stored session: whether it went, and why nothing was sent when the
// mailer skipped it.
struct RecapEmailOutcome {
    bool sent = false;
    QString skippedReason;
};
// The export of a session's to-dos to the user's webhooks: how many went, how many failed.
struct TodoExportCounts {
    int succeeded = 0;
    int failed = 0;
};

// What follows a session: the list, the plan it came from, the prompts, the recap and minutes
// switches and language, the chat the recap reads, the topic, the webhooks, the mail, the to-do
// export, the attribution milestone, the iCloud copy of its recording and the product analytics.
class FollowUps {
public:
    virtual ~FollowUps() = default;
    // Reloads the session list (a background finalization has ended, a paused session was saved).
    virtual QCoro::Task<void> reloadSessionList() = 0;
    // Removes the plan a started session came from when the signed-in account is still the one
    // that started it; never throws.
    virtual QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot plan, QString currentUid, QString startUid) = 0;
    // The prompts that may follow a finished session, each deciding a little later whether to ask
    // (the rating first, then the referral).
    virtual void scheduleRatingPrompt() = 0;
    virtual void scheduleReferralPrompt() = 0;
    // Whether the signed-in account wants detailed minutes, and the recap e-mailed, after each
    // session (failures answer false), and its app-language code the recaps and minutes are
    // written in (failing: "en").
    virtual QCoro::Task<bool> autoMinutesEnabled() = 0;
    virtual QCoro::Task<bool> autoRecapEnabled() = 0;
    virtual QCoro::Task<QString> userLanguage() = 0;
    // The live session's chat as structured maps.
    virtual nlohmann::ordered_json liveStructuredConversations() = 0;
    // A stored session's chat as question/answer text, and as structured maps.
    virtual QCoro::Task<QString> chatHistoryAsQa(std::optional<QString> firestoreId, std::optional<qint64> localId) = 0;
    virtual QCoro::Task<nlohmann::ordered_json> structuredChatHistory(std::optional<QString> firestoreId,
                                                                      std::optional<qint64> localId) = 0;
    // Topic suggestions and overviews; none: no suggestion, no topic data.
    virtual TopicSuggestions *topicSuggestions() = 0;
    virtual TopicOverview *topicOverview() = 0;
    // The "session.created" webhook event of a session just started ({id, firestore_id, title,
    // date}), and the "session.ended" event of a completed one. Not awaited.
    virtual void createSessionStartedEvent(nlohmann::ordered_json session) = 0;
    virtual void createSessionEndedEvent(nlohmann::ordered_json completedSession, std::optional<nlohmann::ordered_json> topicData) = 0;
    // Whether this build sends recap e-mails at all, and the sending (throws when it failed).
    virtual bool sendsRecapEmails() const = 0;
    virtual QCoro::Task<RecapEmailOutcome> sendRecapEmail(nlohmann::ordered_json payload) = 0;
    // The "auto_export_todos" preference, and the export of a session's to-dos.
    virtual bool autoExportTodos() const = 0;
    virtual QCoro::Task<TodoExportCounts> exportTodos(nlohmann::ordered_json todos, qint64 sessionId, QString firestoreId, QString uid) = 0;
    // The attribution milestone of the user's `completedCount`-th own session.
    virtual QCoro::Task<void> sessionMilestone(int completedCount, std::optional<QString> sessionType) = 0;
    // iCloud audio sync: whether it is on, and the upload of a compressed recording.
    virtual bool icloudAudioSyncEnabled() const = 0;
    virtual QCoro::Task<bool> uploadSessionAudio(QString firestoreId, QString path) = 0;
    // Product analytics of live sessions; none: no reports.
    virtual SessionAnalytics *analytics() = 0;
};

// Follow-ups that do nothing: no reload, prompt, event, export, milestone or upload, automatic
// minutes and recaps off, English, and a recap e-mail that cannot be sent. What `noServices()`
// gives, and the base of follow-ups that answer only some themselves.
class NoFollowUps : public FollowUps {
public:
    QCoro::Task<void> reloadSessionList() override;
    QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot plan, QString currentUid, QString startUid) override;
    void scheduleRatingPrompt() override;
    void scheduleReferralPrompt() override;
    QCoro::Task<bool> autoMinutesEnabled() override;
    QCoro::Task<bool> autoRecapEnabled() override;
    QCoro::Task<QString> userLanguage() override;
    nlohmann::ordered_json liveStructuredConversations() override;
    QCoro::Task<QString> chatHistoryAsQa(std::optional<QString> firestoreId, std::optional<qint64> localId) override;
    QCoro::Task<nlohmann::ordered_json> structuredChatHistory(std::optional<QString> firestoreId, std::optional<qint64> localId) override;
    TopicSuggestions *topicSuggestions() override;
    TopicOverview *topicOverview() override;
    void createSessionStartedEvent(nlohmann::ordered_json session) override;
    void createSessionEndedEvent(nlohmann::ordered_json completedSession, std::optional<nlohmann::ordered_json> topicData) override;
    bool sendsRecapEmails() const override;
    QCoro::Task<RecapEmailOutcome> sendRecapEmail(nlohmann::ordered_json payload) override;
    bool autoExportTodos() const override;
    QCoro::Task<TodoExportCounts> exportTodos(nlohmann::ordered_json todos, qint64 sessionId, QString firestoreId, QString uid) override;
    QCoro::Task<void> sessionMilestone(int completedCount, std::optional<QString> sessionType) override;
    bool icloudAudioSyncEnabled() const override;
    QCoro::Task<bool> uploadSessionAudio(QString firestoreId, QString path) override;
    SessionAnalytics *analytics() override;
};

// The window's and the desktop's notices about the live session's audio.
class SessionNotices {
public:
    virtual ~SessionNotices() = default;
    // Shows (true) or withdraws (false) the sticky microphone-lost notice.
    virtual void microphoneLostNotice(bool show, QString title, QString body) = 0;
    // The audio warning the window's banner shows for the live session.
    virtual void audioWarningKind(std::optional<AudioWarningKind> kind) = 0;
    // The sticky "session ended" notice after a session was ended for an audio fault, and its
    // withdrawal when the next session starts.
    virtual void sessionEndedNotice(QString title, QString body) = 0;
    virtual void dismissSessionEndedNotice() = 0;
};

// Everything the controller reaches outside itself. Every port is required (the controller
// refuses a null one); `noServices()` answers as a controller with nothing around it.
struct Services {
    using RecapEmailOutcome = live_session::RecapEmailOutcome;
    using TodoExportCounts = live_session::TodoExportCounts;
    std::shared_ptr<Neighbours> neighbours;
    std::shared_ptr<SessionSettings> settings;
    std::shared_ptr<EngineGates> engines;
    std::shared_ptr<LiveAttachments> attachments;
    std::shared_ptr<FollowUps> followUps;
    std::shared_ptr<SessionNotices> notices;
    // The App's capture; none reads as a capture that is not there.
    QPointer<capture::LiveCapture> audioManager;
    // The App's foreground state, passed in by start-up: a capture recovery that waits for the App
    // to come back to the foreground is retried when it does (none: no such retry).
    QPointer<AppStateController> appState;
    // The signed-in account's document database: the wearable's binding and the cross-device
    // markers a forced end clears (none: those writes fail, and a stale binding is never ended).
    std::shared_ptr<AccountDatabase> accountDatabase;
    // The wearable's live transcript of a cloud session (none: a wearable session gets none).
    std::shared_ptr<speech::OmiTranscripts> omiTranscripts;
    // Where a Whisper session's speakers are separated at finalize (none: they are not, and its
    // labels stay missing).
    std::shared_ptr<speech::LiveWhisperSeparations> whisperSeparations;
};

// Ports that answer as if nothing were there: no services, settings off (live activities and the
// audio cache on), no engine is held by anyone else, nothing to attach, follow or notify.
Services noServices();

}  // namespace live_session
