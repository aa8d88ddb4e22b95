#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

struct Topic;

// What the session history store asks of the features above it: the topic list, the highlight
// list, the speaker identification and the local model engine. The App passes adapters over its services (several are
// built after the store, so they find them when used); tests pass twins. A null port, or one that
// reports itself unavailable, means that service is not there.
namespace session_history {

// The user's topic list.
class TopicList {
public:
    virtual ~TopicList() = default;
    // The loaded topics; null when there is no topic list. Valid until the list changes.
    virtual const std::vector<Topic> *topics() const = 0;
    // Whether the first load of the list has ended; whether a load runs now.
    virtual bool hasCompletedInitialLoad() const = 0;
    virtual bool isLoading() const = 0;
    // Ends when the first load has ended (at once without a list).
    virtual QCoro::Task<void> initialLoad() = 0;
    // Reads the list again.
    virtual QCoro::Task<void> loadTopics() = 0;
    // Recomputes a topic's statistics (by local id), and with `clearOverview` drops its cached overview.
    virtual QCoro::Task<void> updateTopicStats(qint64 topicId, bool clearOverview) = 0;
};

// The in-memory highlight list and the highlights' rows and cloud copies.
class HighlightList {
public:
    virtual ~HighlightList() = default;
    virtual bool isAvailable() const = 0;
    // Deletes the highlights of a session by its local id, or by its cloud id.
    virtual QCoro::Task<void> deleteHighlightsForSession(qint64 localSessionId) = 0;
    virtual QCoro::Task<void> deleteHighlightsForCloudSession(QString sessionCloudId) = 0;
};

// The speaker identification of sessions.
class SpeakerNaming {
public:
    virtual ~SpeakerNaming() = default;
    // The user saved a speaker correction in this session: its earlier identification results are stale.
    virtual void speakerCorrectionSaved(std::optional<QString> cloudId, qint64 localId) = 0;
};

// The on-device language model's engine.
class LocalModelEngine {
public:
    virtual ~LocalModelEngine() = default;
    // The App came back to the foreground: the engine rechecks its worker process.
    virtual void recheckProcessHealth() = 0;
};

// Who follows a session live (the realtime follow): it hears the user's own edits of a session with
// a cloud id, with the fields just applied (local names).
class ExplicitSessionUpdates {
public:
    virtual ~ExplicitSessionUpdates() = default;
    virtual void explicitSessionUpdate(const QString &cloudId, const nlohmann::ordered_json &update) = 0;
};

}  // namespace session_history

// The store's ports; each may be null.
struct SessionHistoryPorts {
    std::shared_ptr<session_history::TopicList> topics;
    std::shared_ptr<session_history::HighlightList> highlights;
    std::shared_ptr<session_history::SpeakerNaming> speakerNaming;
    std::shared_ptr<session_history::LocalModelEngine> localModel;
};
