#pragma once

#include "features/topics/ports.h"
#include "runtime/shared_task.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The live session's topic context: built once for each topic scope the live session is in (when
// it starts, else at its chat's first question) and read by its chat from then on. The scope key
// names the user, the session, its topic, the topic's use-other-sessions choice and the session's
// upload decision, so a change of any of them drops the text and the next read builds it anew.
class ConversationHistoryController;
class SessionController;

class LiveTopicContextCache {
public:
    using Build = std::function<QCoro::Task<QString>()>;

    // The text made for `key`: shared with a build for the same key already made or under way,
    // else built now (a failed build is tried again by the next read). An empty key has no text.
    QCoro::Task<QString> read(topics::SessionTopicScopeKey key, Build build);
    void drop();

private:
    topics::SessionTopicScopeKey key_;
    SharedTask<QString> text_;
};

namespace live_topic_context {

// Whether the session with these ids is the live session (running or paused) of the controller
// start-up named (live_session_wiring::liveSessionServices; none named: no live session).
bool isLiveSession(const std::optional<QString> &cloudId, const std::optional<qint64> &localId);
// The App's cache.
LiveTopicContextCache &cache();
// The live chat's topic context of the live session (named by its row's ids) under `scopeKey`.
QCoro::Task<QString> read(std::optional<QString> cloudId, std::optional<qint64> localId, topics::SessionTopicScopeKey scopeKey);
// Shows the live session's topic prep note in `chat` as a system message, while the session is
// still the live one under the same topic scope.
QCoro::Task<void> postPrepNote(QPointer<ConversationHistoryController> chat);
// Builds the context as each live session of `session` starts, and drops it when the session ends.
void preloadPerSession(SessionController *session);

}  // namespace live_topic_context
