#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/shared_topic_ports.h"
#include "features/topics/team_prompt_text_ports.h"
#include "features/topics/team_topic_merge_gate_port.h"
#include "features/topics/team_topic_session_writes_ports.h"
#include "features/topics/team_topic_visit_port.h"
#include "features/topics/topic_assignment_port.h"
#include "features/topics/topic_color_palette_ports.h"
#include "features/topics/topic_icons_ports.h"
#include "features/topics/topic_list_tile_ports.h"
#include "features/topics/topic_ports.h"

// What the post-session artifacts (recap, detailed notes) ask of the topics: the list of topics a
// session may be suggested for, the topic material of the session's topic, and the topic whose
// files serve as its reference documents.
namespace topics {

// What a topic context is asked for: live suggestions, the live session's cached context, the chat
// about a session, or a generated artifact (recap, detailed notes).
enum class SessionContextPurpose { suggestions, liveCache, chat, artifact };

// A session by its cloud id and its local id (either may be unknown).
struct SessionIds {
    std::optional<QString> cloudId;
    std::optional<qint64> localId;
    bool operator==(const SessionIds &) const = default;
};

// A session's topic scope as it stands: the user, the session, its topic, the topic's choice of
// drawing on its other sessions and, where an own topic draws on them, which of them may be read.
// A result made under one scope is used only while an equal scope is read again. Each part is
// compared whole, so no id or name can pass for another.
struct SessionTopicScopeKey {
    // Whether the topic draws on its other sessions: `history` yes, `own` no, `unlisted` a team
    // topic the team no longer lists.
    enum class Choice { none, own, history, unlisted };
    // For an own topic with `history`: whether earlier sessions that stay on this device may feed
    // results of this session.
    enum class Reach { none, full, uploadableOnly };
    QString userId;
    std::optional<qint64> sessionId;
    QString sessionCloudId;
    std::optional<qint64> topicId;
    QString topicCloudId;
    QString topicOrgId;
    Choice choice = Choice::none;
    Reach reach = Reach::none;
    // The scope could not be read: a scope of its own, the same as every other one unread.
    bool unavailable = false;

    // No topic material: no session of the signed-in user, or none read.
    bool isEmpty() const { return *this == SessionTopicScopeKey{}; }
    bool hasTopic() const { return topicId.has_value() || !topicCloudId.isEmpty(); }
    bool isTeam() const { return !topicOrgId.isEmpty(); }
    bool operator==(const SessionTopicScopeKey &) const = default;
};

class ArtifactTopicSource {
public:
    virtual ~ArtifactTopicSource() = default;
    // The <user_topics> classification block of the candidates (a list of topic maps); empty
    // without candidates.
    virtual QString promptSegment(const nlohmann::ordered_json &candidates) const = 0;
    // The key of the candidate whose handle equals the trimmed text value; none otherwise.
    virtual std::optional<QString> resolve(const nlohmann::ordered_json &value, const nlohmann::ordered_json &candidates) const = 0;
    // The topic note and background of the session's topic for a prompt of the given purpose; empty
    // when the session has no topic. `onTeamHistoryUsed` is called when team history was used.
    virtual QCoro::Task<QString> sessionTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId,
                                                     SessionContextPurpose purpose, std::function<void()> onTeamHistoryUsed) = 0;
    // The session's topic scope now (its user, topic, use-other-sessions choice and background mode);
    // a result made under one scope is used only while the scope stays. Empty without topic material.
    virtual QCoro::Task<SessionTopicScopeKey> sessionTopicScopeKey(std::optional<QString> cloudId, std::optional<qint64> localId) {
        co_return SessionTopicScopeKey{};
    }
    // The id of the topic whose files serve as the session's reference documents, or none.
    virtual QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString> cloudId,
                                                                            std::optional<qint64> localId) = 0;
};

// A team-topic artifact was not stored: the session left the topic, or the user changed.
class SessionArtifactDiscarded : public std::runtime_error {
public:
    SessionArtifactDiscarded() : std::runtime_error("The session no longer belongs to this team topic") {}
};

// The team topic a session's artifacts are written into, while the session still belongs to it.
class TeamArtifactScope {
public:
    virtual ~TeamArtifactScope() = default;
    // Stores what is given (absent parts stay); throws SessionArtifactDiscarded when the session has
    // left the topic or another user is signed in.
    virtual QCoro::Task<void> saveTeamArtifact(std::optional<QString> title, std::optional<QString> recap,
                                               std::optional<QString> minutes) = 0;
};

// Until topics are built: no candidates are ever offered, no session has a topic.
class NoArtifactTopics final : public ArtifactTopicSource {
public:
    QString promptSegment(const nlohmann::ordered_json &) const override { return {}; }
    std::optional<QString> resolve(const nlohmann::ordered_json &, const nlohmann::ordered_json &) const override {
        return std::nullopt;
    }
    QCoro::Task<QString> sessionTopicContext(std::optional<QString>, std::optional<qint64>, SessionContextPurpose,
                                             std::function<void()>) override {
        co_return QString();
    }
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString>, std::optional<qint64>) override {
        co_return std::nullopt;
    }
};

// What the user wrote on a session's topic, for prompts that read one session alone (speaker
// naming, highlight analysis): the topic's context under its header, else its "Topic name:" and
// "Topic description:" lines. Never earlier sessions or the team's history.
class UserAuthoredTopicSources {
public:
    virtual ~UserAuthoredTopicSources() = default;
    // The signed-in uid; empty when nobody is.
    virtual QString currentUid() const = 0;
    // One session whole (the history store's fullest view) by its local id and its cloud id; none
    // when it is gone.
    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) = 0;
    // The signed-in user's topics as the topic controller lists them.
    virtual std::vector<Topic> topics() const = 0;
    // The member's team topics (each with its organisation id); empty while unavailable.
    virtual std::vector<Topic> teamTopics() const = 0;
};

// The session is read by its local id (`sessionId` in decimal) and its cloud id (a `sessionId`
// that is not a number counts as one), and its own topic fields name the topic; without session
// ids, `topicId` and `topicFirestoreId` name an own topic. Empty when there is no such session or
// topic, when the user changes meanwhile, or on any failure (logged).
QCoro::Task<QString> loadUserAuthoredForSession(std::shared_ptr<UserAuthoredTopicSources> sources, std::optional<QString> sessionFirestoreId,
                                                std::optional<QString> sessionId, std::optional<QString> topicFirestoreId,
                                                std::optional<qint64> topicId);

// One topic as other screens list it (the search, the highlights page).
struct ListedTopic {
    QString id;
    QString name;
    std::optional<QString> description;
    QString firestoreId;
    QString color;  // hex text
    QString iconName;
    QString dominantSessionType;
    bool isShared = false;  // another user's topic shared with this one: listed, never filed under
    bool operator==(const ListedTopic &) const = default;
};

// The signed-in user's topics in the controller's order; none while no topic controller is
// registered. `id` is the local row id in decimal (empty for a topic without one).
std::optional<std::vector<ListedTopic>> listedTopics();
// Reloads the signed-in user's topics (as the start dialog does before it lists them); does nothing
// while no topic controller is registered.
QCoro::Task<void> reloadListedTopics();
// The own topic a stored selection key names: by its cloud id, else by its local id in decimal,
// which still names it once it has a cloud id (a key stored before the upload). A shared topic is
// never named. None without a match or a topic controller.
std::optional<ListedTopic> listedTopicForKey(const QString &key);
// The assignable topic something filed by these ids (a plan, a session) is under: by local id, or
// by cloud id as the topic's cloud id or the sync id reserved before its upload; none without a
// match or a topic controller.
std::optional<ListedTopic> listedTopicFiledAs(std::optional<qint64> localId, const QString &cloudId);
// The own topic that earlier meetings of a calendar event (its recurring series, else its title)
// were filed under, answered within 300 ms; none without a match or a topic controller.
QCoro::Task<std::optional<ListedTopic>> matchCalendarTopic(QString recurringEventId, QString title);
// Makes `topic` (found by local id, else by cloud id) the one the topics page opens.
void selectListedTopic(const ListedTopic &topic);

// The local preference that holds the team topics notice as acknowledged by `uid` (accounts whose
// flag is not kept in the cloud); the account deletion removes it under this same key.
QString teamTopicBuildNoticeKeyFor(const QString &uid);

}  // namespace topics

// What the webhook export asks of the topics: the topic an exported session is filed under, and
// whether that topic's overview may travel with it.
namespace topics {

// A session's topic: local topic id, organisation id (a team topic) and topic cloud id.
struct ExportTopicTuple {
    std::optional<qint64> topicId;
    std::optional<QString> orgId;
    std::optional<QString> topicFirestoreId;
    bool operator==(const ExportTopicTuple &) const = default;
};

class ExportTopicSource {
public:
    virtual ~ExportTopicSource() = default;
    // The cloud map's topic when it names an organisation, else the local map's when it does, else
    // the stored row's (found by the local map's "id", else its "firestore_id"), else the local
    // map's. Any failure gives none (logged).
    virtual QCoro::Task<std::optional<ExportTopicTuple>> sessionExportTopicTuple(nlohmann::ordered_json cloudSession,
                                                                                 nlohmann::ordered_json localSession, QString uid) = 0;
    // True only for an own topic whose cloud document and local policy row both let its other
    // sessions be used, and whose tuple names no other cloud id. Any failure gives false (logged).
    virtual QCoro::Task<bool> exportedSessionMayAttachTopicInsights(nlohmann::ordered_json topicDocument, QString topicFirestoreId,
                                                                    ExportTopicTuple tuple, QString uid) = 0;
};

}  // namespace topics
