#pragma once

// One team topic as the topic screens see it: the topic as a `Topic`, its sessions (all members')
// as session maps, the owner line under each row and the reminder above them. A delegate belongs
// to the moment it was made: it captures the signed-in uid, the controller's account generation
// and the topic's generation, and once any of them moved it is stale and hands back nothing.
#include "features/topics/shared_topic.h"
#include "features/topics/topic.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class SharedTopicController;

class SharedTopicDelegate {
public:
    using SessionMap = nlohmann::ordered_json;

    SharedTopicDelegate(SharedTopicController *controller, SharedTopic topic);

    const SharedTopic &topic() const { return topic_; }
    void setTopic(SharedTopic topic) { topic_ = std::move(topic); }
    const std::optional<QString> &capturedUid() const { return capturedUid_; }

    // Team topics still available, and neither the account nor this topic moved since construction.
    bool isCurrent() const;
    // The team topic as a `Topic`, with the member's private overview when the controller holds one.
    Topic presentation() const;
    // The same, without overview (for pickers).
    Topic assignmentPresentation() const;
    // The access of the topic as last listed (the controller's copy, else this one) is "restricted".
    bool isRestricted() const;
    QString sessionsReminder() const;
    // Current, and the session is the member's own.
    bool canRemove(const SessionMap &session) const;

    // A listed session as a session map: `id` (owner/session), `firestore_id`, `owner_id`, the
    // owner's label and former-member flag, `title`, `date` (local ISO-8601), `duration` (rounded),
    // `session_type`.
    static SessionMap sessionRow(const SharedTopicSession &session);
    static SessionMap withoutTeamKeys(const SessionMap &session);
    // "date • owner", the owner marked when they left the team; either part may be missing.
    static QString metadataText(const QString &dateText, const SessionMap &session);

    // Every page of the topic's sessions, newest first (rows without a date last); empty when the
    // delegate is stale before, or turns stale during, the listing. Server errors pass on.
    static QCoro::Task<std::vector<SessionMap>> loadSessions(std::shared_ptr<SharedTopicDelegate> self);

    const std::optional<QDateTime> &lastSessionDate() const { return lastSessionDate_; }
    const std::optional<QStringList> &sessionKeys() const { return sessionKeys_; }

private:
    Topic makeTopic(const std::optional<QString> &overview, const std::optional<QDateTime> &overviewUpdatedAt) const;

    QPointer<SharedTopicController> controller_;
    SharedTopic topic_;
    std::optional<QString> capturedUid_;
    quint64 accountGeneration_ = 0;
    quint64 topicGeneration_ = 0;
    std::optional<QDateTime> lastSessionDate_;
    std::optional<QStringList> sessionKeys_;
};
