/*
 * Runs at most one background loop per service, which fetches cloud messages for sessions without
 * a sweep mark and hands them to store_. start() sets rerunRequested_ and launches runLoop(), or
 * joins it through the shared running_ event; runLoop() turns a request into one runPass(), which
 * lists the sessions and reads them one after another. pause() ends a pass in two ways at once: it
 * raises generation_, which turns the pass's current() check false, and it sets the pass's stop
 * event, which ends pending waits. The coroutines are static and hold a QPointer, so self has to
 * be tested again after an await.
 */
#include "features/chat/session_chat_sweep_service.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/chat/chat_history_repository.h"
#include "features/live_session/ports.h"
#include "features/history/ports.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The idle sweep's sources: nobody signed in, no database.
class IdleSources final : public SessionChatSweepService::Sources {
public:
    std::shared_ptr<SessionHistoryAccount> account() override { return nullptr; }
    QCoro::Task<SQLite::Database *> database() override { co_return nullptr; }
};

SessionChatSweepService *&installedSweep() {
    static SessionChatSweepService *sweep = nullptr;  // lives for the process once made
    return sweep;
}

}  // namespace

// store_ gets a lambda with its own copy of the shared pointer. That copy is taken from sources_,
// since the parameter has already been moved from, so sources_ must stay declared before store_.
SessionChatSweepService::SessionChatSweepService(std::shared_ptr<Sources> sources, std::shared_ptr<LiveSessionPort> liveSession, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), liveSession_(std::move(liveSession)),
      store_([sources = sources_] { return sources->database(); }) {
    if (!sources_) throw std::invalid_argument("SessionChatSweepService needs its sources");
}

SessionChatSweepService::~SessionChatSweepService() {
    // Waits of a running pass end now instead of never.
    pause();
    QObject::disconnect(activeFlagWatcher_);
}

SessionChatSweepService &SessionChatSweepService::instance() {
    SessionChatSweepService *&sweep = installedSweep();
    if (!sweep) sweep = new SessionChatSweepService(std::make_shared<IdleSources>(), nullptr);
    // After a cancel() the watcher is empty, so the next access attaches it again. On the idle
    // sweep this does nothing, as it has no live session port.
    sweep->attachActiveFlagWatcher();
    return *sweep;
}

void SessionChatSweepService::install(std::unique_ptr<SessionChatSweepService> service) {
    SessionChatSweepService *&sweep = installedSweep();
    // Destroying the old sweep pauses its pass, and references handed out by instance() end here.
    // With a null service the pointer stays null until instance() builds an idle sweep.
    delete sweep;
    sweep = service.release();
}

void SessionChatSweepService::attachActiveFlagWatcher() {
    if (activeFlagWatcher_ || !liveSession_) return;
    // The starting value keeps a first notice about the paused flag from looking like a change: if
    // the session is already active here, a later notice with active still true returns early.
    lastActiveFlag_ = isLiveSessionActive();
    QPointer self(this);
    // The port reports changes of the active and the paused flag: only the active flag counts here.
    activeFlagWatcher_ = liveSession_->watchSessionState(this, [self] {
        if (!self) return;
        const bool active = self->isLiveSessionActive();
        if (active == self->lastActiveFlag_) return;
        self->lastActiveFlag_ = active;
        if (active) {
            self->pause();
        } else {
            fireAndForget(self->start(), QStringLiteral("Chat sweep failed"), FailureLogLevel::Warning);
        }
    });
}

QString SessionChatSweepService::signedInUid() const {
    const std::shared_ptr<SessionHistoryAccount> account = sources_->account();
    return account ? account->currentUid() : QString();
}

bool SessionChatSweepService::isLiveSessionActive() const { return liveSession_ && liveSession_->isSessionActiveFlag(); }

QCoro::Task<void> SessionChatSweepService::start() {
    if (signedInUid().isEmpty() || isLiveSessionActive()) co_return;
    std::shared_ptr<AsyncEvent> done = running_;
    if (!done) {
        rerunRequested_ = true;
        done = std::make_shared<AsyncEvent>();
        // Stored before the loop starts, because a QCoro task runs at once up to its first
        // suspension. If the loop ended within that call and running_ were set afterwards, it
        // would point to a finished run for good.
        running_ = done;
        fireAndForget(runLoop(QPointer(this), done), QStringLiteral("Chat sweep failed"), FailureLogLevel::Warning);
    } else if (passGeneration_ != generation_) {
        // A pause came after the running pass started: one more pass follows it.
        rerunRequested_ = true;
    }
    co_await *done;
}

void SessionChatSweepService::pause() {
    // Example: a pass that began at generation 4 sees 5 after this and is no longer current. A
    // start() that then finds passGeneration_ at 4 asks for one more pass instead of only waiting
    // for the ending one.
    ++generation_;
    rerunRequested_ = false;
    if (pageTimer_) pageTimer_->stop();  // its waiter is released by the stop signal
    if (const std::shared_ptr<AsyncEvent> stop = stop_; stop && !stop->isSet()) stop->set();
}

void SessionChatSweepService::cancel() {
    pause();
    triedSessions_.clear();
    lastUser_.reset();
    QObject::disconnect(activeFlagWatcher_);
    activeFlagWatcher_ = {};
}

namespace {

template <typename T, typename Stop>
QCoro::Task<T> waitForStop(std::shared_ptr<AsyncEvent> stop) {
    // There is no normal result: the task ends by throwing Stop, which is how a set stop event
    // beats the work in untilStopped().
    co_await *stop;
    throw Stop{};
    if constexpr (!std::is_void_v<T>) co_return T{};
}

}  // namespace

template <typename T>
QCoro::Task<T> SessionChatSweepService::untilStopped(QCoro::Task<T> work, std::shared_ptr<AsyncEvent> stop) {
    if (stop->isSet()) throw Stopped{};
    std::vector<QCoro::Task<T>> tasks;
    tasks.push_back(std::move(work));
    // If the work wins, this waiter may still be suspended on the stop event, which is why
    // runLoop() sets that event after a pass even when nobody paused it.
    tasks.push_back(waitForStop<T, Stopped>(stop));
    QCoro::Task<Raced<T>> racing = race(std::move(tasks));
    auto winner = co_await std::move(racing);
    if constexpr (!std::is_void_v<T>) co_return std::move(winner.value);
}

QCoro::Task<void> SessionChatSweepService::runLoop(QPointer<SessionChatSweepService> self, std::shared_ptr<AsyncEvent> done) {
    try {
        while (self && self->rerunRequested_) {
            if (self->isLiveSessionActive()) break;
            // Cleared before the pass, so a start() that arrives during it can ask for another
            // one.
            self->rerunRequested_ = false;
            const QString uid = self->signedInUid();
            if (uid.isEmpty()) continue;
            // Tried ids belong to one user; after an account switch the new user's sessions all
            // count as untried.
            if (self->lastUser_ != uid) self->triedSessions_.clear();
            self->lastUser_ = uid;
            const quint64 generation = self->generation_;
            self->passGeneration_ = generation;
            auto stop = std::make_shared<AsyncEvent>();
            self->stop_ = stop;
            std::function<bool()> current = [self, generation, uid] {
                return self && self->generation_ == generation && self->signedInUid() == uid && !self->isLiveSessionActive();
            };
            QCoro::Task<void> pass = runPass(self, uid, stop, std::move(current));
            co_await std::move(pass);
            // Releases whatever still waits on this pass's stop signal.
            stop->set();
            if (self && self->stop_ == stop) self->stop_.reset();
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Chat sweep failed"), e);
    }
    if (self && self->running_ == done) {
        self->running_.reset();
        self->passGeneration_.reset();
    }
    // Set last and outside the try block, so callers waiting in start() are released after a
    // failure too, and one that calls start() again finds running_ already cleared and begins a
    // new loop.
    done->set();
}

QCoro::Task<void> SessionChatSweepService::runPass(QPointer<SessionChatSweepService> self, QString uid,
                                                   std::shared_ptr<AsyncEvent> stop, std::function<bool()> current) {
    std::vector<std::pair<qint64, QString>> pending;
    std::shared_ptr<ChatHistoryRepository> repository;
    try {
        QCoro::Task<SQLite::Database *> opening = untilStopped(self->sources_->database(), stop);
        SQLite::Database *db = co_await std::move(opening);
        if (!current()) co_return;
        if (!db) throw std::runtime_error("The chat database is not available");
        // Databases that reached the current schema before the chat tables existed get them here.
        SessionChatStore::createTables(*db);
        SQLite::Statement query(*db,
                                "SELECT s.id, s.firestore_id FROM sessions s "
                                "WHERE s.user_id = ? AND s.firestore_id IS NOT NULL AND s.firestore_id != '' "
                                "AND NOT EXISTS (SELECT 1 FROM session_chat_cloud_sweep w "
                                "WHERE w.user_id = s.user_id AND w.session_local_id = s.id) "
                                "ORDER BY s.id ASC");
        query.bind(1, uid.toStdString());
        std::vector<std::pair<qint64, QString>> rows;
        while (query.executeStep())
            rows.emplace_back(query.getColumn(0).getInt64(), QString::fromStdString(query.getColumn(1).getString()));
        // Sessions not tried yet come first; once every one was tried, all of them again.
        for (const auto &row : rows) {
            // With rows 4, 7 and 9 and 4 already tried, this leaves 7 and 9. With all three tried
            // nothing is left, so the set is emptied and all three are taken again.
            if (!self->triedSessions_.count(row.first)) pending.push_back(row);
        }
        if (pending.empty()) {
            self->triedSessions_.clear();
            pending = std::move(rows);
        }
        repository = std::make_shared<ChatHistoryRepository>(self->sources_->account());
    } catch (const Stopped &) {
        co_return;
    } catch (const std::exception &e) {
        if (current()) logger().w("Chat sweep unavailable user_id=" + uid, e);
        co_return;
    }

    int incompleteInARow = 0;
    for (const auto &[localId, cloudId] : pending) {
        if (!current()) break;
        const SessionChatScope scope{uid, localId};
        bool complete = false;
        try {
            std::function<QCoro::Task<void>()> beforePage = [self, stop, current] { return pagePause(self, stop, current); };
            QCoro::Task<RawChatMessages> reading = untilStopped(repository->loadRawMessages(uid, cloudId, std::move(beforePage)), stop);
            RawChatMessages read = co_await std::move(reading);
            if (!current()) break;
            QCoro::Task<void> storing =
                untilStopped(self->store_.ingestCloud(scope, std::move(read.documents), read.completeServerRead, current), stop);
            co_await std::move(storing);
            // Set only after the store call has returned, so a failed write counts as incomplete
            // even when the server read was complete.
            complete = read.completeServerRead;
        } catch (const Stopped &) {
            break;
        } catch (const std::exception &e) {
            if (!current()) break;
            logger().w("Chat sweep unavailable user_id=" + uid + " session_local_id=" + QString::number(localId), e);
        }
        if (!current()) break;
        if (complete) {
            incompleteInARow = 0;
            continue;
        }
        // Read only in part, from the cache, or not at all: tried again in a later pass.
        self->triedSessions_.insert(localId);
        // A complete session resets the count: with the limit of 3, the run fail, fail, complete,
        // fail, fail, fail stops at the sixth session.
        if (++incompleteInARow >= kMaxConsecutiveIncomplete) break;
    }
}

QCoro::Task<void> SessionChatSweepService::pagePause(QPointer<SessionChatSweepService> self, std::shared_ptr<AsyncEvent> stop,
                                                     std::function<bool()> current) {
    if (!self) throw Stopped{};
    auto fired = std::make_shared<AsyncEvent>();
    QPointer<ClockTimer> timer = Clock::instance().createTimer(self.data());
    timer->setSingleShot(true);
    QObject::connect(timer.data(), &ClockTimer::timeout, timer.data(), [fired] { fired->set(); });
    self->pageTimer_ = timer;
    // The timer and the stop event both set fired, so the wait ends with whichever comes first.
    // pause() stops the timer, and then this path is what wakes the wait.
    stop->onSet([fired] { fired->set(); });
    timer->start(kPagePause);
    co_await *fired;
    if (self && self->pageTimer_ == timer) self->pageTimer_.clear();
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
    // The wait ends the same way for both causes, so this check tells them apart and unwinds the
    // page read after a stop.
    if (!current()) throw Stopped{};
}
