#pragma once

// The one state of the session details overlay as a view model: the shown session and its loading
// (a list projection hydrated from the local row or the cloud, every result checked against newer
// loads and another session), the listeners that keep it in step with the live session, the list
// and a session followed from another device, the tab selections of the narrow and desktop layouts,
// and the choice of layout. QML binds to its properties; the member groups of the overlay's tabs
// plug into the extension points below.
//
// Its members are split by concern: _lifetime.cpp (start-up, listeners, disposal), _state.cpp (the
// shown session), _loading.cpp (loading and hydration), _tabs.cpp (the tab selections and the live
// transcript's following, kept in SessionDetailsTabSelection and SessionLiveTranscriptFollow),
// _layouts.cpp (layouts and the predicates every tab asks), _settings.cpp (the settings tab's edits:
// title, date and time, context and session type), _todos.cpp (the to-do list and its writes),
// _recap.cpp (the recap status and banners), _menu.cpp (the header menu's actions) and _documents.cpp
// (the all-data document the menu copies or downloads).
#include "core/session/todo_ordering.h"
#include "core/config/settings_enums.h"
#include "features/session_details/session_artifact_actions.h"
#include "features/session_details/session_chat_split.h"
#include "features/session_details/session_details_controller.h"
#include "features/session_details/session_details_sources.h"
#include "features/session_details/session_details_tab_selection.h"
#include "features/session_details/session_highlights_model.h"
#include "features/session_details/session_webhook_export_port.h"
#include "features/session_details/session_live_transcript_follow.h"
#include "features/transcripts/ports.h"
#include "ui/theme/layout_service.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class SessionSettingsTabModel;
class SessionChatServices;
class SessionChatViewModel;

enum class DetailsLayout { Narrow, Medium, Wide };

namespace session_details {

// "narrow", "medium", "wide".
QString detailsLayoutName(DetailsLayout layout);
// An embedded overlay is never narrow; a modal one (not embedded) always is; else by window type.
DetailsLayout chooseDetailsLayout(bool embedded, bool presentedInModal, LayoutType type);
// Widest reading column of the desktop tabs, and the side margin of a reading area `width` wide.
inline constexpr double kReadingColumnMaxWidth = 792;
double readingColumnSideMargin(double width);

// ---- to-dos
// One to-do with its display key: its id text, "#", and how many earlier to-dos share that id text.
// Open to-dos first, then completed ones, each with a key that follows its row.
using todo_ordering::KeyedTodo;
using todo_ordering::completedLastWithKeys;
// Writes one to-do's completion: its own state when `todoId` is not blank, else the whole list.
QCoro::Task<void> persistTodoCompletionToggle(
    bool completed, nlohmann::ordered_json sessionId,
    std::function<QCoro::Task<void>(nlohmann::ordered_json, QString, bool)> setTodoCompletion, QString todoId,
    nlohmann::ordered_json todos, std::function<QCoro::Task<void>(nlohmann::ordered_json, nlohmann::ordered_json)> updateUserTodos);
QString formatTodosAsMarkdown(const nlohmann::ordered_json &todos);
QString formatTodosAsText(const nlohmann::ordered_json &todos);
// A session duration in whole minutes: an integer, a number without a fraction or a text holding
// one; none otherwise.
std::optional<int> wholeDurationMinutes(const nlohmann::ordered_json &value);

// ---- recap
enum class SummaryStatus { Empty, NeedsUpdate, Complete };

// ---- settings
// The web link of a session's `source_url`: http or https with a host; none otherwise.
std::optional<QUrl> sourceLinkFor(const QString &text);
// The link as the source field shows it: without its scheme and one "www." after it.
QString sourceLinkDisplayText(const QUrl &link);
// A local row id: an integer, or text holding one (trimmed); none otherwise.
std::optional<qint64> localRowIdOf(const nlohmann::ordered_json &id);
// A session's calendar context: its `calendar_context_json` text decoded (bounded) as a JSON
// object; none when absent, blank, unreadable or not an object.
std::optional<nlohmann::ordered_json> calendarContextOf(const nlohmann::ordered_json &session);

// ---- header menu
// The menu's action values in order ("copy_link", "invite", "resend_recap", "export_webhook",
// "share", "download", "attach_audio").
QStringList buildSessionDetailsMenuActionOrder(bool canAttachAudio, bool hasFirestoreId, bool hasRecap, bool isSharedNotOwned,
                                               bool recapEmailsDisabled, bool shareLinksAvailable, bool teamShareAvailable);

}  // namespace session_details

// What the opener gives the overlay; the overlay never changes it.
struct SessionDetailsOverlayInputs {
    nlohmann::ordered_json session;  // a full session or a list projection
    // The session id of a session link; refused (the load-failure card, nothing read) when it cannot
    // name a session. The session then is {"firestore_id": id}.
    std::optional<QString> linkSessionId;
    bool isActive = false;  // this device's live session
    std::optional<QString> sharedOwnerId;
    bool presentedInModal = false;
    bool embedded = false;
    bool showChatPane = true;
    // Told the changed fields (e.g. {"title": …}) after an edit of the session was saved.
    std::function<void(const nlohmann::ordered_json &changes)> onSessionUpdated;
    // Settings: runs after the session was deleted; without it the overlay asks to be closed.
    std::function<void()> onSessionDeleted;
    // Menu: takes the session out of the team topic whose screen opened it; true once it left.
    std::function<QCoro::Task<bool>()> onRemoveFromTeamTopic;
};

// Extension points of the overlay's other member groups; each runs only when set.
struct SessionDetailsOverlayHooks {
    // To-dos: re-read the to-do list from the shown session.
    std::function<void(const nlohmann::ordered_json &session)> reloadUserTodos;
    // Attachments: prepare the session's files (cloud id, reference context id), after the first load.
    std::function<void(const QString &firestoreId, const std::optional<QString> &contextId)> prepareAttachments;
};

class SessionDetailsTabModel;

class SessionDetailsOverlayScreen : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("features/session_details/session_details_tab_model.h")
    Q_PROPERTY(bool isLoadingSession READ isLoadingSession NOTIFY loadingChanged)
    Q_PROPERTY(bool sessionLoadFailed READ sessionLoadFailed NOTIFY loadingChanged)
    Q_PROPERTY(int sessionDataRevision READ sessionDataRevision NOTIFY sessionDataChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(QString layout READ layoutName NOTIFY layoutChanged)
    Q_PROPERTY(bool isDesktopChatCard READ isDesktopChatCard NOTIFY layoutChanged)
    Q_PROPERTY(QString desktopLayoutMode READ desktopLayoutModeName NOTIFY tabsChanged)
    Q_PROPERTY(bool hasHighlightsTab READ hasHighlightsTab NOTIFY tabsChanged)
    Q_PROPERTY(QStringList desktopTabs READ desktopTabKeys NOTIFY tabsChanged)
    Q_PROPERTY(QStringList narrowTabs READ narrowTabKeys NOTIFY tabsChanged)
    Q_PROPERTY(int desktopTabIndex READ desktopTabIndex WRITE selectDesktopTab NOTIFY tabsChanged)
    Q_PROPERTY(int narrowTabIndex READ narrowTabIndex WRITE selectNarrowTab NOTIFY tabsChanged)
    Q_PROPERTY(double narrowSwipeOffset READ narrowSwipeOffset NOTIFY narrowSwipeChanged)
    Q_PROPERTY(QString currentDesktopTab READ currentDesktopTabKey NOTIFY tabsChanged)
    Q_PROPERTY(bool isTranscriptTabSelected READ isTranscriptTabSelected NOTIFY tabsChanged)
    Q_PROPERTY(bool splitSettingsTabSelected READ splitSettingsTabSelected NOTIFY tabsChanged)
    Q_PROPERTY(bool showsFloatingAudioBar READ showsFloatingAudioBar NOTIFY tabsChanged)
    Q_PROPERTY(bool aiProcessingEnabled READ aiProcessingEnabled NOTIFY aiProcessingChanged)
    Q_PROPERTY(bool autoScrollTranscript READ autoScrollTranscript NOTIFY transcriptScrollChanged)
    Q_PROPERTY(bool showScrollToBottom READ showScrollToBottom NOTIFY transcriptScrollChanged)
    Q_PROPERTY(bool showTranscriptDisclaimer READ showTranscriptDisclaimer NOTIFY transcriptScrollChanged)
    Q_PROPERTY(SessionDetailsController *sessionState READ detailsController CONSTANT)
    // frame: opener flags, the split and its drags, the header and its menu
    Q_PROPERTY(bool embedded READ isEmbedded CONSTANT)
    Q_PROPERTY(bool presentedInModal READ isPresentedInModal CONSTANT)
    Q_PROPERTY(bool showChatPane READ showChatPane CONSTANT)
    Q_PROPERTY(double chatFraction READ chatFraction NOTIFY splitChanged)
    Q_PROPERTY(bool chatDragging READ isChatDragging NOTIFY splitChanged)
    Q_PROPERTY(bool isLiveSession READ isHeaderLive NOTIFY headerChanged)
    Q_PROPERTY(bool isHeaderProcessing READ isHeaderProcessing NOTIFY headerChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerChanged)
    Q_PROPERTY(QString headerDate READ headerDateVerbose NOTIFY headerChanged)
    Q_PROPERTY(QString headerDateCompact READ headerDateCompact NOTIFY headerChanged)
    Q_PROPERTY(QString headerDuration READ headerDurationVerbose NOTIFY headerChanged)
    Q_PROPERTY(QString headerDurationCompact READ headerDurationCompact NOTIFY headerChanged)
    Q_PROPERTY(QString sessionIcon READ sessionIconKind NOTIFY headerChanged)
    Q_PROPERTY(bool sharedNotOwned READ isSharedNotOwned NOTIFY headerChanged)
    Q_PROPERTY(QStringList menuActionValues READ menuActions NOTIFY headerChanged)
    Q_PROPERTY(bool hasTopicBadge READ hasTopicBadge NOTIFY headerChanged)
    Q_PROPERTY(bool topicBadgeInteractive READ topicBadgeInteractive NOTIFY headerChanged)
    Q_PROPERTY(QString topicName READ topicName NOTIFY headerChanged)
    // The topic chip: the topics the session may go to (rows of topic_choices::rowOf) and the key
    // of the session's topic (empty without one).
    Q_PROPERTY(QVariantList topicChoices READ topicChoices NOTIFY headerChanged)
    Q_PROPERTY(QString topicKey READ topicKey NOTIFY headerChanged)
    // The recap's topic suggestion for the owner's unfiled session: the topic's name, empty without one.
    Q_PROPERTY(QString topicSuggestionName READ topicSuggestionName NOTIFY headerChanged)
    // details tab
    Q_PROPERTY(SessionDetailsTabModel *detailsTab READ detailsTab CONSTANT)
    // settings
    Q_PROPERTY(QObject *settingsTab READ settingsTabObject CONSTANT)
    // chat: the chat tab's view model (a SessionChatViewModel), null while no chat service is given.
    Q_PROPERTY(QObject *chat READ chatObject NOTIFY chatChanged)
    // Highlights, notes, transcript and audio bar (_media.cpp).
    Q_PROPERTY(SessionHighlightsModel *highlights READ highlightsModel CONSTANT)
    Q_PROPERTY(QObject *storedTranscript READ storedTranscriptObject CONSTANT)
    Q_PROPERTY(QVariantMap shownSession READ shownSession NOTIFY sessionDataChanged)
    Q_PROPERTY(QVariantMap notesTabInputs READ notesTabInputs NOTIFY notesTabInputsChanged)
    Q_PROPERTY(QString completedTranscript READ completedTranscript NOTIFY sessionDataChanged)
    Q_PROPERTY(QVariantList storedTranscriptTurns READ storedTranscriptTurns NOTIFY sessionDataChanged)
    Q_PROPERTY(QString liveTranscriptHtml READ liveTranscriptHtml NOTIFY liveTranscriptTextChanged)
    Q_PROPERTY(QColor liveTextColor READ liveTextColor WRITE setLiveTextColor NOTIFY liveTranscriptTextChanged)
    Q_PROPERTY(bool transcriptReadOnly READ isSharedNotOwned NOTIFY sessionDataChanged)
    Q_PROPERTY(bool transcriptEditAvailable READ transcriptEditAvailable NOTIFY sessionDataChanged)
    Q_PROPERTY(bool speakerEditsAvailable READ speakerEditsAvailable NOTIFY sessionDataChanged)
    Q_PROPERTY(bool audioAvailable READ audioAvailable NOTIFY audioChanged)
    Q_PROPERTY(QString audioFilePath READ audioFilePathText NOTIFY audioChanged)
    // The player's title and stored date (null when none): read alone, without the whole session map.
    Q_PROPERTY(QString audioTitle READ audioTitle NOTIFY sessionDataChanged)
    Q_PROPERTY(QVariant audioDate READ audioDate NOTIFY sessionDataChanged)
    // The editors' inputs, each read alone: the local id (null when none), the cloud id ("" when
    // none), the stored segments text ("" unless text) and the speaker map (null when none).
    Q_PROPERTY(QVariant shownLocalId READ shownLocalId NOTIFY sessionDataChanged)
    Q_PROPERTY(QString shownCloudId READ shownCloudId NOTIFY sessionDataChanged)
    Q_PROPERTY(QString shownTranscriptSegments READ shownTranscriptSegments NOTIFY sessionDataChanged)
    Q_PROPERTY(QVariant shownSpeakerMap READ shownSpeakerMap NOTIFY sessionDataChanged)
    Q_PROPERTY(bool showsICloudAudioBar READ showsICloudAudioBar NOTIFY audioChanged)
    Q_PROPERTY(double iCloudAudioSizeBytes READ iCloudAudioSizeBytes NOTIFY audioChanged)
    Q_PROPERTY(bool iCloudDownloadInProgress READ iCloudDownloadInProgress NOTIFY audioChanged)
    Q_PROPERTY(bool audioDeletionInProgress READ audioDeletionInProgress NOTIFY audioChanged)
    Q_PROPERTY(bool showAudioClearance READ showAudioClearance NOTIFY audioChanged)
    Q_PROPERTY(bool showTranscriptAudioClearance READ showTranscriptAudioClearance NOTIFY audioChanged)
    // What the compact player shares with the stored transcript view: the screen's playback owner
    // (an AudioPlaybackOwnerHandle) and its speaker playback.
    Q_PROPERTY(QObject *audioPlaybackOwner READ audioPlaybackOwnerHandle CONSTANT)
    Q_PROPERTY(QObject *speakerPlayback READ speakerPlaybackObject CONSTANT)
public:
    using Json = nlohmann::ordered_json;
    enum class UpdateSource { FullSession, ProjectedList };
    // How far above its end the live transcript may be scrolled and still follow new text.
    static constexpr double kFollowSlackPx = SessionLiveTranscriptFollow::kFollowSlackPx;

    // `sources` is shared, not owned, and outlives the overlay.
    SessionDetailsOverlayScreen(SessionDetailsSources *sources, SessionDetailsOverlayInputs inputs, QObject *parent = nullptr);
    ~SessionDetailsOverlayScreen() override;

    SessionDetailsOverlayHooks &hooks() { return hooks_; }
    const SessionDetailsOverlayInputs &inputs() const { return inputs_; }

    // Start-up: loads the session, then runs the post-load steps once. The returned task may be
    // dropped; it completes without error in every case.
    QCoro::Task<void> start();
    // Ends the overlay: drops every result still in flight and stops every listener. Idempotent.
    void dispose();

    // The first frame: a shown overlay starts its background work (the cloud refresh of a
    // session read from this device, the chat history's watch) only once the window has drawn the
    // loaded session, so that work does not delay the picture. `armFirstFrameGate` is called by a
    // host whose window is on screen, before `start`; `firstFrameShown` when the window has drawn a
    // frame (or is gone); a frame drawn before any work waits (the loading state) does not count. Without the gate the work starts at once.
    void armFirstFrameGate();
    void firstFrameShown();
    bool firstFrameGateOpen() const { return !firstFrameGateArmed_ || firstFrameSeen_; }
    // Runs `work` after the first frame (at once without the gate, or once that frame was shown).
    void afterFirstFrame(std::function<void()> work);

    // ---- the shown session (_state.cpp; start-up and disposal in _lifetime.cpp)
    const Json &sessionData() const { return sessionData_; }
    // The shown session as its typed record, read once per version of the map (the getters the
    // view binds read it many times while it opens); valid until the map next changes.
    const SessionRecord &shownRecord() const;
    int sessionDataRevision() const { return sessionDataRevision_; }
    // Makes a new copy the shown session (fills in a known session type first).
    void updateSessionData(Json map, bool shouldReloadTodos = false);
    // A copy of the shown session with `update` (its list metadata only, for a list entry) written over it.
    Json mergeSessionUpdate(const Json &update, UpdateSource source) const;
    // Raised by every load, by disposal and by user edits that an older load must not overwrite.
    int sessionLoadGeneration() const { return sessionLoadGeneration_; }
    void raiseSessionLoadGeneration() { ++sessionLoadGeneration_; }
    std::optional<QString> currentSessionTypeValue() const;
    // "custom:<id>" for a session with a custom type, else its built-in type.
    std::optional<QString> currentSessionTypeSelectionValue() const;
    // A type change of the shown session drops what the overlay remembered of its old type.
    void forgetCachedSessionType(const Json &map);
    // The shown session's key for its processing state: its cloud id, else its local id, as text.
    QString currentSessionProcessingKey() const;
    // Shared with the user by someone else (or an owner that cannot be resolved): read-only.
    bool isSharedNotOwned() const;
    // The opener's session is the account's active session while none runs on this device.
    bool isRemoteActiveSession() const;
    bool isThisSessionProcessingInBackground() const;
    bool isDisposed() const { return isDisposed_; }

    // ---- loading (_loading.cpp)
    QCoro::Task<void> initializeSessionData();
    Q_INVOKABLE void retrySessionLoad();
    bool isLoadingSession() const { return isLoadingSession_; }
    bool sessionLoadFailed() const { return sessionLoadFailed_; }

    // ---- tabs (_tabs.cpp)
    DesktopLayoutMode effectiveDesktopLayoutMode() const;
    QString desktopLayoutModeName() const;
    bool hasHighlightsTab() const { return tabs_.hasHighlightsTab(); }
    std::vector<DetailsTab> desktopTabs() const;
    std::vector<DetailsTab> narrowTabs() const;
    QStringList desktopTabKeys() const;
    QStringList narrowTabKeys() const;
    int desktopTabIndex() const { return tabs_.desktopIndex(); }
    int narrowTabIndex() const { return tabs_.narrowIndex(); }
    bool tabControllerReady() const { return tabs_.ready(); }
    DetailsTab currentDesktopTab() const;
    QString currentDesktopTabKey() const;
    Q_INVOKABLE void selectDesktopTab(int index);
    Q_INVOKABLE void selectNarrowTab(int index);
    // The narrow layout's horizontal swipe over its page: each movement, then the release with the
    // page's width and the release speed (pixels per second). The page is shown shifted by
    // narrowSwipeOffset while the swipe runs, unshifted while it reads as a vertical scroll.
    Q_INVOKABLE void handleNarrowSwipeDelta(double dx, double dy = 0);
    Q_INVOKABLE void handleNarrowSwipeEnd(double width, double velocity);
    double narrowSwipeOffset() const;
    // Selects the Session notes tab in both selections (the notes group opens its files).
    void selectNotesTab();
    // The live transcript list reports its position; `scrolling` while a drag or fling runs.
    Q_INVOKABLE void reportTranscriptScroll(double offset, double maxExtent, bool scrolling);
    // The jump-to-bottom button: follow new live text again.
    Q_INVOKABLE void resumeTranscriptFollowing();
    bool autoScrollTranscript() const { return transcriptFollow_.autoScroll(); }
    bool showScrollToBottom() const { return transcriptFollow_.showScrollToBottom(); }
    bool showTranscriptDisclaimer() const { return transcriptFollow_.showDisclaimer(); }

    // ---- layouts (_layouts.cpp)
    double windowWidth() const { return windowWidth_; }
    void setWindowWidth(double width);
    DetailsLayout layout() const;
    QString layoutName() const;
    bool isDesktopChatCard() const;
    bool isTranscriptTabSelected() const;
    bool splitSettingsTabSelected() const;
    // The floating audio bar belongs to the Details (index 0) and Transcript tabs of the desktop strip.
    bool showsFloatingAudioBar() const;
    bool aiProcessingEnabled() const;
    Q_INVOKABLE void requestClose() { emit closeRequested(); }

    // ---- settings (_settings.cpp)
    // Every edit saves through the history store and waits for it: success is reported only
    // after the write; a failed write puts the old value back in the shown session and shows only
    // the error toast. The returned tasks complete without error in every case.
    //
    // The title field's text, trimmed: saved when non-empty and different from the last saved
    // title and from the shown one.
    QCoro::Task<void> saveSessionTitleIfChanged(QString fieldText, bool showFeedback = true);
    // Saves a new title (already trimmed), shown at once.
    QCoro::Task<void> renameSession(QString title, bool showFeedback = true);
    // The date both date-time editors show: the stored `date`, else now.
    QDateTime parseSessionDate() const;
    // Saves a local date-time as "yyyy-MM-ddTHH:mm:ss.zzz" (shown after the write).
    QCoro::Task<void> updateSessionDateTime(QDateTime dateTime);
    // "__legacy_no_stored_context__", "none", a context id, or the title of a snapshot without id.
    QString currentSessionContextSelectionValue() const;
    // The context dropdown's choice ("none" or a saved context's id), shown at once.
    QCoro::Task<void> handleSessionContextChange(QString value);
    // The type dropdown's choice ("custom:<id>" or a built-in type id), shown at once.
    QCoro::Task<void> handleSessionTypeChange(QString value);
    QString lastSavedTitle() const { return lastSavedTitle_; }
    // The decoded `calendar_context_json` object of the shown session; none when absent or unreadable.
    std::optional<Json> calendarContextForViewedSession() const;
    // Saves the calendar context with its `enabled` flag set; nothing without a context or an id.
    QCoro::Task<void> setViewedCalendarContextEnabled(bool enabled);

    // ---- settings: deleting the session (_deletion.cpp)
    // The confirmation to show: a session with a local row is deleted with it, one known only in
    // the cloud by its cloud id.
    struct DeleteConfirmation {
        std::optional<qint64> localId;
        QString cloudId;
        bool cloudOnly = false;
        QString title;
        QString text;
    };
    // What "Delete Session" opens; none (after the error toast) for a cloud-only session without a
    // cloud id. Opening it changes nothing.
    std::optional<DeleteConfirmation> showDeleteConfirmation();
    // "Delete": stops following the session live from another device, then deletes it; the toast
    // follows even when the overlay was closed meanwhile, and the host is told unless another
    // session (shown or selected) or another account took the deleted one's place.
    QCoro::Task<void> confirmSessionDeletion(DeleteConfirmation confirmation);
    // The settings tab's view model (owned).
    SessionSettingsTabModel *settingsTab() const;
    QObject *settingsTabObject() const;

    SessionDetailsController *detailsController() const { return detailsController_; }

    // ---- to-dos (_todos.cpp)
    const Json &userTodos() const { return userTodos_; }
    bool isRegeneratingTodos() const { return isRegeneratingTodos_; }
    // Fills the to-do list from the session's `user_todos` (a list or its JSON text); anything else
    // is an empty list, with a warning for a value that is not one.
    void loadUserTodos(const Json &session);
    // The opener's newer copy of the shown session (the topic screen's own to-do changes): what
    // changed in its to-do list since its last copy lands on the shown list, and the overlay's own
    // changes stay. Another session's copy, or an unreadable list, changes nothing.
    void takeOpenerTodos(const Json &session);
    std::vector<session_details::KeyedTodo> orderedUserTodos() const;
    // The session's `id` when not null, else its `firestore_id` as text, else none.
    std::optional<Json> resolveSessionIdentifierForTodos() const;
    QCoro::Task<void> handleToggleComplete(QString todoId, bool completed);
    QCoro::Task<void> handleUpdateTodo(QString todoId, QString text, Json dueDate);
    QCoro::Task<void> handleDeleteTodo(QString todoId);
    // A row's export: sent once at a time per to-do; the row then shows it exported.
    QCoro::Task<void> handleExportTodo(QString todoId);
    bool isExportingTodo(const QString &todoId) const { return exportingTodos_.contains(todoId); }
    QCoro::Task<void> triggerRegenerateTodos();
    // Regeneration is offered: a stored session not live here, with no to-dos, not being finalized.
    bool canRegenerateTodos() const;
    void shareTodosAs(bool markdown);

    // ---- recap status (_recap.cpp)
    // The stored recap, else the placeholder of a live or a stored session.
    QString getSummary() const;
    session_details::SummaryStatus getSummaryStatus() const;
    bool shouldShowUpdateSummaryButton() const;
    // The post-processing step shown in the processing banner; none without one.
    std::optional<QString> thisSessionProcessingStep() const;
    // The banner text while the session is finalized in the background; none otherwise.
    std::optional<QString> processingBannerText() const;
    std::optional<QString> sharedOwnerName() const;
    // The shared-session banner text; none unless the session is shared with the user.
    std::optional<QString> sharedInfoBannerText() const;

    // ---- header menu (_menu.cpp)
    // The offered actions as they stand now; empty while the session is live.
    QStringList menuActions() const;
    // "Attach audio file" is offered: a saved session (integer id) not live here, whose recording
    // check found none, whose stored path names no file and that has no iCloud copy.
    bool canAttachAudio() const;
    // Asks the App's attach flow (attachAudioRequested) for the shown session; its answer comes back
    // through applyAttachedAudio.
    void attachAudio();
    // The attach flow stored `path` for the local session: the shown session takes it when it is
    // still that session, and its recording is checked again.
    Q_INVOKABLE void applyAttachedAudio(qint64 localId, const QString &path);
    // Sends the recap e-mail again with the session's detailed notes; the sender shows its own toasts.
    QCoro::Task<void> handleResendRecapEmail();
    // Awaits the opener's removal from its team topic; once the session left it, the overlay closes.
    QCoro::Task<void> removeFromTeamTopic();
    void copySessionLink();
    QCoro::Task<void> exportToWebhook();
    void setWebhookExport(SessionWebhookExport *exporter) { webhookExport_ = exporter; }
    // Where copied texts go (the system clipboard unless set).
    void setClipboardWriter(std::function<void(const QString &)> write) { copyText_ = std::move(write); }
    // ---- documents (_documents.cpp): the menu's "Copy All Data" and "Download All Data"
    // The format sheet's rows for copying or saving.
    Q_INVOKABLE QVariantList formatRows(bool download) const { return session_artifacts::artifactFormatRowMaps(download); }
    // A row of the all-data sheet was chosen: the document is composed now, then copied or saved.
    Q_INVOKABLE void deliverAllData(bool download, const QString &format);
    QCoro::Task<void> handleAllDataArtifact(bool download, QString format);
    // The shown session's all-data document as it stands: the notes tab saves pending notes first
    // (notesFlushRequested); the user's highlights of this session, the chat by time and the to-dos.
    // `storedChat`: the session's stored chat, used when the screen has no chat of its own.
    SessionArtifactDocument composeAllDataDocument(const SessionArtifactLabels &labels,
                                                   std::optional<std::vector<session_artifacts::ArtifactChatEntry>> storedChat = std::nullopt);
    // Where saved documents go (the system save dialog unless set).
    void setArtifactSaveFunction(SaveFunction save) { artifactSave_ = std::move(save); }
    // How long the webhook export waits for the webhooks to finish loading, and its step.
    static constexpr int kWebhookLoadWaitMs = 10000;
    static constexpr int kWebhookLoadStepMs = 50;

    // ---- frame (_frame.cpp): opener flags, the split with the chat pane, the header and its menu
    bool isEmbedded() const { return inputs_.embedded; }
    bool isPresentedInModal() const { return inputs_.presentedInModal; }
    bool showChatPane() const { return inputs_.showChatPane; }
    // The split's chat share: the one being dragged, else the stored one.
    double chatFraction() const;
    bool isChatDragging() const { return split_.dragging(); }
    // The content's share of a split `width` wide at the current fraction.
    Q_INVOKABLE double splitContentWidth(double width) const;
    // The same at a given fraction (the split animates its fraction towards the current one).
    Q_INVOKABLE double splitContentWidthAt(double width, double fraction) const;
    // One movement of the split's edge (`dx` negative to the left widens the chat) in a split `width` wide.
    Q_INVOKABLE void handleChatResizeDelta(double dx, double width);
    // The end or cancel of a split drag: stores the dragged share, or from 0.9 on goes chat-only.
    Q_INVOKABLE void handleChatResizeEnd();
    // A drag on the chat-only card's left edge: beyond 60 pixels to the right, chatFocus, once per drag.
    Q_INVOKABLE void handleFullWidthChatDrag(double dx);
    Q_INVOKABLE void handleFullWidthChatDragEnd();
    // A mode of the layout-mode picker ("balanced", "chatFocus", "chatOnly").
    Q_INVOKABLE void selectChatLayoutMode(const QString &mode);
    // Live here or elsewhere, or this device's current session.
    bool isHeaderLive() const;
    bool isHeaderProcessing() const;
    QString headerTitle() const;
    QString headerDateVerbose() const;
    QString headerDateCompact() const;
    QString headerDurationVerbose() const;
    QString headerDurationCompact() const;
    // "active", "paused", "play" or "plain".
    QString sessionIconKind() const;
    // Runs a menu entry's action by its value; "share" and "download" ask for the document options.
    Q_INVOKABLE void runMenuAction(const QString &value);
    // The topic badge: shown while topics are available, except for someone else's shared session
    // without a topic; only the owner's badge opens the choice.
    bool hasTopicBadge() const;
    bool topicBadgeInteractive() const;
    // The session's topic's name; empty without one.
    QString topicName() const;
    // The badge's choice: the topic dialog, then the change.
    Q_INVOKABLE void chooseTopic();
    // The topic chip (session_details_overlay_screen_topic.cpp): its rows and the shown key, a pick
    // by key (empty: "No topic"), "Go to topic", and the two create entries, whose created topic
    // the session is then filed under.
    QVariantList topicChoices() const;
    QString topicKey() const;
    Q_INVOKABLE void selectTopicChoice(const QString &key);
    Q_INVOKABLE void viewTopic();
    Q_INVOKABLE void createTopicForSession(bool fromSession);
    QCoro::Task<void> createAndAssignTopic(bool fromSession);
    // The suggestion chip: accept files the session under the suggested topic (further taps are
    // ignored while it runs); dismiss drops the suggestion from the session.
    QString topicSuggestionName() const;
    Q_INVOKABLE void acceptTopicSuggestion();
    Q_INVOKABLE void dismissTopicSuggestion();
    QCoro::Task<void> dismissSuggestion();
    // Files the shown session under `topic` (none: no topic). Shown at once after the write; a failed
    // write puts the old map back with the error toast (passed on to the team-topic dialog that
    // confirmed an upload). The returned task completes without error unless `teamTopicUploadConfirmed`.
    QCoro::Task<void> handleTopicChange(std::optional<topics::AssignableTopic> topic, bool created = false,
                                        bool teamTopicUploadConfirmed = false);
    // ---- details tab (session_details_tab_model.cpp)
    // The Details tab's state, made on first use; it lives as long as the overlay.
    SessionDetailsTabModel *detailsTab() const;
    // The sources the overlay reads (none once they are gone).
    // ---- chat (_chat.cpp)
    // Gives the overlay its chat (the App's sources always have one; an overlay without it shows no chat).
    void setChatServices(SessionChatServices *services);
    SessionChatViewModel *chat() const { return chat_; }
    QObject *chatObject() const;
    SessionDetailsSources *sources() const { return sources_; }
    // ---- highlights, notes, transcript and audio bar (_media.cpp)
    // The Highlights tab's list and selection; it lives as long as the overlay, so the selection
    // survives tab switches and layout changes.
    SessionHighlightsModel *highlightsModel();
    // Copies a text (the clipboard writer above) with the success toast "Content copied to clipboard".
    void copyWithToast(const QString &text);
    QVariantMap shownSession() const;
    QVariant shownLocalId() const;
    QString shownCloudId() const;
    QString shownTranscriptSegments() const;
    QVariant shownSpeakerMap() const;
    // What the notes tab is handed: "liveHere", "savingAllowed", "cloudId" (null when shared by
    // someone else or without one), "ownerId", "editable", "live", "notLiveHere", "mobileLayout",
    // "filesOpenRequests".
    QVariantMap notesTabInputs() const;
    // Asked from elsewhere on the screen: shows the notes tab and has it open its files.
    Q_INVOKABLE void openNotesFiles();
    int notesFilesOpenRequests() const { return notesFilesOpenRequests_; }
    // The notes tab wrote the user's notes into its session: kept in the shown session without a
    // new version of it (the tab holds them already; the all-data document reads them from here).
    Q_INVOKABLE void mirrorSessionNotes(const QString &notes);
    // An editor opened for (localId, cloudId) saved the recap ("recap") or the detailed notes
    // ("meeting_minutes"): shown at once while that session is shown.
    Q_INVOKABLE void applyEditedText(const QString &field, const QString &text, const QVariant &localId, const QString &cloudId);
    // The transcript editor opened for (localId, cloudId) saved `result` (TranscriptEditor.saved):
    // the saved transcript is shown (read back from the local row when there is one), and an edit
    // that removed turns or moved speakers asks whether to regenerate the recap
    // (transcriptNotesQuestionRequested; answered by answerTranscriptNotesQuestion).
    Q_INVOKABLE void applyTranscriptEdit(const QVariantMap &result, const QVariant &localId, const QString &cloudId);
    QCoro::Task<void> showSavedTranscript(QVariantMap result, QVariant localId, QString cloudId);
    Q_INVOKABLE void answerTranscriptNotesQuestion(bool regenerate);
    QString completedTranscript() const;
    // The stored turns as {"speaker", "text", "speakerId"}; empty without stored turns.
    QVariantList storedTranscriptTurns() const;
    // The stored transcript view's edit: not while the session is finalized in the background.
    bool transcriptEditAvailable() const;
    // Renaming and merging speakers: the owner's, on a session with a local or cloud id.
    bool speakerEditsAvailable() const;
    // The live transcript as escaped rich text: speaker lines in their colours, the interim text
    // in the text colour at 60 %.
    QString liveTranscriptHtml() const;
    QColor liveTextColor() const { return liveTextColor_; }
    void setLiveTextColor(const QColor &color);
    // The live speaker colour of a speaker id (the remainder of a negative id is never negative).
    static QString liveSpeakerColor(qint64 speakerId);
    Q_INVOKABLE void toggleTranscriptAutoScroll();
    // Copies the live transcript with its interim text; an empty one is not copied.
    Q_INVOKABLE void copyLiveTranscript();
    // Hides the transcript disclaimer in every session from now on; a failed write keeps it.
    Q_INVOKABLE void dismissTranscriptDisclaimer();
    // The stored transcript view's model; it follows the shown session and lives with the overlay.
    StoredTranscriptView *storedTranscriptModel();
    QObject *storedTranscriptObject();
    QObject *audioPlaybackOwnerHandle();
    QObject *speakerPlaybackObject();
    // A speaker rename or merge of the shown session: stored, then written into the shown copy.
    QCoro::Task<SessionSpeakerMap> writeSpeakerMap(SpeakerMapUpdate update);
    // The stored view's clean-up: refused with a toast where the session cannot be cleaned here,
    // the running clean-up's progress while one runs, else the explanation first
    // (cleanupDisclaimerRequested), whose acceptance starts it (confirmTranscriptCleanup).
    Q_INVOKABLE void requestTranscriptCleanup();
    Q_INVOKABLE void confirmTranscriptCleanup();
    QCoro::Task<void> startTranscriptCleanup();

    // The recording: checked once per version of the shown session (a new version checks again);
    // a check that a newer one replaced changes nothing.
    Q_INVOKABLE void checkAudioAvailability();
    QCoro::Task<bool> hasAudioRecording();
    bool audioAvailable() const { return audioAvailable_.value_or(false); }
    bool audioCheckDone() const { return audioAvailable_.has_value(); }
    std::optional<QString> audioFilePath() const;
    QString audioFilePathText() const { return audioFilePath().value_or(QString()); }
    QString audioTitle() const;
    QVariant audioDate() const;
    // The iCloud download bar: an iCloud copy, no playable recording, and the build's gate.
    bool showsICloudAudioBar() const;
    double iCloudAudioSizeBytes() const;
    bool iCloudDownloadInProgress() const { return iCloudDownloadInProgress_; }
    Q_INVOKABLE void downloadICloudAudio();
    QCoro::Task<void> downloadICloudAudio(QString key);
    void setICloudAudioGate(bool open) { iCloudAudioGate_ = open; }
    // The player's delete, after the user confirmed in its dialog.
    Q_INVOKABLE void deleteAudio();
    QCoro::Task<void> handleAudioDeletion();
    bool audioDeletionInProgress() const { return audioDeletionInProgress_; }
    // Room kept free under the floating bar.
    bool showAudioClearance() const;
    bool showTranscriptAudioClearance() const;
    static constexpr double kAudioClearancePx = 104;

signals:
    // Work waits for the first frame: the host has the window draw one.
    void firstFrameWanted();
    void loadingChanged();
    void sessionDataChanged();
    void layoutChanged();
    void tabsChanged();
    void transcriptScrollChanged();
    void narrowSwipeChanged();
    // The live transcript should jump to its end after the next frame.
    void scrollTranscriptToEndRequested();
    void closeRequested();
    void aiProcessingChanged();
    void userTodosChanged();
    // frame
    void splitChanged();
    void headerChanged();
    // The menu's "Copy All Data" (false) or "Download All Data" (true).
    void allDataArtifactOptionsRequested(bool download);
    // The session was moved to another topic or out of every topic: its key as text (its integer
    // local id, else its cloud id) and the local and cloud id of the topic it left (null / empty when none).
    void sessionLeftTopic(const QString &sessionKey, const QVariant &topicLocalId, const QString &topicCloudId);
    // An edit of the session's title or date was saved: its key as text (its integer local id, else
    // its cloud id) and the changed fields, for a list beside the screen to show at once.
    void sessionEdited(const QString &sessionKey, const QVariantMap &changes);
    // Pending notes of the notes tab are to be saved now (before the all-data document is composed).
    void notesFlushRequested();
    // The menu's "Attach audio file": the attach flow for the local session, `sessionMinutes` long.
    void attachAudioRequested(qint64 localId, int sessionMinutes);
    // The menu's "Invite to Session": the share sheet for the session (its local id as text, else
    // its cloud id) and its title.
    void inviteRequested(const QString &itemId, const QString &title);
    // An organisation member's invite: the team share sheet of the session's cloud id ("" when none).
    void teamShareRequested(QString firestoreId, QString title);
    // chat
    void chatChanged();
    // Highlights, notes, transcript and audio bar.
    void notesTabInputsChanged();
    void notesFilesOpenRequested();
    // "Update your notes?" with the message for the edit (removed turns, or moved speakers).
    void transcriptNotesQuestionRequested(const QString &title, const QString &message, const QString &keep,
                                          const QString &regenerate);
    void liveTranscriptTextChanged();
    void audioChanged();
    // The end of a deletion asked for through deleteAudio: whether the recording is gone.
    void audioDeletionFinished(bool succeeded);
    void cleanupDisclaimerRequested();

private:
    bool isEffectivelyCurrentSession() const;
    void copyText(const QString &text) const;
    int todoIndex(const QString &todoId) const;
    // After a saved edit of the title or date: the host's callback and `sessionEdited`.
    void tellSessionEdited(const Json &identifier, const Json &changes);

    // _state.cpp, _lifetime.cpp
    void ensureSessionTypePresence(Json &map);
    std::optional<Json> findMatchingSessionSnapshot(const Json &map) const;
    bool detectTodosChange(const Json &map);
    void runPostLoadSteps();
    void setupSessionListener();
    void applyFollowedSession();
    void watchBackgroundProcessing();
    void loadDisclaimerPreference();
    // _loading.cpp
    std::optional<Json> currentSource() const;
    QCoro::Task<void> retryLoadThenPrepare();
    bool canApplySessionHydration(int generation, const Json &id, const Json &firestoreId, const QString &stage,
                                  const Json *hydrated) const;
    void applyInitializedSessionData(Json map);
    Json mergeProjectedMetadata(const Json &given, const Json &hydrated) const;
    QCoro::Task<void> refreshFullSessionInBackground(Json id, Json firestoreId, int generation);
    void scheduleBackgroundRefresh(Json id, Json firestoreId, int generation);
    void runLoadTail();
    void showSessionLoadFailure();
    QString loadKey(const Json &id, const Json &firestoreId) const;
    std::optional<QString> currentUserId() const;
    // _tabs.cpp
    void initializeTabController();
    void handleTabChange();
    void setupHighlightListener();
    void handleHighlightAvailabilityChange();
    void onDesktopLayoutModeChanged(DesktopLayoutMode previous, DesktopLayoutMode next);
    bool computeHasHighlights() const;
    void scrollToBottom();

    QPointer<SessionDetailsSources> sources_;
    SessionDetailsOverlayInputs inputs_;
    SessionDetailsOverlayHooks hooks_;
    SessionDetailsController *detailsController_ = nullptr;
    // Holds the scheduled review and referral prompts: deleting it cancels those not yet due.
    QPointer<QObject> engagementPrompts_;

    // Session and loading.
    Json sessionData_ = Json::object();
    int sessionDataRevision_ = 0;
    // `shownSession` as converted for the view, once per version of the map (a long transcript makes
    // the conversion costly and several bindings read it); reset wherever the map changes.
    mutable std::optional<QVariantMap> shownSession_;
    mutable std::optional<SessionRecord> shownRecord_;  // `shownRecord`, kept as shownSession_ is
    // Drops what was derived from the map once it has changed in place.
    void forgetShownCopies();
    bool isLoadingSession_ = true;
    bool sessionLoadFailed_ = false;
    int sessionLoadGeneration_ = 0;
    std::optional<QString> loadUserId_;  // the account the current load began for
    bool liveControllerInitialized_ = false;
    std::optional<QString> lastUserTodosRaw_;
    std::map<QString, QString> sessionTypeCache_;
    bool wasProcessingInBackground_ = false;
    bool isDisposed_ = false;
    bool acceptingSuggestion_ = false;
    bool isAlive_ = true;
    bool postLoadDone_ = false;
    QMetaObject::Connection selectedSessionSubscription_;
    std::vector<QMetaObject::Connection> listeners_;
    // The first-frame gate: armed by the host, open once a frame was shown; the work waiting for it.
    bool firstFrameGateArmed_ = false;
    bool firstFrameSeen_ = false;
    std::vector<std::function<void()>> afterFirstFrame_;

    // Tabs and the live transcript's following.
    SessionDetailsTabSelection tabs_;
    SessionLiveTranscriptFollow transcriptFollow_;
    DesktopLayoutMode lastDesktopLayoutMode_ = DesktopLayoutMode::Balanced;

    // Layout.
    double windowWidth_ = 0;

    // Settings.
    QString lastSavedTitle_;
    mutable SessionSettingsTabModel *settingsTab_ = nullptr;

    // To-dos, menu.
    Json userTodos_ = Json::array();
    Json openerTodos_ = Json::array();  // the opener's list as last given (takeOpenerTodos)
    QSet<QString> exportingTodos_;  // ids of the to-dos whose export runs
    bool isRegeneratingTodos_ = false;
    SessionWebhookExport *webhookExport_ = nullptr;
    std::function<void(const QString &)> copyText_;
    // Documents: the labels read when the all-data sheet opened, and the save function.
    std::optional<SessionArtifactLabels> allDataLabels_;
    SaveFunction artifactSave_;
    QObject *documentsToken_ = nullptr;  // lives while the screen is open

    // Frame.
    void connectFrameSignals();
    QCoro::Task<void> chooseTopicFromDialog();
    std::optional<QDateTime> headerStart() const;
    int headerDurationMinutes() const;
    // The verbose date line as last formatted, by its start time and language: the header reads it
    // on every change of its signal, and each formatting builds its date formatters anew.
    struct FormattedHeaderDate {
        qint64 startMs = 0;
        QString language;
        QString text;
    };
    mutable std::optional<FormattedHeaderDate> headerDateVerbose_;
    SessionChatSplit split_;
    // Details tab.
    mutable SessionDetailsTabModel *detailsTab_ = nullptr;
    // Chat.
    SessionChatViewModel *chat_ = nullptr;
    // Highlights, notes, transcript and audio bar.
    void setAudioAvailable(std::optional<bool> available);
    void setupMediaListeners();
    SessionHighlightsModel *highlightsModel_ = nullptr;
    StoredTranscriptView *storedTranscript_ = nullptr;
    std::shared_ptr<AudioPlaybackOwner> playbackOwner_;
    QObject *playbackOwnerHandle_ = nullptr;
    SpeakerTurnPlayback *speakerPlayback_ = nullptr;
    // Makes the screen's playback owner and speaker playback on first use.
    void ensurePlaybackOwners();
    void updateStoredTranscriptInputs();
    int notesFilesOpenRequests_ = 0;
    // The session the "Update your notes?" question was asked for (local id, cloud id).
    std::optional<std::pair<Json, Json>> notesQuestionSession_;
    int audioCheckRevision_ = -1;  // the session version the cached check belongs to
    int audioCheckGeneration_ = 0;
    std::optional<bool> audioAvailable_;
    bool iCloudDownloadInProgress_ = false;
    bool audioDeletionInProgress_ = false;
    bool iCloudAudioGate_ = false;
    QColor liveTextColor_{0x1f, 0x1f, 0x1f};
};
