#pragma once

#include <QDate>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "core/models/highlight.h"
#include "features/topic_details/topic_chat_pane_model.h"
#include "features/topic_details/topic_details_sources.h"
#include "features/topic_details/topic_details_tabs.h"
#include "features/topic_details/topic_overview_tab_model.h"
#include "features/topic_details/topic_settings_tab_model.h"
#include "features/topic_details/topic_settings_update_payload.h"
#include "features/topic_details/topic_todos_tab_model.h"
#include "features/session_details/ports.h"
#include "features/topics/ports.h"
#include "l10n/language_tables.h"

class ClockTimer;

// Whether two session maps name the same session: equal cloud ids when both have one, else equal
// local ids when both have one; an id of one kind never matches the other kind.
bool topicSessionMatchesIdentity(const nlohmann::ordered_json &session, const std::optional<QString> &firestoreId,
                                 const std::optional<QString> &id);


// The topic details screen: one topic with its sessions (the selected one opened beside the list),
// the highlights of its sessions and its settings. One state for all tabs; thin QML binds to it.
// The opener sets `topicKey` (the topic's cloud id, else its local id in decimal) once.
class TopicDetailsOverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString topicKey READ topicKey WRITE setTopicKey NOTIFY topicChanged)
    // name, description, color ("#rrggbb"), iconText, iconIsEmoji, metadata, isShared, sharedBy
    Q_PROPERTY(QVariantMap topic READ topicView NOTIFY topicChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool isLoadingSessions READ isLoadingSessions NOTIFY loadingChanged)
    // A team topic the member can no longer see: everything of it is wiped and the screen shows nothing.
    Q_PROPERTY(bool teamTopicGone READ teamTopicGone NOTIFY topicChanged)
    // One entry per session, newest first: title, metadata, selected.
    Q_PROPERTY(QVariantList sessions READ sessionRows NOTIFY sessionsChanged)
    Q_PROPERTY(int windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    // "narrow" (under 768), "medium" (768 to 1399) or "wide".
    Q_PROPERTY(QString layout READ layout NOTIFY layoutChanged)
    Q_PROPERTY(QStringList tabs READ tabKeys NOTIFY tabsChanged)
    Q_PROPERTY(QStringList tabLabels READ tabLabels NOTIFY tabsChanged)
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY tabsChanged)
    Q_PROPERTY(int currentTabIndex READ currentTabIndex NOTIFY tabsChanged)
    Q_PROPERTY(bool hasSelectedSession READ hasSelectedSession NOTIFY selectionChanged)
    Q_PROPERTY(bool isHydratingSession READ isHydratingSession NOTIFY selectionChanged)
    // The full map of the selected session for the embedded session details screen.
    Q_PROPERTY(QVariantMap selectedSession READ selectedSessionView NOTIFY selectedSessionChanged)
    // Changes only when another session is shown, so the embedded screen keeps its state meanwhile.
    Q_PROPERTY(QString sessionDetailsKey READ sessionDetailsKey NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedSessionTitle READ selectedSessionTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool selectedSessionIsActive READ selectedSessionIsActive NOTIFY selectionChanged)
    // The topic's highlights, newest first: title, timeLabel, selected.
    Q_PROPERTY(QVariantList highlights READ highlightRows NOTIFY highlightsChanged)
    // title, detailTime, mainIdea, originalContext, analysis, sessionTitle, sessionHasRecording; empty without one.
    Q_PROPERTY(QVariantMap selectedHighlight READ selectedHighlightView NOTIFY highlightsChanged)
    Q_PROPERTY(TopicSettingsTabModel *settings READ settings NOTIFY topicChanged)
    // The to-dos tab's view state over the projection of the topic's sessions.
    Q_PROPERTY(TopicTodosTabModel *todos READ todos CONSTANT)
    // The overview tab: the stored or generated overview of the topic.
    Q_PROPERTY(TopicOverviewTabModel *overview READ overview CONSTANT)
    // The topic chat pane.
    Q_PROPERTY(TopicChatPaneModel *chat READ chat CONSTANT)
    // "balanced", "chatFocus" or "chatOnly" (a global setting).
    Q_PROPERTY(QString chatLayoutMode READ chatLayoutMode NOTIFY chatLayoutChanged)
    // The chat column's share of the split: the dragged one during a drag, else the stored one.
    Q_PROPERTY(double chatFraction READ chatFraction NOTIFY chatLayoutChanged)
    Q_PROPERTY(bool isChatResizing READ isChatResizing NOTIFY chatLayoutChanged)
    // Medium and wide layouts outside chat-only mode show the chat as a column beside the tab.
    Q_PROPERTY(bool showsChatColumn READ showsChatColumn NOTIFY chatLayoutChanged)
    // An own topic may be shared by invitation (personal share links; not in an organisation).
    Q_PROPERTY(bool canInvite READ canInvite NOTIFY sharingChanged)
    // The user's active shares of this own topic, followed live; 0 while none or not known.
    Q_PROPERTY(int outgoingShareCount READ outgoingShareCount NOTIFY sharingChanged)
    // "Shared with 1 person" / "Shared with N people"; empty while the count is 0.
    Q_PROPERTY(QString outgoingShareText READ outgoingShareText NOTIFY sharingChanged)
    // Raised each time the team topic's people are asked for (the settings tab reads them afresh).
    Q_PROPERTY(int peopleFocusRequest READ peopleFocusRequest NOTIFY peopleFocusRequested)
    // A team topic's selected session that the member may only look at: shown in the read-only
    // panel instead of the embedded session details screen.
    Q_PROPERTY(bool selectedSessionReadOnly READ selectedSessionReadOnly NOTIFY selectedSessionChanged)
    // The read-only panel: title, metadata (date • duration • owner), recap, minutes, hasAudio,
    // canRemove, key (the session's cloud id, else its local id), cloudId (only for the member's
    // own session), ownerId; empty without a read-only selection.
    Q_PROPERTY(QVariantMap readOnlySession READ readOnlySessionView NOTIFY selectedSessionChanged)
    // Its to-dos, open ones first: {key, todo: {id, text, completed, dueText, dueDate, exported}}.
    Q_PROPERTY(QVariantList readOnlySessionTodos READ readOnlySessionTodoRows NOTIFY selectedSessionChanged)
    // Its tab: 0 details, 1 notes, 2 transcript.
    Q_PROPERTY(int sessionDetailTabIndex READ sessionDetailTabIndex WRITE setSessionDetailTabIndex NOTIFY sessionDetailTabChanged)
    // Its transcript, read-only (no rename, merge, copy or download).
    Q_PROPERTY(QObject *readOnlyTranscript READ readOnlyTranscript NOTIFY selectedSessionChanged)
    // The member's own session of a team topic shown in the embedded session details screen: its
    // "Remove from Topic" (null for any other selection).
    Q_PROPERTY(SessionTeamTopicRemoval *selectedSessionRemoval READ selectedSessionRemoval NOTIFY selectedSessionChanged)

public:
    using SessionLoad = TopicSessionLoad;
    using SessionMap = nlohmann::ordered_json;
    using PageCallback = TopicDetailsSources::PageCallback;
    // What the screen works with: the App's sources (required), the overview tab's generation and
    // storage, and the chat pane's store, context and sender.
    struct Environment {
        Environment(std::shared_ptr<TopicDetailsSources> sources, TopicChatPaneModel::Environment chat)
            : sources(std::move(sources)), chat(std::move(chat)) {}
        std::shared_ptr<TopicDetailsSources> sources;
        TopicChatPaneModel::Environment chat;
        // None: the overview tab makes and stores nothing (TopicOverviewTabModel::noSources()).
        std::shared_ptr<TopicOverviewTabModel::Sources> overview;
    };
    static Environment appEnvironment();
    // The key prefix under which the topics page opens a team topic (followed by its id).
    static constexpr const char *kTeamKeyPrefix = "team:";

    explicit TopicDetailsOverlayState(QObject *parent = nullptr);
    TopicDetailsOverlayState(Environment environment, QObject *parent = nullptr);
    ~TopicDetailsOverlayState() override;

    QString topicKey() const { return topicKey_; }
    void setTopicKey(const QString &key);
    // Opens a topic given as a record (tests and openers that hold one); loads at once.
    void open(Topic topic);

    const Topic &currentTopic() const { return currentTopic_; }
    QVariantMap topicView() const;
    bool isLoading() const { return isLoading_; }
    bool isLoadingSessions() const { return isLoadingSessions_; }
    bool teamTopicGone() const { return teamTopicGone_; }
    const std::vector<SessionMap> &sessions() const { return sessions_; }
    QVariantList sessionRows() const;
    int windowWidth() const { return windowWidth_; }
    void setWindowWidth(int width);
    QString layout() const;
    bool narrow() const { return layout() == QLatin1String("narrow"); }
    std::vector<TopicDetailsTab> tabList() const;
    QStringList tabKeys() const;
    QStringList tabLabels() const;
    QString currentTab() const;
    int currentTabIndex() const;
    bool hasSelectedSession() const { return selectedSession_.has_value(); }
    bool isHydratingSession() const { return isHydratingSession_; }
    const std::optional<SessionMap> &selectedSession() const { return selectedSession_; }
    QVariantMap selectedSessionView() const;
    QString sessionDetailsKey() const { return sessionDetailsKey_; }
    QString selectedSessionTitle() const;
    bool selectedSessionIsActive() const;
    bool hasTopicHighlights() const;
    // The topic's highlights, newest first.
    std::vector<Highlight> topicHighlights() const;
    QVariantList highlightRows() const;
    QVariantMap selectedHighlightView() const;
    TopicSettingsTabModel *settings() const { return settings_; }
    TopicTodosTabModel *todos() const { return todos_; }
    TopicOverviewTabModel *overview() const { return overview_; }
    TopicChatPaneModel *chat() const { return chat_; }
    QString chatLayoutMode() const;
    double chatFraction() const;
    bool isChatResizing() const { return chatResizeFraction_.has_value(); }
    bool showsChatColumn() const;
    bool isInviteShared() const;
    int hydrationGeneration() const { return hydrationGeneration_; }
    bool canInvite() const;
    int outgoingShareCount() const { return int(outgoingShareCount_); }
    int peopleFocusRequest() const { return peopleFocusRequest_; }
    QString outgoingShareText() const;
    // The id the topic is shared under: its cloud id, else its local id in decimal, else "".
    QString shareTargetId() const;

    Q_INVOKABLE void selectTab(const QString &key);
    Q_INVOKABLE void selectSessionAt(int index);
    // The embedded session details screen was closed: the panel shows its placeholder.
    Q_INVOKABLE void closeSelectedSession();
    // The embedded session details moved the session `sessionKey` (its local id, else its cloud id,
    // as text) out of the topic with these ids: when that is this topic, its rows leave the list and
    // a selection of it ends; otherwise nothing changes.
    Q_INVOKABLE void sessionLeftTopic(const QString &sessionKey, const QVariant &topicLocalId, const QString &topicCloudId);
    // The embedded session details saved a new title or date (`changes`) of the session `sessionKey`
    // (its local id, else its cloud id, as text): its listed row and the selection show it at once,
    // also for a session the history sync skips because the cloud's list is complete.
    Q_INVOKABLE void sessionEdited(const QString &sessionKey, const QVariantMap &changes);
    Q_INVOKABLE void selectHighlightAt(int index);
    Q_INVOKABLE void copySelectedHighlight();
    // The share text of a highlight card: copied with the success toast, or only the information
    // toast when it is empty.
    Q_INVOKABLE void shareHighlightText(const QString &text);
    Q_INVOKABLE void deleteSelectedHighlight();
    // The selected highlight's session tag: the sessions tab with that session.
    Q_INVOKABLE void openSelectedHighlightSession();
    // The confirmed deletion of the topic.
    Q_INVOKABLE void deleteTopic();
    Q_INVOKABLE void close() { emit closeRequested(); }
    // The layout picker's choice: balanced stores the fraction 0.5, chat focus 0.58; chat only
    // keeps it and opens the chat tab.
    Q_INVOKABLE void selectChatLayoutMode(const QString &mode);
    // The divider between the tab and the chat column: `dx` to the right narrows the chat.
    Q_INVOKABLE void chatResizeDelta(double dx, double width);
    // The divider's release: at a share of 0.9 or more the chat takes the whole width.
    Q_INVOKABLE void chatResizeEnd();
    // The left edge of the chat-only pane: 60 pixels to the right bring the tab back, once per drag.
    Q_INVOKABLE void fullWidthChatDrag(double dx);
    Q_INVOKABLE void fullWidthChatDragEnd();
    // The text the delete confirmation asks with.
    Q_INVOKABLE QString deleteConfirmationText() const;
    // The team topic's badge and the "People" entry: the settings tab, at its people.
    Q_INVOKABLE void showPeopleSettings();
    // The actions menu's "Delete": asked first, as the settings tab's button is.
    Q_INVOKABLE void confirmDeleteTopic();
    // "Invite to Topic": asks the screen to open the share sheet for this own topic.
    Q_INVOKABLE void invite();

    // ---- the read-only panel of a team topic's session
    bool selectedSessionReadOnly() const;
    QVariantMap readOnlySessionView() const;
    QVariantList readOnlySessionTodoRows() const;
    // The shown session's to-do maps in stored order (unreadable `user_todos` gives none).
    const std::vector<nlohmann::ordered_json> &sessionDetailTodos() const;
    int sessionDetailTabIndex() const { return sessionDetailTabIndex_; }
    void setSessionDetailTabIndex(int index);
    QObject *readOnlyTranscript();
    // The recap ("recap") or the detailed notes ("notes") to the clipboard, as Markdown or text.
    Q_INVOKABLE void copySessionDetail(const QString &kind, bool asMarkdown);
    // The to-dos to the clipboard in stored order: "[x] text (Due: d)" lines, or as Markdown under
    // "## To-Dos".
    Q_INVOKABLE void copySessionDetailTodos(bool asMarkdown);
    // True when there are to-dos to copy; otherwise tells so.
    Q_INVOKABLE bool checkSessionDetailTodos();
    // Whether the selected session may be taken out of the team topic now.
    Q_INVOKABLE bool canRemoveSelectedSession() const;
    // "Remove from Topic": the member's own session leaves the team topic; the list and the
    // overview reload.
    Q_INVOKABLE void removeSelectedFromTeamTopic();
    // True once the session left the topic; a refusal is told and keeps the session open.
    QCoro::Task<bool> removeFromTeamTopic(SessionMap session);
    // The removal handed to the embedded session details screen; it takes out the session then
    // selected (the same road as the panel's menu).
    SessionTeamTopicRemoval *selectedSessionRemoval();
    // The to-dos of a session map: `user_todos` as a list or a JSON text of one; a JSON text with
    // an element that is not a map, or that does not parse, gives none and a warning.
    static std::vector<nlohmann::ordered_json> readSessionTodos(const SessionMap &session);
    // The copied forms of a to-do list.
    static QString todosAsText(const std::vector<nlohmann::ordered_json> &todos);
    static QString todosAsMarkdown(const std::vector<nlohmann::ordered_json> &todos);

    // The loads, public for tests.
    QCoro::Task<void> loadTopicData();
    QCoro::Task<void> loadSessions();
    void syncSessionsFromSessionHistory();
    // The selection takes the title, date and duration of its row among `rows`.
    void followSelectedRow(const std::vector<SessionMap> &rows);
    void consumePendingSessionNavigation(bool keepIfMissing);
    void selectWideSession(SessionMap session);
    // A row's completion tick (the entry named by its key); the change shows at once, and is put
    // back when it could not be stored.
    QCoro::Task<void> toggleTopicTodo(QString entryKey, bool completed);
    // A row's edit and deletion: the whole list of the session, fetched afresh, is stored first;
    // the screen changes only once it is stored.
    QCoro::Task<void> updateTopicTodo(QString entryKey, QString text, QString dueDate);
    QCoro::Task<void> deleteTopicTodo(QString entryKey);
    // A row's export: the to-do goes out as a webhook event and, once sent, shows as exported.
    QCoro::Task<void> exportTopicTodo(QString entryKey);

signals:
    void topicChanged();
    void loadingChanged();
    void sessionsChanged();
    void layoutChanged();
    void tabsChanged();
    void selectionChanged();
    // Another session, or its loaded form: the embedded screen is made anew.
    void selectedSessionChanged();
    void highlightsChanged();
    void closeRequested();
    void chatLayoutChanged();
    // The settings tab's delete button: the screen asks before deleteTopic().
    void deleteConfirmationRequested();
    // The share sheet for the topic, on the e-mail invitation.
    void inviteRequested(const QString &itemId, const QString &title);
    void sharingChanged();
    void peopleFocusRequested();
    void sessionDetailTabChanged();

private:
    // Whom the screen's work began for: the signed-in account and the topic shown.
    struct Visit {
        QString uid;
        QString topicKey;
    };
    Visit visit() const;
    // The screen still exists and shows the same topic to the same account; the result of a wait
    // that began for another is dropped.
    static bool stillOn(const QPointer<TopicDetailsOverlayState> &self, const Visit &visit);
    void setTopic(Topic topic);
    void setSessions(std::vector<SessionMap> sessions);
    void setLoading(bool loading);
    void setLoadingSessions(bool loading);
    // Works out the tabs again, the highlights' part too.
    void refreshTabs();
    // Works out the tabs again from the highlights' part as last worked out for this list.
    void updateTabs();
    TopicDetailsLayoutMode layoutMode() const;
    void followChatLayoutSettings();
    void onTopicsChanged();
    void showSession(const SessionMap &session);
    QCoro::Task<void> hydrateSelectedSession(SessionMap session);
    QCoro::Task<std::vector<SessionMap>> sharedTopicSessions(QString ownerId, QString topicId);
    void ensureTopicHydrated();
    QString sessionMetadataText(const SessionMap &session) const;
    QString dateText(const SessionMap &session, bool logInvalid) const;
    void autoSelectFirstSession();
    void selectNewestHighlightIfNone();
    // Feeds the to-dos tab: loading, read-only, owner and (while the tab shows) the projection,
    // rebuilt when dropped or when the locale or the local day changed.
    void refreshTodosTab();
    // Follows the share count of the topic shown (own topics only), restarted when its id changes.
    void followShareCount();
    QString todoLocaleName() const;
    using TodoListChange = std::function<void(nlohmann::ordered_json &list, std::size_t position)>;
    // Applies `change` to the entry's to-do in the session's stored list and stores the list;
    // false (nothing stored) when the session cannot be fetched or no longer holds the to-do there.
    QCoro::Task<bool> persistTopicTodoArray(TopicTodoEntry entry, TodoListChange change);
    // After a completion that could not be stored: a stored list that holds it anyway (a whole-list
    // write of the session panel meanwhile) gets the old value back.
    QCoro::Task<void> revertStoredCompletion(SessionMap session, QString todoId, bool completed, std::optional<SessionMap> before);

    // The visit's team delegate went stale (the member lost team access, the account changed, the
    // topic left the organisation's list or all team content was cleared): its sessions, selection,
    // chat, to-dos and overview are dropped, a hydration on its way is dropped, the topic becomes a
    // blank one and nothing of it is loaded again. Runs once.
    void wipeTeamOverlay();

    TopicDetailsSources &src() const { return *env_.sources; }
    Environment env_;
    // The open team topic's delegate (none for other topics).
    std::shared_ptr<topics::TeamTopicVisit> team_;
    QString topicKey_;
    Topic currentTopic_;
    bool opened_ = false;
    // The topic opened is the record the topics' list held at that moment.
    bool openedFromList_ = false;
    bool isLoading_ = true;
    bool isLoadingSessions_ = false;
    bool initialLoadComplete_ = false;
    bool cloudSessionListComplete_ = false;
    bool sessionListIncomplete_ = false;
    std::vector<SessionMap> sessions_;
    int windowWidth_ = 0;
    int peopleFocusRequest_ = 0;
    TopicDetailsTab selectedTab_ = TopicDetailsTab::overview;
    TopicDetailsTab mobileTab_ = TopicDetailsTab::overview;
    QStringList lastTabs_;
    std::optional<SessionMap> selectedSession_;
    bool isHydratingSession_ = false;
    int hydrationGeneration_ = 0;
    QString sessionDetailsKey_;
    std::optional<Highlight> selectedHighlight_;
    ClockTimer *historyDebounce_ = nullptr;
    TopicSettingsTabModel *settings_ = nullptr;
    TopicTodosTabModel *todos_ = nullptr;
    TopicOverviewTabModel *overview_ = nullptr;
    TopicChatPaneModel *chat_ = nullptr;
    std::optional<double> chatResizeFraction_;
    double fullWidthChatDragOffset_ = 0;
    std::shared_ptr<const TopicTodoProjection> todoProjection_;
    QString todoProjectionLocale_;
    QDate todoProjectionDay_;
    mutable QSet<QString> invalidDateLogged_;
    // The list's rows as last built (dropped on every change of the list or the selection), and the
    // date formats of the language they were built in.
    mutable std::optional<QVariantList> sessionRowsCache_;
    // What the header's view reads besides the topic and the list, none of which tells a change:
    // the languages, the local day and a team topic's rights.
    struct TopicViewInputs {
        QString language, textsLocale;
        QDate today;
        bool teamRestricted = false, teamCanManage = false;
        bool operator==(const TopicViewInputs &) const = default;
    };
    TopicViewInputs topicViewInputs() const;
    // The header's view as last built (every binding of the screen that reads the topic gets the
    // same one), dropped on every change of the topic or the list and rebuilt when its inputs differ.
    mutable std::optional<std::pair<TopicViewInputs, QVariantMap>> topicViewCache_;
    // Whether a session of the list has a highlight, as last worked out (every tab property reads
    // it); dropped whenever the list, the highlights or the topic change and when the tabs are
    // refreshed.
    mutable std::optional<bool> hasHighlightsCache_;
    // The date formats made so far (each costs ICU a while), by skeleton, in the language `dateFormatsCode_`.
    mutable QString dateFormatsCode_;
    mutable std::map<std::string, std::shared_ptr<const language_tables::LocalDateFormatter>> dateFormats_;
    const language_tables::LocalDateFormatter &dateFormat(const char *skeleton) const;
    // The topic's statistics are brought up to date after the list shows, off its first frames.
    ClockTimer *statsDelay_ = nullptr;
    // Read again from the shown session whenever it differs from the one they were read from (QML
    // reads them on the same change signal, before any slot of this object could run).
    mutable std::vector<nlohmann::ordered_json> sessionDetailTodos_;
    mutable nlohmann::ordered_json sessionDetailTodosSource_;
    int sessionDetailTabIndex_ = 0;
    QPointer<QObject> readOnlyTranscript_;
    QPointer<SessionTeamTopicRemoval> selectedSessionRemoval_;
    static QCoro::Task<bool> removeSelectedForDetails(QPointer<TopicDetailsOverlayState> self);
    void refreshSessionDetailTodos();
    std::function<void()> stopShareCount_;
    bool teamTopicGone_ = false;
    QString shareCountTarget_;
    qint64 outgoingShareCount_ = 0;
};
