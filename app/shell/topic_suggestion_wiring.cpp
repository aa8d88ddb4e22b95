// The finalize job's topic suggestion over the topic controller and session store start-up named.
#include "shell/topic_suggestion_wiring.h"

#include "features/history/session_history_controller.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_suggestion.h"
#include "shell/topic_services.h"

#include <QPointer>

#include <map>

namespace {

using Json = nlohmann::ordered_json;

// `begin` and `persist` are two halves of one run, joined by `pending_` under the local session
// id, so both calls must reach the same instance.
class AppTopicSuggestions final : public live_session::TopicSuggestions {
public:
    QCoro::Task<std::optional<Json>> begin(bool isRetry, std::optional<Json> storedSession) override {
        TopicController *controller = topicServices().topics;
        std::optional<topic_suggestion::Pending> pending =
            topic_suggestion::begin(isRetry, controller ? &controller->topics() : nullptr, storedSession);
        // Only an integer id can serve as the key. A session without one gets no candidates, since
        // `persist` could not find its run again.
        const auto id = storedSession && storedSession->contains("id") && (*storedSession)["id"].is_number_integer()
                            ? std::optional<qint64>((*storedSession)["id"].get<qint64>())
                            : std::nullopt;
        if (!pending || !id) co_return std::nullopt;
        // Copied before the next line moves `pending` away. That assignment also replaces an entry
        // left by an earlier run of the same session.
        Json candidates = pending->candidates;
        pending_[*id] = std::move(*pending);
        co_return candidates;
    }

    QCoro::Task<void> persist(qint64 sessionId, std::optional<QString> suggestedTopicKey) override {
        // Without a matching `begin`, or on a second `persist` for the same run, there is nothing
        // to store.
        const auto found = pending_.find(sessionId);
        if (found == pending_.end()) co_return;
        // Taken out and erased before the first wait, so no iterator into the map is held while
        // other runs may change it.
        topic_suggestion::Pending pending = std::move(found->second);
        pending_.erase(found);
        TopicController *controller = topicServices().topics;
        std::vector<Topic> current = controller ? controller->topics() : std::vector<Topic>();
        // The lambda is not a coroutine itself: it calls a static one that takes its arguments by
        // value, so the task does not depend on the captures. The store is looked up when the read
        // happens.
        std::function<QCoro::Task<std::optional<Json>>()> read = [sessionId]() -> QCoro::Task<std::optional<Json>> {
            return readState(topicServices().history, sessionId);
        };
        std::function<QCoro::Task<void>(std::optional<QString>)> write = [sessionId](std::optional<QString> value) -> QCoro::Task<void> {
            return writeSuggestion(topicServices().history, sessionId, std::move(value));
        };
        auto persisting = topic_suggestion::persist(std::move(pending), std::move(suggestedTopicKey), std::move(current), std::move(read),
                                                    std::move(write));
        co_await std::move(persisting);
    }

private:
    static QCoro::Task<std::optional<Json>> readState(QPointer<SessionHistoryController> store, qint64 sessionId) {
        if (!store) co_return std::nullopt;
        auto reading = store->readTopicSuggestionState(sessionId);
        co_return co_await std::move(reading);
    }
    static QCoro::Task<void> writeSuggestion(QPointer<SessionHistoryController> store, qint64 sessionId, std::optional<QString> value) {
        // A missing store is an error here, while `readState` answers nullopt: a suggestion that
        // could not be written must not pass as stored.
        if (!store) throw std::runtime_error("SessionHistoryController is not registered");
        SessionHistoryController::SessionUpdate update;
        update.suggestedTopicId = std::move(value);
        update.rethrowOnError = true;
        auto writing = store->updateSession(QVariant::fromValue(sessionId), std::move(update));
        co_await std::move(writing);
    }

    // The run's candidates and remembered suggestion, by local session id, from begin to persist.
    std::map<qint64, topic_suggestion::Pending> pending_;
};

}  // namespace

// The static instance keeps its pending runs between calls. The caller gets a borrowed pointer and
// must not delete it.
live_session::TopicSuggestions *appTopicSuggestions() {
    static AppTopicSuggestions suggestions;
    return &suggestions;
}

std::shared_ptr<topics::ArtifactTopicSource> suggestionArtifactTopics(std::shared_ptr<topics::ArtifactTopicSource> rest) {
    return std::make_shared<topic_suggestion::SuggestionArtifactTopics>(std::move(rest));
}
