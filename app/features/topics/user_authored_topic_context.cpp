// The user-written text of a session's topic, read through the session's own topic fields.
#include "features/topics/ports.h"

#include "features/topics/topic_context_text.h"
#include "features/topics/topic_selection.h"
#include "runtime/logger.h"

namespace topics {

// Finds the topic and returns its context and description as text, or an empty string on each
// failing path: no sources, nobody signed in, no readable session, no topic, or an exception,
// which is logged. A session id takes precedence: topicFirestoreId and topicId are looked at only
// when neither session id gives a usable value.
QCoro::Task<QString> loadUserAuthoredForSession(std::shared_ptr<UserAuthoredTopicSources> sources, std::optional<QString> sessionFirestoreId,
                                                std::optional<QString> sessionId, std::optional<QString> topicFirestoreId,
                                                std::optional<qint64> topicId) {
    try {
        if (!sources) co_return QString();
        // Kept for comparison after the await, since the signed-in account can change while the
        // session is read.
        const QString uid = sources->currentUid();
        if (uid.isEmpty()) co_return QString();
        std::optional<QString> cloudId = Topic::normalizedId(sessionFirestoreId);
        std::optional<qint64> localId;
        // A numeric id such as "42" becomes localId 42. Text such as "ab12" is taken as the cloud
        // id, but only when sessionFirestoreId gave none; otherwise it is dropped.
        if (const std::optional<QString> id = Topic::normalizedId(sessionId)) {
            bool numeric = false;
            const qint64 parsed = id->toLongLong(&numeric);
            if (numeric) localId = parsed;
            else if (!cloudId) cloudId = id;
        }
        std::optional<Topic> topic;
        if (localId || cloudId) {
            auto reading = sources->fullSession(localId, cloudId);
            const std::optional<nlohmann::ordered_json> session = co_await std::move(reading);
            // The session and the topic list must belong to the same account.
            if (sources->currentUid() != uid || !session || !session->is_object()) co_return QString();
            topic = topic_selection::resolveSessionTopic(sources->topics(), *session, sources->teamTopics());
        } else {
            topic = topic_selection::resolveTopic(sources->topics(), std::nullopt, topicId, Topic::normalizedId(topicFirestoreId));
        }
        if (!topic) co_return QString();
        // A team topic's texts are its teammates'.
        topic = teamPromptTopic(std::move(*topic));
        // Missing texts become empty strings, so a topic with only a name still goes through
        // authoredWithNameLines.
        co_return topic_context_text::authoredWithNameLines(topic->topicContext.value_or(QString()), topic->description.value_or(QString()),
                                                            topic->name);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("TopicContextLoader: Failed to load user-authored Topic context"), e);
    }
    co_return QString();
}

}  // namespace topics
