#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/serial_queue.h"

#include <firebase/value.h>

// What the session history store asks of the services around the live session. The App fills each
// hook from the registered service; tests give scripted twins. An empty hook means that service is
// not there.
struct SessionHistoryNeighbours {
    // The live session's cloud id (the session tracker's; a fresh document id when it holds none).
    std::function<QString(const QString &uid)> liveSessionCloudId;
    // The cloud id of a topic in the topic list by its local id; none when no topic matches. May throw.
    std::function<std::optional<QString>(qint64 localTopicId)> topicCloudIdForLocalId;
    // The live session controller's own deletion of its paused session; true when it took over.
    std::function<QCoro::Task<bool>(qint64 localId, bool deleteAudio)> pausedSessionDeletion;
    // Ends the tracked live activity (the live-activity handler with "no session"); false when no
    // handler is registered.
    std::function<QCoro::Task<bool>()> endLiveActivities;
    // Forgets the live session controller's cached live-activity meeting id.
    std::function<void()> forgetLiveActivityMeeting;
    // Asks the user whether the recordings of sessions being deleted should go too; none when no
    // screen can ask (the recordings are kept). An empty hook is the same as no screen.
    std::function<QCoro::Task<std::optional<bool>>()> askShouldDeleteAudioFiles;
    // Ends the live activity that tracks this session (by cloud id or local id), when one does; its
    // errors reach the caller.
    std::function<QCoro::Task<void>(std::optional<QString> cloudId, qint64 localId)> endLiveActivityForSession;
    // The cloud id of the session live on some device (the active-session controller's); none when
    // no session is live.
    std::function<std::optional<QString>()> activeSessionCloudId;
    // Clears the user's active-session record and the active-session controller's state; never throws.
    std::function<QCoro::Task<void>()> clearActiveSession;
    // A session was deleted: its attachments go (not awaited by the store).
    std::function<void(QString cloudId, QString uid)> sessionAttachmentsDeleted;
    // A session of this local topic was deleted: recompute the topic's statistics and drop its
    // cached overview.
    std::function<QCoro::Task<void>(qint64 localTopicId)> refreshTopicAfterDeletion;
    // Uploads a session that is about to be filed under a team topic (the user confirmed it); an
    // empty hook means no upload can be made here. Errors reach the caller.
    std::function<QCoro::Task<void>(qint64 localId, QString cloudId)> uploadSessionForTeamTopic;
    // Retries the recordings waiting for their iCloud upload, when iCloud audio sync is on; not
    // awaited, never throws.
    std::function<void()> retryPendingICloudUploads;
    // This device's id; none when it cannot be read.
    std::function<std::optional<QString>()> deviceId;
    // A callable cloud function ("getSharedSessions"): the raw answer; errors reach the caller.
    std::function<QCoro::Task<firebase::Value>(QString name, firebase::Value data)> callFunction;
};

// Runs the audio work of one session (deleting, attaching or removing its recording) strictly one
// after another; different sessions do not wait for each other. A failure reaches its caller and
// does not block the next job. Held by std::shared_ptr.
class SessionAudioTurns : public std::enable_shared_from_this<SessionAudioTurns> {
public:
    template <typename F>
    auto run(qint64 localId, F job) -> QCoro::Task<typename std::invoke_result_t<F &>::value_type> {
        using T = typename std::invoke_result_t<F &>::value_type;
        Turn &turn = turns_[localId];
        if (!turn.queue) turn.queue = std::make_unique<SerialQueue>();
        ++turn.outstanding;
        auto result = turn.queue->run(std::move(job));
        return finish<T>(shared_from_this(), localId, std::move(result));
    }
    bool isIdle() const { return turns_.empty(); }

private:
    struct Turn {
        std::unique_ptr<SerialQueue> queue;
        int outstanding = 0;
    };
    // Holds the turns alive until the job has ended (the store may go first).
    template <typename T>
    static QCoro::Task<T> finish(std::shared_ptr<SessionAudioTurns> self, qint64 localId, QCoro::Task<T> result) {
        struct Release {
            std::shared_ptr<SessionAudioTurns> turns;
            qint64 id;
            ~Release() { turns->release(id); }
        } release{std::move(self), localId};
        co_return co_await std::move(result);
    }
    // The entry of a session goes when its last queued job has ended.
    void release(qint64 localId) {
        const auto it = turns_.find(localId);
        if (it == turns_.end() || --it->second.outstanding > 0) return;
        it->second.queue.release()->deleteLater();
        turns_.erase(it);
    }
    std::map<qint64, Turn> turns_;
};
