#pragma once

// What the session details overlay and its controller read of the App's live-session services and
// the session history store, as one narrow port: the account's active session, this device's live
// session and its speech engine's text, the session followed from another device, the history
// store's list, live row and selected session, its reads of one session, the session's highlights
// and the desktop layout mode. Each value has a change signal that fires after the value changed.
#include "core/config/settings_enums.h"
#include "core/models/custom_session_type.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/meeting_type.h"
#include "core/models/highlight.h"
#include "core/models/session_context.h"
#include "core/models/session_context_snapshot.h"
#include "core/models/session_speaker_map.h"
#include "features/history/ports.h"
#include "features/meeting_ai/ports.h"
#include "features/session_details/session_map_readers.h"
#include "features/topics/ports.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The team topic a session was filed under when a recap or detailed notes of it began that drew on
// the team's history: they are stored only while the session is still filed there.
struct TeamArtifactTopic {
    QString sessionCloudId;
    QString topicCloudId;
    QString orgId;
    bool operator==(const TeamArtifactTopic &) const = default;
};

class SessionWebhookExport;

class SessionDetailsSources : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using QObject::QObject;

    // The live text of the speech engine of this device's live session.
    struct LiveTranscript {
        QString permanent;
        QString temp;
    };

    // The header menu's export to webhooks; none leaves the menu entry out.
    virtual SessionWebhookExport *webhookExport() const { return nullptr; }

    // The account's active session (cloud id) and whether it runs on another device.
    virtual std::optional<QString> activeSessionId() const = 0;
    virtual bool isRemoteSession() const = 0;
    // This device's live session.
    virtual bool isSessionActive() const = 0;
    virtual bool isSessionPaused() const = 0;
    virtual int engineGeneration() const = 0;
    // The text of the engine the live session runs now (the registered Whisper engine when the
    // live session's own engine cannot be had).
    virtual LiveTranscript liveTranscript() const = 0;
    // Whether the session key (cloud id, else local id) is being post-processed.
    virtual bool isProcessingInBackground(const QString &sessionKey) const = 0;

    // Following a session live on another device.
    virtual bool isRealtimeSyncMode() const = 0;
    virtual std::optional<Json> followedSession() const = 0;
    virtual bool isRemotePaused() const = 0;

    // The history store.
    virtual const SessionList &sessions() const = 0;
    virtual std::optional<Json> currentSession() const = 0;
    virtual std::optional<Json> selectedSession() const = 0;
    // The signed-in user's row; throws when there is none.
    virtual QCoro::Task<Json> getSession(qint64 localId) = 0;
    // The local row merged with the cloud document (shared copies included); none when neither exists.
    virtual QCoro::Task<std::optional<Json>> getFullSessionData(std::optional<Json> localId, std::optional<QString> cloudId,
                                                                std::optional<QString> sharedOwnerId) = 0;

    // Whether the session (local id, cloud id, both as text) has highlights.
    virtual bool hasHighlightsForSession(const QString &localId, const QString &cloudId) const = 0;
    // The stored desktop layout mode.
    virtual DesktopLayoutMode desktopLayoutMode() const = 0;
    // The session types a stored type name is matched against (the dashboard's, else the built-in ones).
    virtual std::vector<session_details::MeetingTypeCandidate> meetingTypeCandidates() const = 0;
    // AI processing is offered: an AI processing controller is registered and authorised.
    virtual bool isAiProcessingAuthorized() const = 0;
    // The signed-in user's id; none when nobody is signed in. May throw while the account is unreadable.
    virtual std::optional<QString> signedInUserId() const = 0;
    // The text of the current post-processing step of the session key; none without one.
    virtual std::optional<QString> processingStep(const QString &sessionKey) const = 0;

    // To-do writes of the history store; `sessionId` is an integer (local row) or a text (cloud
    // session). Each throws when nothing was written.
    virtual QCoro::Task<void> updateUserTodos(Json sessionId, Json todos) = 0;
    virtual QCoro::Task<void> setTodoCompletion(Json sessionId, QString todoId, bool completed) = 0;
    virtual QCoro::Task<void> clearTodoDueDateOverride(Json sessionId, QString todoId) = 0;
    // Sends one to-do as a "todo.exported" event and marks it exported; false when it did not go.
    virtual QCoro::Task<bool> exportSingleTodo(std::optional<QString> sessionFirestoreId, Json sessionId, Json todo, QString userId) = 0;
    // Asks the recap generator for new to-dos and stores them; the new list, or none when it was
    // refused or failed (after its own toast).
    virtual QCoro::Task<std::optional<Json>> regenerateTodosForSession(int durationMinutes, std::optional<QString> firestoreId,
                                                                       std::optional<Json> contextSnapshot, Json sessionId,
                                                                       QString transcript) = 0;

    // Saves an edit of the shown session (local id as an integer, else its cloud id as text) to
    // the local row, the cloud document and the copies in memory. Every failure is thrown to the
    // caller; the store shows no toast of its own.
    virtual QCoro::Task<void> updateSession(Json identifier, SessionPatch update);
    // Changes the shown session's speaker map (a rename or a merge) through the history store and
    // gives the stored map. Throws when nothing was written (a rejected name: SpeakerMapFormatError).
    virtual QCoro::Task<SessionSpeakerMap> applySpeakerMapUpdate(Json identifier, SpeakerMapUpdate update);
    // Recomputes the statistics of the session's topic (its local `topic_id`, else its cloud
    // `topicId`, the topics loaded once when that one is not known yet). Failures are thrown.
    virtual QCoro::Task<void> refreshTopicStatsForSession(Json) { co_return; }
    // The user's saved contexts; none when the context library is not available.
    virtual std::optional<std::vector<SessionContext>> savedSessionContexts() const { return std::nullopt; }
    // The user's custom session types; none when they are not available.
    virtual std::optional<std::vector<CustomSessionType>> customSessionTypes() const { return std::nullopt; }

    // The chat backend of the overlay's chat tab and pane; none where no chat is built.
    virtual class SessionChatServices *chatServices() { return nullptr; }

    // ---- frame: the split's stored chat share and the stored layout mode, written by its drags
    // The stored share of the split's width given to the chat (0.15–0.95).
    virtual double desktopChatFraction() const { return 0.5; }
    // Stored at once, written to the preferences without waiting.
    virtual void setDesktopChatFraction(double) {}
    virtual void setDesktopLayoutMode(DesktopLayoutMode) {}
    // The topics the header files the session under; none while no topics service is registered
    // (the header then shows no topic badge).
    virtual topics::TopicAssignmentPort *topicAssignment() const { return nullptr; }
    // The topic of this device's live session (local id, cloud id, organisation id; all none for no
    // topic). Failures are thrown.
    virtual QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64>, std::optional<QString>, std::optional<QString>) {
        co_return;
    }
    // The details tab: recaps and detailed notes made on request, and the background recap drafts.
    // A recap generation answers the failure summary for ordinary failures and throws only when
    // cancelled; its save answers false when the team artefact was discarded. A notes generation
    // throws its failures; its save throws when nothing was stored. With a team topic, recap and
    // notes go into the session while it is still filed there (else discarded). The defaults
    // throw: not available.
    virtual QCoro::Task<Json> generateManualRecap(MeetingSummaryRequest request);
    virtual QCoro::Task<bool> saveManualRecap(Json sessionId, QString recap, std::optional<QString> title,
                                              std::optional<TeamArtifactTopic> team);
    virtual QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request);
    virtual QCoro::Task<MinutesSaveOutcome> saveMinutes(Json sessionId, QString minutes, std::optional<QString> firestoreId,
                                                        std::optional<TeamArtifactTopic> team);
    // The streaming background recap drafts by draft key.
    virtual std::map<QString, QString> backgroundRecapDrafts() const { return {}; }
    // Whether the background chain is writing the detailed notes of the local session.
    virtual bool isGeneratingMinutesInBackground(qint64) const { return false; }
    // The recovery card of a session whose processing did not complete: the key of the session
    // being finalized now (none when none is), the AI route ("local", "pcc", "portkey", "vertex",
    // "off"), whether the local AI process can run, and the retry of the session's processing.
    virtual std::optional<QString> finalizingSessionKey() const { return std::nullopt; }
    virtual QString llmApi() const { return QStringLiteral("off"); }
    virtual bool isLocalAiProcessReady() const { return false; }
    virtual void retryPostProcessing(qint64) { }
    // The account's cloud processing setting, none when the account settings are not available,
    // and whether detailed notes are written automatically.
    virtual std::optional<bool> aiCloudProcessingEnabled() const { return std::nullopt; }
    virtual bool autoMinutesEnabled() const { return false; }
    // ---- settings tab
    // The dashboard's built-in session types, in its order (empty while it has none).
    virtual std::vector<MeetingType> dashboardSessionTypes() const { return {}; }
    // The type choices the user did not hide from pickers; `selected` and the default type stay.
    virtual QStringList filterPickerTypes(QStringList ids, QString selected) const {
        Q_UNUSED(selected);
        return ids;
    }
    // This device's live session continues with a new type, or with a new context.
    virtual void applyLiveSessionType(std::optional<QString> sessionType, std::optional<QString> customSessionTypeId,
                                      std::optional<CustomSessionTypeSnapshot> snapshot) {
        Q_UNUSED(sessionType);
        Q_UNUSED(customSessionTypeId);
        Q_UNUSED(snapshot);
    }
    virtual void applyLiveSessionContext(SessionContextSnapshot snapshot) { Q_UNUSED(snapshot); }
    // Following a session live from another device (by cloud id), and ending that.
    virtual bool isSessionBeingSynced(const QString &cloudId) const {
        Q_UNUSED(cloudId);
        return false;
    }
    virtual void forceStopSync() {}
    // Clears the account's active session; started, not awaited.
    virtual void forceClearActiveSession() {}
    // What became of a deletion: `FailedReported` was already told to the user by the store.
    enum class Deletion { Deleted, FailedReported, NotDeleted };
    // Deletes a session with a local row (the store asks about its recording first).
    virtual QCoro::Task<Deletion> deleteLocalSession(qint64 localId);
    // Deletes a session that exists only in the cloud.
    virtual QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId);
    // ---- header menu
    // The recap e-mail can be sent from here (a mailer is given), and the organisation's policy
    // turns it off.
    virtual bool recapEmailAvailable() const { return false; }
    virtual bool recapEmailsDisabled() const { return false; }
    // The session can be shared by invitation or link from here (a personal account with sharing).
    virtual bool shareLinksAvailable() const { return false; }
    // The session is shared through the team share sheet (an organisation account).
    virtual bool teamShareAvailable() const { return false; }
    // Sends the session's recap e-mail again; the sender shows its own success or error toast.
    virtual QCoro::Task<void> resendRecapEmail(Json session) {
        Q_UNUSED(session);
        co_return;
    }
    // Opens an http or https link in the browser; false when it could not be opened.
    virtual bool openExternalLink(const QUrl &link);
    // Opens the help article about session types (`contexts` false) or session contexts.
    virtual void openSettingsHelp(bool contexts) { Q_UNUSED(contexts); }
    // Opens the help article about calendar context (the settings tab's calendar card).
    virtual void openCalendarContextHelp() {}
    // ---- highlights, transcript and audio bar
    // The session's highlights as the highlight controller lists them (cloud id given: its entries;
    // only a local id: its entries without a session cloud id); ids as text, empty for none.
    virtual std::vector<Highlight> highlightsForSession(const QString &, const QString &) const { return {}; }
    // Every highlight of the user as the highlight controller lists them.
    virtual std::vector<Highlight> userHighlights() const { return {}; }
    // One exchange of a stored session's chat.
    struct StoredChatExchange {
        std::optional<QString> question;
        QString answer;
        bool isSystemMessage = false;
        std::optional<qint64> timestampMs;
        bool isWelcome = false;
    };
    // The whole stored chat of the session (local rows, cloud messages, legacy text, web list), for
    // the all-data document of a screen without a chat; never throws. None where no reader is set.
    virtual QCoro::Task<std::vector<StoredChatExchange>> storedChat(Json) { co_return std::vector<StoredChatExchange>{}; }
    // Deletes one highlight; the controller logs a failure, nothing is thrown.
    virtual void deleteHighlight(Highlight) {}
    // Schedules the review and referral prompts after a stored session was opened, each only when
    // its service is there; destroying `owner` before they are due cancels them.
    virtual void scheduleEngagementPrompts(QObject *owner) = 0;
    // Reads in the session's files from the user's other devices (its cloud id and saved context)
    // in the background; never throws.
    virtual void prepareSessionAttachments(QString, std::optional<QString>) {}
    // Stores a recording's new path on the session (local id as an integer, else the cloud id as
    // text). Failures are thrown.
    virtual QCoro::Task<void> persistAudioFilePath(Json, QString) { co_return; }
    // Removes a saved session's recording: its path on the row and in the list, and the file when
    // it lies in the App's storage. Failures are thrown.
    virtual QCoro::Task<void> deleteAudioForSession(qint64) { co_return; }
    // The same for this device's live session.
    virtual QCoro::Task<void> deleteAudioForCurrentSession() { co_return; }
    // The clean-up of a stored transcript: whether it may run for the session here, whether one
    // runs now (and its progress dialog), and the start, whose `onCleaned` gets the cleaned text
    // and segments once they are saved.
    using OnTranscriptCleaned = std::function<void(const QString &, const std::optional<QString> &)>;
    virtual bool canCleanTranscript(const Json &, bool) const { return false; }
    virtual bool isCleaningTranscript() const { return false; }
    virtual void showCleanupProgress() {}
    virtual QCoro::Task<void> cleanTranscript(qint64, std::optional<QString>, OnTranscriptCleaned) { co_return; }
    // Downloads the iCloud copy of a cloud session's recording; its local path, or none on failure.
    virtual QCoro::Task<std::optional<QString>> downloadICloudAudio(QString, QString) { co_return std::nullopt; }

signals:
    void activeSessionIdChanged();
    void remoteSessionChanged();
    void sessionActiveChanged();
    void sessionPausedChanged();
    void engineGenerationChanged();
    void liveTranscriptChanged();
    void backgroundProcessingChanged();
    void realtimeSyncModeChanged();
    void followedSessionChanged();
    void sessionsChanged();
    void currentSessionChanged();
    void selectedSessionChanged();
    void highlightsChanged();
    void desktopLayoutModeChanged();
    void aiProcessingChanged();
    // frame
    void desktopChatFractionChanged();
    void backgroundRecapDraftsChanged();
    // The saved contexts, the custom or built-in session types, or the hidden picker types changed.
    void settingsChoicesChanged();
    // The topics a session may be filed under changed.
    void topicsChanged();
};

namespace session_details {

// Shared with the user by someone else, or by an owner that cannot be resolved: read-only.
bool isSharedNotOwned(const nlohmann::ordered_json &session, const SessionDetailsSources *sources);
bool isSharedNotOwned(const SessionRecord &session, const SessionDetailsSources *sources);

}  // namespace session_details
