#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/topics/ports.h"
#include "features/topics/topic_ports.h"

// The recap's topic suggestion: the user's own topics offered to the model as handles T1..T30,
// the model's answer mapped back to a topic key (the cloud id, else "local_" + local id), and the
// rule for when the answer is stored on the session.
namespace topic_suggestion {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxCandidates = 30;
inline constexpr int kNameLimit = 80;
inline constexpr int kDescriptionLimit = 160;

// The topic's key: its cloud id (untrimmed) when that has text, else "local_" + its local id.
QString topicKey(const Topic &topic);
// Own, unshared topics with an id, most recent session date first, at most 30; as a JSON list of
// {handle, key, name, description (null without one)}.
Json buildCandidates(const std::vector<Topic> &topics);
// The <user_topics> block for the candidates; empty text for none.
QString promptSegment(const Json &candidates);
// The key of the candidate whose handle equals the trimmed text answer (case-sensitive); none
// for any other answer.
std::optional<QString> resolve(const Json &answer, const Json &candidates);
// Neither a local topic nor a cloud or team topic id.
bool isUnfiled(const Json &session);

// The topic the session's stored suggestion names (by cloud id, sync id or "local_" + local id),
// among the own unshared topics in list order; none for a filed session or no match.
std::optional<Topic> resolveSuggestedTopic(const Json &session, const std::vector<Topic> &topics);

// One recap run's suggestion: the candidates offered and the session's stored suggestion then.
struct Pending {
    Json candidates;
    std::optional<QString> suggestedTopicId;
};
// None for a retried run, no session, a filed session, no topic list or no candidates; failures
// are logged and give none.
std::optional<Pending> begin(bool isRetry, const std::vector<Topic> *topics, const std::optional<Json> &session);
// Stores the answer's key (or clears an earlier suggestion) unless the session was filed or its
// suggestion changed meanwhile, or the key is not an offered, still existing own topic. Never throws.
QCoro::Task<void> persist(Pending pending, std::optional<QString> suggestedTopicKey, std::vector<Topic> currentTopics,
                          std::function<QCoro::Task<std::optional<Json>>()> readSessionState,
                          std::function<QCoro::Task<void>(std::optional<QString>)> writeSuggestion);

// The recap's view of the topics: the candidate block and the answer's mapping; the session's
// topic context and files come from `rest`.
class SuggestionArtifactTopics final : public topics::ArtifactTopicSource {
public:
    explicit SuggestionArtifactTopics(std::shared_ptr<topics::ArtifactTopicSource> rest) : rest_(std::move(rest)) {}
    QString promptSegment(const Json &candidates) const override { return topic_suggestion::promptSegment(candidates); }
    std::optional<QString> resolve(const Json &value, const Json &candidates) const override {
        return topic_suggestion::resolve(value, candidates);
    }
    QCoro::Task<QString> sessionTopicContext(std::optional<QString> cloudId, std::optional<qint64> localId, topics::SessionContextPurpose purpose,
                                             std::function<void()> onTeamHistoryUsed) override {
        return rest_->sessionTopicContext(std::move(cloudId), localId, purpose, std::move(onTeamHistoryUsed));
    }
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        return rest_->topicFileParentIdForSession(std::move(cloudId), localId);
    }

private:
    std::shared_ptr<topics::ArtifactTopicSource> rest_;
};

}  // namespace topic_suggestion
