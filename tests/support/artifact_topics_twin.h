#pragma once

// Topics as the post-session prompts see them: a scripted <user_topics> block, handles resolved
// against the offered candidates ({"handle", "key"} maps), and a scripted topic context.
#include "features/topics/ports.h"

#include <algorithm>
#include <vector>

namespace rozi::test {

class ArtifactTopicsTwin : public topics::ArtifactTopicSource {
public:
    QString segment;  // the block given for any non-empty candidate list
    QString topicContext;
    std::optional<QString> fileParentId;
    int teamHistoryCalls = 0;
    bool reportTeamHistory = false;

    QString promptSegment(const nlohmann::ordered_json &candidates) const override {
        return candidates.is_array() && !candidates.empty() ? segment : QString();
    }
    std::optional<QString> resolve(const nlohmann::ordered_json &value, const nlohmann::ordered_json &candidates) const override {
        if (!value.is_string() || !candidates.is_array()) return std::nullopt;
        const std::string handle = QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
        for (const auto &c : candidates)
            if (c.is_object() && c.value("handle", std::string()) == handle && c.contains("key") && c["key"].is_string())
                return QString::fromStdString(c["key"].get<std::string>());
        return std::nullopt;
    }
    QCoro::Task<QString> sessionTopicContext(std::optional<QString>, std::optional<qint64>, topics::SessionContextPurpose,
                                             std::function<void()> onTeamHistoryUsed) override {
        if (reportTeamHistory && onTeamHistoryUsed) {
            ++teamHistoryCalls;
            onTeamHistoryUsed();
        }
        co_return topicContext;
    }
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString>, std::optional<qint64>) override {
        co_return fileParentId;
    }
    // The session's topic scope at each ask, named by its topic's cloud id, in order (the last one
    // stays); none: always the same.
    QStringList scopeKeys;
    int scopeAsks = 0;
    QCoro::Task<topics::SessionTopicScopeKey> sessionTopicScopeKey(std::optional<QString>, std::optional<qint64>) override {
        const int at = scopeAsks++;
        topics::SessionTopicScopeKey key;
        if (!scopeKeys.isEmpty()) key.topicCloudId = scopeKeys.at(std::min<qsizetype>(at, scopeKeys.size() - 1));
        co_return key;
    }
};

// A team topic's artifact store: records what is saved, or discards it as a session that left the
// topic would.
class TeamArtifactScopeTwin : public topics::TeamArtifactScope {
public:
    bool discard = false;
    struct Saved {
        std::optional<QString> title;
        std::optional<QString> recap;
        std::optional<QString> minutes;
    };
    std::vector<Saved> saved;
    QCoro::Task<void> saveTeamArtifact(std::optional<QString> title, std::optional<QString> recap, std::optional<QString> minutes) override {
        if (discard) throw topics::SessionArtifactDiscarded();
        saved.push_back({title, recap, minutes});
        co_return;
    }
};

}  // namespace rozi::test
