#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "runtime/serial_queue.h"

#include <firebase/value.h>

// What the session history store asks of the services around it: the live session, the topics,
// the session live on some device, the live activities, the attachments, the window and the cloud
// functions. The App's implementation is in the shell; tests give scripted twins. Each answer says
// itself when its service is not there.
class SessionHistoryNeighbours {
public:
    virtual ~SessionHistoryNeighbours() = default;
    // The live session's cloud id (the session tracker's); none: the store makes a fresh one.
    virtual std::optional<QString> liveSessionCloudId(const QString &uid) = 0;
    // The cloud id of a topic in the topic list by its local id; none when no topic matches. May throw.
    virtual std::optional<QString> topicCloudIdForLocalId(qint64 localTopicId) = 0;
    // The live session controller's own deletion of its paused session; true when it took over.
    virtual QCoro::Task<bool> deletePausedSession(qint64 localId, bool deleteAudio) = 0;
    // Ends the tracked live activity (the live-activity handler with "no session"); false when no
    // handler is there.
    virtual QCoro::Task<bool> endLiveActivities() = 0;
    // Forgets the live session controller's cached live-activity meeting id.
    virtual void forgetLiveActivityMeeting() = 0;
    // Asks the user whether the recordings of sessions being deleted should go too; none when no
    // screen can ask (the recordings are kept).
    virtual QCoro::Task<std::optional<bool>> askShouldDeleteAudioFiles() = 0;
    // Ends the live activity that tracks this session (by cloud id or local id), when one does; its
    // errors reach the caller.
    virtual QCoro::Task<void> endLiveActivityForSession(std::optional<QString> cloudId, qint64 localId) = 0;
    // The cloud id of the session live on some device; none when no session is live.
    virtual std::optional<QString> activeSessionCloudId() = 0;
    // Clears the user's active-session record and the active-session controller's state; never throws.
    virtual QCoro::Task<void> clearActiveSession() = 0;
    // A session was deleted: its attachments go (not awaited by the store).
    virtual void sessionAttachmentsDeleted(QString cloudId, QString uid) = 0;
    // A session of this local topic was deleted: recompute the topic's statistics and drop its
    // cached overview.
    virtual QCoro::Task<void> refreshTopicAfterDeletion(qint64 localTopicId) = 0;
    // Whether a session can be uploaded here before it is filed under a team topic; without it a
    // confirmed filing of a device-only session is refused.
    virtual bool canUploadSessionForTeamTopic() const = 0;
    // Uploads a session that is about to be filed under a team topic (the user confirmed it).
    // Errors reach the caller.
    virtual QCoro::Task<void> uploadSessionForTeamTopic(qint64 localId, QString cloudId) = 0;
    // Retries the recordings waiting for their iCloud upload, when iCloud audio sync is on; not
    // awaited, never throws.
    virtual void retryPendingICloudUploads() = 0;
    // This device's id; none when it cannot be read.
    virtual std::optional<QString> deviceId() = 0;
    // A callable cloud function ("getSharedSessions"): the raw answer; errors (no cloud functions
    // here among them) reach the caller.
    virtual QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value data) = 0;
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
