#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What the post-session artifacts (recap, detailed notes) ask of the topics: the list of topics a
// session may be suggested for, the topic material of the session's topic, and the topic whose
// files serve as its reference documents.
namespace topics {

class ArtifactTopicSource {
public:
    virtual ~ArtifactTopicSource() = default;
    // The <user_topics> classification block of the candidates (a list of topic maps); empty
    // without candidates.
    virtual QString promptSegment(const nlohmann::ordered_json &candidates) const = 0;
    // The key of the candidate whose handle equals the trimmed text value; none otherwise.
    virtual std::optional<QString> resolve(const nlohmann::ordered_json &value, const nlohmann::ordered_json &candidates) const = 0;
    // The topic note and background of the session's topic for an artifact prompt; empty when the
    // session has no topic. `onTeamHistoryUsed` is called when team history was used.
    virtual QCoro::Task<QString> sessionTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId,
                                                     std::function<void()> onTeamHistoryUsed) = 0;
    // The id of the topic whose files serve as the session's reference documents, or none.
    virtual QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString> cloudId,
                                                                            std::optional<qint64> localId) = 0;
};

// Until topics are built: no candidates are ever offered, no session has a topic.
class NoArtifactTopics final : public ArtifactTopicSource {
public:
    QString promptSegment(const nlohmann::ordered_json &) const override { return {}; }
    std::optional<QString> resolve(const nlohmann::ordered_json &, const nlohmann::ordered_json &) const override {
        return std::nullopt;
    }
    QCoro::Task<QString> sessionTopicContext(std::optional<QString>, std::optional<qint64>, std::function<void()>) override {
        co_return QString();
    }
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString>, std::optional<qint64>) override {
        co_return std::nullopt;
    }
};

}  // namespace topics
