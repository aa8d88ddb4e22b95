#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

// What the merge of two sessions asks of the topics before it offers team topics: whether team
// topics are refused for the sessions about to be merged (any of them without a stored upload
// permission), and with which hint. The App's gates are the topic pickers' team-topic gate
// (shell/session_merger_wiring.cpp); without gates nothing is refused.
namespace topics {

class TeamTopicMergeGate {
public:
    virtual ~TeamTopicMergeGate() = default;
    // Session maps (`id`, `firestore_id`); the check runs in the background.
    virtual void setSessionMaps(std::vector<nlohmann::ordered_json> sessions) = 0;
    // The hint while team topics are refused, else empty (also while the check runs).
    virtual QString hint() const = 0;
    virtual bool blocked() const = 0;
};

class TeamTopicMergeGates {
public:
    virtual ~TeamTopicMergeGates() = default;
    // A gate owned by `owner` that calls `hintChanged` whenever its hint changes.
    virtual TeamTopicMergeGate *makeGate(QObject *owner, std::function<void()> hintChanged) = 0;
};

}  // namespace topics
