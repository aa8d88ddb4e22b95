/*
 * Keeps one text for the live session and hands it to the readers that ask under the same scope
 * key. A state change of the session controller starts a preload, which works out the key and then
 * goes through the same read() as the chat, so both meet in the one cache. The prep note takes a
 * separate path: it does not touch the cache, but checks after its waits that the chat, the live
 * session and the key still hold before it posts.
 */
#include "shell/live_topic_context.h"

#include "features/chat/conversation_history_controller.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/task_helpers.h"
#include "shell/live_session_wiring.h"
#include "shell/topics_wiring.h"

#include <memory>

QCoro::Task<QString> LiveTopicContextCache::read(topics::SessionTopicScopeKey key, Build build) {
    if (key.isEmpty() || !build) co_return QString();
    // An invalid text is the state at first use and after drop(), so a read that follows a drop
    // builds even under the same key.
    if (key != key_ || !text_.isValid() || text_.hasFailed()) {
        key_ = key;
        text_ = SharedTask<QString>(build());
    }
    // The wait runs on a local copy, because another key or drop() may replace text_ while this
    // coroutine is suspended. The reader still gets the text it asked for.
    const SharedTask<QString> text = text_;
    QCoro::Task<QString> waiting = text.get();
    co_return co_await std::move(waiting);
}

void LiveTopicContextCache::drop() {
    key_ = {};
    text_ = {};
}

namespace live_topic_context {

namespace {

QCoro::Task<QString> build(std::optional<QString> cloudId, std::optional<qint64> localId) {
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    QCoro::Task<QString> reading = source->sessionTopicContext(std::move(cloudId), localId, topics::SessionContextPurpose::liveCache, [] {});
    co_return co_await std::move(reading);
}

// The live row's ids, as the session history store start-up named holds the current session.
std::pair<std::optional<QString>, std::optional<qint64>> liveIds() {
    // Either id may be missing on its own: a row with an empty "firestore_id" and "id" 42 gives no
    // cloud id and local id 42. With no store or no current session both are missing.
    const SessionHistoryController *store = live_session_wiring::liveSessionServices().history;
    if (!store || !store->currentSession()) return {};
    const nlohmann::ordered_json &row = *store->currentSession();
    std::pair<std::optional<QString>, std::optional<qint64>> ids;
    if (const auto cloud = row.find("firestore_id"); cloud != row.end() && cloud->is_string() && !cloud->get<std::string>().empty())
        ids.first = QString::fromStdString(cloud->get<std::string>());
    if (const auto local = row.find("id"); local != row.end() && local->is_number_integer()) ids.second = local->get<qint64>();
    return ids;
}

// The text itself is discarded here; what counts is that read() leaves it in the cache under this
// key. An empty key builds nothing.
QCoro::Task<void> preload(std::optional<QString> cloudId, std::optional<qint64> localId) {
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    QCoro::Task<topics::SessionTopicScopeKey> keying = source->sessionTopicScopeKey(cloudId, localId);
    const topics::SessionTopicScopeKey key = co_await std::move(keying);
    QCoro::Task<QString> reading = read(std::move(cloudId), localId, key);
    co_await std::move(reading);
}

}  // namespace

bool isLiveSession(const std::optional<QString> &cloudId, const std::optional<qint64> &localId) {
    const SessionController *controller = live_session_wiring::liveSessionServices().session;
    if (!controller || (!controller->isActive() && !controller->isPaused())) return false;
    const std::optional<QString> current = controller->currentSessionId();
    // The controller's id is compared as text, so local id 42 matches "42". One matching id is
    // enough, and with both absent the answer is false.
    return current && ((localId && *current == QString::number(*localId)) || (cloudId && *current == *cloudId));
}

LiveTopicContextCache &cache() {
    static LiveTopicContextCache instance;
    return instance;
}

QCoro::Task<QString> read(std::optional<QString> cloudId, std::optional<qint64> localId, topics::SessionTopicScopeKey scopeKey) {
    // The ids are captured by value, since the builder runs only on a cache miss and build() then
    // takes its own copies.
    QCoro::Task<QString> reading = cache().read(std::move(scopeKey), [cloudId, localId] { return build(cloudId, localId); });
    co_return co_await std::move(reading);
}

QCoro::Task<void> postPrepNote(QPointer<ConversationHistoryController> chat) {
    const auto [cloudId, localId] = liveIds();
    if (!chat || (!cloudId && !localId) || !isLiveSession(cloudId, localId)) co_return;
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    QCoro::Task<topics::SessionTopicScopeKey> keying = source->sessionTopicScopeKey(cloudId, localId);
    const topics::SessionTopicScopeKey key = co_await std::move(keying);
    if (key.isEmpty()) co_return;
    QCoro::Task<std::optional<QString>> reading = appSessionPrepNote(cloudId, localId);
    const std::optional<QString> note = co_await std::move(reading);
    // The chat may be destroyed or the session may end during a wait, so both are tested again
    // after it.
    if (!note || note->isEmpty() || !chat || !isLiveSession(cloudId, localId)) co_return;
    // The topic, its choice or the upload decision changed meanwhile: the note is not this scope's.
    QCoro::Task<topics::SessionTopicScopeKey> again = source->sessionTopicScopeKey(cloudId, localId);
    const topics::SessionTopicScopeKey now = co_await std::move(again);
    // Nothing suspends between this last test and the post, so the chat pointer checked here is
    // the one used.
    if (now != key || !chat || !isLiveSession(cloudId, localId)) co_return;
    chat->addSystemMessage(*note);
}

void preloadPerSession(SessionController *session) {
    if (!session) return;
    auto lastSession = std::make_shared<std::optional<QString>>();
    // The remembered id outlives each signal through the shared pointer, and the session as
    // context ends the connection with it.
    QObject::connect(session, &SessionController::stateChanged, session, [lastSession, controller = session] {
        if (!controller->isActive() && !controller->isPaused()) {
            // The session ended: its text goes with it.
            if (lastSession->has_value()) cache().drop();
            lastSession->reset();
            return;
        }
        const std::optional<QString> current = controller->currentSessionId();
        // Pausing and resuming also signal a state change. With "42" already remembered, a second
        // "42" stops here and starts no further preload.
        if (!current || current == *lastSession) return;
        *lastSession = current;
        const auto [cloudId, localId] = liveIds();
        if (!cloudId && !localId) return;
        fireAndForget(preload(cloudId, localId), QStringLiteral("Failed to preload the live session's topic context"), FailureLogLevel::Warning);
    });
}

}  // namespace live_topic_context
