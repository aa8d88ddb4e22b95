#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "core/models/highlight.h"
#include "features/topic_details/topic_settings_update_payload.h"
#include "features/topics/ports.h"

// An own topic's sessions as the listing read them.
struct TopicSessionLoad {
    std::vector<nlohmann::ordered_json> rows;  // newest first
    bool partial = false;                      // a page or the local list failed
    bool complete = false;                     // every cloud page was read
};

// What the topic details screen reads and changes of the App: the own topics, the team topics, the
// session history store, the to-dos of its sessions, the highlights, the clipboard and the account.
// The App's is made by the shell; tests script their own.
class TopicDetailsSources {
public:
    using SessionMap = nlohmann::ordered_json;
    using PageCallback = std::function<void(std::vector<SessionMap> rows, bool morePending)>;
    virtual ~TopicDetailsSources() = default;

    // ---- own topics
    virtual std::vector<Topic> topics() = 0;
    // An own topic's sessions (local rows and cloud pages), each page reported on the way.
    virtual QCoro::Task<TopicSessionLoad> loadOwnSessions(Topic topic, PageCallback onPage) = 0;
    virtual QCoro::Task<void> updateTopicStats(std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
    virtual QCoro::Task<bool> deleteTopic(Topic topic) = 0;
    virtual QCoro::Task<bool> updateTopic(Topic baseline, TopicSettingsUpdatePayload payload) = 0;
    virtual QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions) = 0;
    // The settings' files section: the id an own topic's files are stored under, and its reservation.
    virtual std::optional<QString> topicFileParentId(const Topic &topic) = 0;
    virtual QCoro::Task<std::optional<QString>> ensureTopicFileParentId(Topic topic) = 0;

    // ---- a topic shared by invitation
    // The callable "getSharedTopicSessions" with its payload; throws on failure or time-out.
    virtual QCoro::Task<nlohmann::ordered_json> callSharedTopicSessions(nlohmann::ordered_json payload) = 0;

    // ---- team topics (by the topic's id)
    // A team topic of the member's organisation as a `Topic`; none when not listed.
    virtual std::optional<Topic> teamTopic(QString topicId) = 0;
    // The team topic's delegate for one visit of the screen: the member's private overview and
    // chat, and the keys of the sessions it last listed. None when the topic is not listed.
    virtual std::shared_ptr<topics::TeamTopicVisit> teamDelegate(QString topicId) = 0;
    // A team topic's sessions (every member's), newest first, through the visit's delegate when
    // there is one; empty once team topics became unavailable or the topic vanished meanwhile.
    // Server errors pass on.
    virtual QCoro::Task<std::vector<SessionMap>> loadTeamSessions(QString topicId, std::shared_ptr<topics::TeamTopicVisit> delegate) = 0;
    // The team topic's access as last listed is "restricted".
    virtual bool teamRestricted(QString topicId) = 0;
    // One session of a team topic: whether the member may only look at it, its full map (none
    // when it is gone or no longer shared; other errors pass on), whether the member may take it
    // out of the topic (their own), and doing so (false when it was not filed there).
    virtual bool teamSessionReadOnly(QString topicId, const SessionMap &session) = 0;
    virtual QCoro::Task<std::optional<SessionMap>> hydrateTeamSession(QString topicId, SessionMap session) = 0;
    virtual bool canRemoveTeamSession(QString topicId, const SessionMap &session) = 0;
    virtual QCoro::Task<bool> removeTeamSession(QString topicId, SessionMap session) = 0;
    // Whether the member may change and delete the team topic; its save (the edited topic; false
    // after a failure it told) and its delete (server errors pass on).
    virtual bool teamCanManage(QString topicId) = 0;
    virtual QCoro::Task<bool> saveTeamTopic(QString topicId, Topic edited) = 0;
    virtual QCoro::Task<bool> deleteTeamTopic(QString topicId) = 0;

    // ---- the session history store
    virtual std::vector<SessionMap> historySessions() = 0;
    // `changed` runs after each change of the store's sessions while `context` lives.
    virtual void subscribeHistory(QObject *context, std::function<void()> changed) = 0;
    // The fullest form of a session; none when it cannot be found.
    virtual QCoro::Task<std::optional<SessionMap>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId,
                                                               std::optional<QString> sharedOwnerId) = 0;
    // Whether the session is the one being recorded now.
    virtual bool isActiveSession(const SessionMap &session) = 0;
    // The pending request (by a screen that opened a session inside its topic) to show a session,
    // its removal, and a new request while the screen is open (its topic may be the one shown).
    virtual std::optional<QString> pendingSessionId() = 0;
    virtual void clearPendingSessionId() = 0;
    virtual void subscribePendingSession(QObject *context, std::function<void()> changed) = 0;

    // ---- the to-dos of a session (session store id: local id or cloud id)
    // Stores one to-do's completion; throws when it could not be stored.
    virtual QCoro::Task<void> setTodoCompletion(QVariant sessionId, QString todoId, bool completed) = 0;
    // Stores a session's whole to-do list; throws when nothing could be stored.
    virtual QCoro::Task<void> updateUserTodos(QVariant sessionId, nlohmann::ordered_json todos) = 0;
    // Drops one to-do's due-date override from the session's cloud to-do state.
    virtual QCoro::Task<void> clearTodoDueDateOverride(QVariant sessionId, QString todoId) = 0;
    // Sends one to-do as a "todo.exported" event and marks it exported; false when it did not go.
    virtual QCoro::Task<bool> exportSingleTodo(std::optional<QString> sessionFirestoreId, QVariant sessionId,
                                               nlohmann::ordered_json todo, QString userId) = 0;

    // ---- highlights
    virtual std::vector<Highlight> highlights() = 0;
    virtual void subscribeHighlights(QObject *context, std::function<void()> changed) = 0;
    virtual void deleteHighlight(Highlight highlight) = 0;

    // ---- the account and the desktop
    virtual void copyText(QString text) = 0;
    // The interface language code, for dates.
    virtual QString languageCode() = 0;
    virtual QString currentUid() = 0;
    // Personal share links are offered: sharing is registered and the account is not an
    // organisation's.
    virtual bool shareLinksAvailable() = 0;
    // Follows the number of the user's active shares of one item (`type`, `targetId`); the answer
    // stops following. Empty when sharing is not registered.
    virtual std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) = 0;
};
