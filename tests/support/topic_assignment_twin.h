#pragma once

// A scripted topic source for the session list: the topics, the dialog's choice, the team-topic
// preparation's answer, and a record of every recount and confirmation.
#include "features/topics/ports.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace rozi::test {

class TopicAssignmentTwin final : public topics::TopicAssignmentPort {
public:
    using Topic = topics::AssignableTopic;
    struct Shown {
        QString message;
        std::optional<QString> seriesIdentifier;
        std::optional<Topic> topic;
        bool isLive = false;
    };

    // What the dialogs answer.
    std::optional<Topic> choice;
    std::optional<Topic> created;
    std::optional<QString> proposedName;
    // The preparation's answer; with takeOver it confirms each session itself (the team upload).
    bool prepareAnswer = true;
    bool takeOver = false;
    // By a session's "topic_id".
    std::map<qint64, Topic> topicsById;
    // The pickers' list, and the suggestion each suggested id names.
    std::vector<Topic> listed;
    std::map<QString, Topic> suggestions;
    std::vector<Topic> viewed;
    int fromSessionDrafts = 0;
    // The sessions the drafts were made from, and what happens while a creation dialog is open.
    std::vector<Session> draftedFrom;
    std::function<void()> whileCreating;

    std::vector<std::vector<Session>> dialogSessions;
    std::vector<std::optional<QString>> creationNames;
    std::vector<qint64> recounts;
    std::vector<Shown> shown;
    int confirmedCompletions = 0;

    std::vector<Topic> assignmentTopics() const override { return listed; }
    void viewTopic(Topic topic) override { viewed.push_back(std::move(topic)); }
    std::optional<Topic> resolveSuggestedTopic(const Session &session) const override {
        if (!session.contains("suggested_topic_id") || !session["suggested_topic_id"].is_string()) return std::nullopt;
        auto it = suggestions.find(QString::fromStdString(session["suggested_topic_id"].get<std::string>()));
        return it == suggestions.end() ? std::nullopt : std::optional<Topic>(it->second);
    }
    std::optional<Topic> resolveSessionTopic(const Session &session) const override {
        if (!session.contains("topic_id") || !session["topic_id"].is_number_integer()) return std::nullopt;
        auto it = topicsById.find(session["topic_id"].get<qint64>());
        return it == topicsById.end() ? std::nullopt : std::optional<Topic>(it->second);
    }
    QCoro::Task<std::optional<Topic>> chooseTopic(std::vector<Session> sessions) override {
        dialogSessions.push_back(std::move(sessions));
        co_return choice;
    }
    QCoro::Task<bool> prepareTopicSelection(const QObject &, std::optional<Topic>, std::vector<Session> sessions,
                                            std::function<QCoro::Task<void>(Session)> assignConfirmed,
                                            std::function<void()> onConfirmedComplete) override {
        if (!takeOver) co_return prepareAnswer;
        for (Session &s : sessions) {
            if (!assignConfirmed) break;
            QCoro::Task<void> assigning = assignConfirmed(std::move(s));
            co_await std::move(assigning);
        }
        ++confirmedCompletions;
        if (onConfirmedComplete) onConfirmedComplete();
        co_return false;
    }
    QCoro::Task<void> updateTopicStats(qint64 topicId, bool) override {
        recounts.push_back(topicId);
        co_return;
    }
    void showAfterAssign(QString message, std::optional<QString> seriesIdentifier, std::optional<Topic> topic, bool isLive) override {
        shown.push_back({message, seriesIdentifier, topic, isLive});
    }
    QCoro::Task<std::optional<QString>> topicNameForSession(Session) override { co_return proposedName; }
    QCoro::Task<std::optional<Topic>> showTopicCreationDialog(std::optional<QString> initialName) override {
        creationNames.push_back(initialName);
        if (whileCreating) whileCreating();
        co_return created;
    }
    QCoro::Task<std::optional<Topic>> createTopicFromSession(Session session, bool) override {
        ++fromSessionDrafts;
        draftedFrom.push_back(std::move(session));
        if (whileCreating) whileCreating();
        co_return created;
    }
};

}  // namespace rozi::test
