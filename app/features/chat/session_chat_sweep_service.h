#pragma once

#include "runtime/async_event.h"
#include "features/chat/session_chat_store.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

class ClockTimer;
class LiveSessionPort;
class SessionHistoryAccount;

// Copies the cloud chat messages of the user's synced sessions into the local chat rows, in the
// background and once per session: it walks the sessions with a cloud id and no sweep mark, reads
// each one's messages completely from the server and marks it swept. It never runs while a live
// session is active on this device and yields to a sign-out, account switch or pause within one
// page of messages.
class SessionChatSweepService : public QObject {
    Q_OBJECT
public:
    // Where the sweep reads its sources, each anew at every use.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The session history store's account (signed-in uid, regional database); none while that
        // store is not there.
        virtual std::shared_ptr<SessionHistoryAccount> account() = 0;
        // The session history store's open database handle, awaited; throws when there is none.
        virtual QCoro::Task<SQLite::Database *> database() = 0;
    };

    static constexpr std::chrono::milliseconds kPagePause{250};
    static constexpr int kMaxConsecutiveIncomplete = 3;

    // `liveSession`: its active flag keeps the sweep from running; none counts as inactive.
    // `sources` must not be null (std::invalid_argument).
    SessionChatSweepService(std::shared_ptr<Sources> sources, std::shared_ptr<LiveSessionPort> liveSession, QObject *parent = nullptr);
    ~SessionChatSweepService() override;

    // The installed sweep (an idle one that never runs until the App installs its own). Each access
    // attaches the watcher of the live session's active flag when there is none yet.
    static SessionChatSweepService &instance();
    // Replaces the installed sweep; none restores the idle one.
    static void install(std::unique_ptr<SessionChatSweepService> service);

    // Starts a run, or joins the one under way; completes when that run has ended (at once when
    // nobody is signed in or a live session is active).
    QCoro::Task<void> start();
    // Stops the running pass at its next check or wait; nothing stays pending.
    void pause();
    // pause(), then forgets the tried sessions, the last user and the active-flag watcher.
    void cancel();

    bool isRunning() const { return bool(running_); }

private:
    struct Stopped {};

    void attachActiveFlagWatcher();
    QString signedInUid() const;
    bool isLiveSessionActive() const;
    static QCoro::Task<void> runLoop(QPointer<SessionChatSweepService> self, std::shared_ptr<AsyncEvent> done);
    static QCoro::Task<void> runPass(QPointer<SessionChatSweepService> self, QString uid, std::shared_ptr<AsyncEvent> stop,
                                     std::function<bool()> current);
    static QCoro::Task<void> pagePause(QPointer<SessionChatSweepService> self, std::shared_ptr<AsyncEvent> stop,
                                       std::function<bool()> current);
    // Awaits `work`, or throws Stopped as soon as `stop` is set.
    template <typename T>
    static QCoro::Task<T> untilStopped(QCoro::Task<T> work, std::shared_ptr<AsyncEvent> stop);

    std::shared_ptr<Sources> sources_;
    std::shared_ptr<LiveSessionPort> liveSession_;
    // The sweep's own store: its changes reach no watcher of the shared store.
    SessionChatStore store_;
    std::shared_ptr<AsyncEvent> running_;
    quint64 generation_ = 0;
    std::optional<quint64> passGeneration_;
    bool rerunRequested_ = false;
    QMetaObject::Connection activeFlagWatcher_;
    bool lastActiveFlag_ = false;
    std::shared_ptr<AsyncEvent> stop_;
    QPointer<ClockTimer> pageTimer_;
    std::set<qint64> triedSessions_;
    std::optional<QString> lastUser_;
};
