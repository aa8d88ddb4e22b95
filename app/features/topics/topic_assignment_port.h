#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What the session list asks of the topics when it files sessions under a topic: the topics a
// session may go to, the choice dialogs, the team-topic preparation, the statistics recount and the
// confirmation. The App's source is the topic controller's (shell/topic_assignment_wiring.cpp);
// tests use a scripted one.
namespace topics {

// A topic a session may be assigned to (own or team), or the dialog's "No topic" entry.
struct AssignableTopic {
    static constexpr qint64 kNoTopicLocalId = -1;
    std::optional<qint64> localId;
    std::optional<QString> firestoreId;
    std::optional<QString> orgId;  // set only for a team topic
    QString name;
    // Appearance: hex colour text and the icon's code point in decimal (empty: the defaults).
    QString color;
    QString iconName;
    bool isNoTopicEntry() const { return localId == kNoTopicLocalId; }
    bool operator==(const AssignableTopic &) const = default;
};

// A team topic's key: "team-topic:" + organisation + ":" + team topic id.
inline QString teamSelectionKeyOf(const QString &orgId, const QString &teamTopicId) {
    return QStringLiteral("team-topic:") + orgId + QLatin1Char(':') + teamTopicId;
}

// The key pickers store and compare a topic by: its team key for a team topic, else the trimmed
// cloud id, else the local id in decimal, else empty text.
inline QString selectionKeyOf(const AssignableTopic &topic) {
    if (topic.orgId) return teamSelectionKeyOf(*topic.orgId, topic.firestoreId.value_or(QString()));
    if (topic.firestoreId && !topic.firestoreId->trimmed().isEmpty()) return topic.firestoreId->trimmed();
    if (topic.localId) return QString::number(*topic.localId);
    return QString();
}

class TopicAssignmentPort {
public:
    using Session = nlohmann::ordered_json;
    virtual ~TopicAssignmentPort() = default;

    // The topics a session may be filed under (own topics, then team topics), in list order.
    virtual std::vector<AssignableTopic> assignmentTopics() const { return {}; }
    // The same as the topic pickers' rows (key, name, isTeam, iconText, iconIsEmoji, hasColor, color).
    virtual QVariantList assignmentRows() const { return {}; }
    // The own topic the recap suggested for this unfiled session, or none.
    virtual std::optional<AssignableTopic> resolveSuggestedTopic(const Session &) const { return std::nullopt; }
    // Opens the topic's page.
    virtual void viewTopic(AssignableTopic) {}
    // The topic the session points to, or none.
    virtual std::optional<AssignableTopic> resolveSessionTopic(const Session &session) const = 0;
    // The assignment dialog over these sessions: the chosen topic, the "No topic" entry, or none
    // when it was closed without a choice.
    virtual QCoro::Task<std::optional<AssignableTopic>> chooseTopic(std::vector<Session> sessions) = 0;
    // True when the assignment may go ahead at once; false when it was refused or when the team
    // upload confirmation took over (it then calls `assignConfirmed` for each session, reports its
    // own result and calls `onConfirmedComplete`). `asker` is the screen that files the sessions:
    // once it is gone nothing more is asked and the answer is false.
    virtual QCoro::Task<bool> prepareTopicSelection(const QObject &asker, std::optional<AssignableTopic> topic, std::vector<Session> sessions,
                                                    std::function<QCoro::Task<void>(Session)> assignConfirmed,
                                                    std::function<void()> onConfirmedComplete) = 0;
    // Recounts the topic's statistics; logs its own failures and never fails.
    virtual QCoro::Task<void> updateTopicStats(qint64 topicId, bool contentChanged) = 0;
    // The success toast of an assignment (with the offer to move earlier sessions of the series).
    virtual void showAfterAssign(QString message, std::optional<QString> seriesIdentifier, std::optional<AssignableTopic> topic,
                                 bool isLive) = 0;
    // The name proposed for a topic created from the session; none when there is none.
    virtual QCoro::Task<std::optional<QString>> topicNameForSession(Session session) = 0;
    // The topic creation dialog; the created topic, or none when closed.
    virtual QCoro::Task<std::optional<AssignableTopic>> showTopicCreationDialog(std::optional<QString> initialName) = 0;
    // The drafted creation from the session's content; the created topic, or none.
    virtual QCoro::Task<std::optional<AssignableTopic>> createTopicFromSession(Session session, bool isActive) = 0;
};

}  // namespace topics
