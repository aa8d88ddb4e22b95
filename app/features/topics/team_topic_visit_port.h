#pragma once

#include "features/chat/ports.h"
#include "features/topics/topic_ports.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What the topic details screen asks of one team topic for one visit: the topic as it stands, the
// member's private overview and chat of it (kept in their own tree, never shared with the team),
// the team's context for prompts and the topic's sessions. A visit belongs to the moment it was
// made (the signed-in uid, the account generation and the topic's generation); once any of them
// moved it is stale and hands back nothing. The App's visit is the team topic controller's
// (shell/topic_details_wiring.cpp); tests may script one.
namespace topics {

// The team's context of a topic: its shared instructions and one row per session the member may
// read ("date", "title", "recap", "meeting_minutes").
struct TeamTopicChatContext {
    std::optional<QString> instructions;
    std::vector<nlohmann::ordered_json> sessions;
    // The keys of the sessions listed when the context was asked for (none before the first
    // listing): an overview made from this context is valid for exactly these.
    std::optional<QStringList> sessionKeys;
};

class TeamTopicVisit {
public:
    using SessionMap = nlohmann::ordered_json;
    virtual ~TeamTopicVisit() = default;

    // Team topics still available, and neither the account nor this topic moved since the visit began.
    virtual bool isCurrent() const = 0;
    // The uid signed in when the visit began.
    virtual const std::optional<QString> &capturedUid() const = 0;
    // The team topic as a `Topic`, with the member's private overview when one is held.
    virtual Topic presentation() const = 0;

    // Every page of the topic's sessions, newest first (rows without a date last); empty when the
    // visit is stale before, or turns stale during, the listing. Server errors pass on.
    virtual QCoro::Task<std::vector<SessionMap>> loadSessions() = 0;

    // Reads the member's stored overview and chat, once while it succeeds: callers meanwhile share
    // the read, a failed one is tried again by the next call. Nothing when stale. Errors pass on.
    virtual QCoro::Task<void> loadPrivateState() = 0;
    // The stored overview was made from exactly the sessions the last listing found.
    virtual bool overviewMatchesSessions() const = 0;
    // Reads the team's context, with the keys of the sessions listed now; fails with "Shared Topic
    // unavailable" or "Account changed" when the visit is or turns stale.
    virtual QCoro::Task<TeamTopicChatContext> chatContext() = 0;
    // Keeps the overview with the keys of the sessions it was made from and stores it in the
    // member's tree while cloud sync is on; nothing when stale. Write errors pass on.
    virtual QCoro::Task<void> saveOverview(QString text, QDateTime updatedAt, std::optional<QStringList> sessionKeys) = 0;
    // The member's chat of the topic, newest first.
    virtual std::vector<TopicChatItem> messages() const = 0;
    // Calls `changed` (while `context` lives) whenever that chat changed.
    virtual QMetaObject::Connection watchMessages(QObject *context, std::function<void()> changed) const = 0;
    // Keeps one chat item (in place of the one with its id, else first) and stores it while cloud
    // sync is on; nothing when stale. Write errors pass on.
    virtual QCoro::Task<void> persistChat(TopicChatItem item) = 0;

    // `wipe` empties the screen that shows this topic; it runs when the topic is pruned (it
    // vanished, access was lost, the account was reset) or `pruneStaleOverlay` finds the visit stale.
    virtual void bindOverlayPruning(std::function<void()> wipe) = 0;
    virtual void pruneStaleOverlay() = 0;
    // The screen is gone: the wipe is dropped.
    virtual void disposePruning() = 0;
};

// The prompt text of a team's context: the sessions within the topic budget (after the overview
// when given) under the topic's header and the team's instructions (else the topic's own).
// Teammates wrote all of it, so each of their texts is made safe for a prompt first.
QString teamTopicPromptContext(const TeamTopicChatContext &context, const Topic &topic, const std::optional<QString> &overview);
// A listed team session without the keys only the team listing carries.
nlohmann::ordered_json withoutTeamSessionKeys(const nlohmann::ordered_json &session);
// "date • owner", the owner marked when they left the team; either part may be missing.
QString teamSessionMetadataText(const QString &dateText, const nlohmann::ordered_json &session);

}  // namespace topics
