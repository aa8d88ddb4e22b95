/*
 * Publishes one immutable state at a time and replaces it whole when the live-session sources
 * report a change. initializeForSession fixes the session id, computes a first state, then
 * connects one of two signal sets: a wide one for a live session, a narrower one for a finished
 * session. The handlers carry no data of their own; they lead to performStateUpdate, which rereads
 * the sources and picks the state's kind. Setup starts by dropping earlier connections, so the two
 * sets are not connected together.
 */
#include "features/session_details/session_details_controller.h"

#include "features/history/ports.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include <exception>

using session_details::completedTranscriptFromSession;
using session_details::parseTranscriptData;

std::shared_ptr<const SessionState> SessionState::noSession() {
    static const auto state = std::make_shared<const SessionState>();
    return state;
}

// Sharing one object lets publish, which compares pointers, stay silent when the same failure is
// found again.
std::shared_ptr<const SessionState> SessionState::invalidSessionData() {
    static const auto state = std::make_shared<const SessionState>(SessionState{Kind::Error, {}, {}, false, QStringLiteral("Invalid session data")});
    return state;
}

SessionDetailsController::SessionDetailsController(SessionDetailsSources *sources, QObject *parent)
    : QObject(parent), sources_(sources) {
    listDebounce_ = Clock::instance().createTimer(this);
    listDebounce_->setSingleShot(true);
    connect(listDebounce_, &ClockTimer::timeout, this, [this] { performStateUpdate(); });
}

SessionDetailsController::~SessionDetailsController() { cleanupMonitoring(); }

void SessionDetailsController::initializeForSession(const Json &sessionData, bool isActive) {
    lastSessionData_ = sessionData;
    cleanupMonitoring();
    sessionId_ = session_record::cloudIdOf(sessionData);
    // The cloud id wins; the plain id is the fallback. With neither, performStateUpdate publishes
    // the "no session" state.
    if (!sessionId_) sessionId_ = session_record::idTextOf(sessionData);
    isActive_ = isActive;
    // Needs sessionId_, isActive_ and lastSessionData_ already set, since all three feed the
    // decision.
    performStateUpdate();
    if (isActive_)
        setupCurrentSessionMonitoring();
    else
        setupCompletedSessionMonitoring();
}

QString SessionDetailsController::getCurrentTranscript() const {
    // Trimming removes the joining space when one side is empty: "hello" with no interim text
    // gives "hello", not "hello ".
    if (state_->isLive()) return (state_->transcript + u' ' + state_->tempTranscript).trimmed();
    if (state_->kind == SessionState::Kind::Completed) return state_->transcript;
    return {};
}

void SessionDetailsController::cleanupMonitoring() {
    if (transcriptWorker_) QObject::disconnect(transcriptWorker_);
    transcriptWorker_ = {};
    for (const auto &worker : workers_) QObject::disconnect(worker);
    workers_.clear();
    // A recompute still pending from the previous monitoring must not fire after the switch.
    if (listDebounce_) listDebounce_->stop();
}

// Keeps the connection handle in workers_ so that cleanupMonitoring can undo it; without sources
// it connects nothing.
template <typename Signal, typename Fn>
void SessionDetailsController::watch(Signal signal, Fn fn) {
    if (!sources_) return;
    workers_.push_back(connect(sources_.data(), signal, this, fn));
}

void SessionDetailsController::setupCompletedSessionMonitoring() {
    cleanupMonitoring();
    watch(&SessionDetailsSources::activeSessionIdChanged, [this] {
        if (!sessionId_ || !sources_ || sources_->activeSessionId() != sessionId_) return;
        // The finished session has just become the account's active one (a resume).
        isActive_ = true;
        // This disconnects the very connection whose handler is running. Qt keeps the slot object
        // alive until the call returns, so the captured pointer is still usable on the next line.
        setupCurrentSessionMonitoring();
        performStateUpdate();
    });
    // Each change restarts the wait: changes at 0, 100 and 200 ms lead to one recompute at about
    // 350 ms.
    watch(&SessionDetailsSources::sessionsChanged,
          [this] { listDebounce_->start(std::chrono::milliseconds(kSessionListDebounceMs)); });
    watch(&SessionDetailsSources::remoteSessionChanged, [this] {
        if (isCurrentActiveId()) performStateUpdate();
    });
    watch(&SessionDetailsSources::followedSessionChanged, [this] { performStateUpdate(); });
}

// There is no switch back to the completed set: when recording stops, performStateUpdate yields
// Completed while these connections stay, so a later start is still noticed.
void SessionDetailsController::setupCurrentSessionMonitoring() {
    cleanupMonitoring();
    bindTranscriptWorker();
    watch(&SessionDetailsSources::engineGenerationChanged, [this] { bindTranscriptWorker(); });
    watch(&SessionDetailsSources::sessionActiveChanged, [this] { performStateUpdate(); });
    watch(&SessionDetailsSources::sessionPausedChanged, [this] { performStateUpdate(); });
    watch(&SessionDetailsSources::activeSessionIdChanged, [this] { performStateUpdate(); });
    watch(&SessionDetailsSources::remoteSessionChanged, [this] { performStateUpdate(); });
    watch(&SessionDetailsSources::realtimeSyncModeChanged, [this] { performStateUpdate(); });
    watch(&SessionDetailsSources::followedSessionChanged, [this] {
        if (isRemoteSessionNow()) performStateUpdate();
    });
    // A locally recorded session takes its text from liveTranscript, so stored session data
    // matters here while the session is remote.
    watch(&SessionDetailsSources::sessionsChanged, [this] {
        if (isRemoteSessionNow()) performStateUpdate();
    });
}

// Held apart from workers_ so that it can be replaced without touching the other connections.
void SessionDetailsController::bindTranscriptWorker() {
    if (transcriptWorker_) QObject::disconnect(transcriptWorker_);
    transcriptWorker_ = {};
    if (!sources_) return;
    transcriptWorker_ = connect(sources_.data(), &SessionDetailsSources::liveTranscriptChanged, this, [this] {
        // While the session runs elsewhere, this device's live text is not its text.
        if (!isRemoteSessionNow()) performStateUpdate();
    });
}

bool SessionDetailsController::isCurrentActiveId() const {
    return sessionId_ && sources_ && sources_->activeSessionId() == sessionId_;
}

// isCurrentActiveId has already checked sources_, so the dereference relies on the order of the
// operands.
bool SessionDetailsController::isRemoteSessionNow() const { return isCurrentActiveId() && sources_->isRemoteSession(); }

std::optional<SessionDetailsController::Json> SessionDetailsController::freshestSessionData() const {
    session_details::SessionMapSources from;
    if (sources_) {
        // Borrowed from the sources, not copied; `from` is used only within this call.
        from.sessionList = &sources_->sessions();
        from.currentSession = sources_->currentSession();
        from.selectedSession = sources_->selectedSession();
        from.followedSession = sources_->followedSession();
    }
    return session_details::freshestSessionMap(sessionId_, isActive_, lastSessionData_, from);
}

void SessionDetailsController::performStateUpdate() {
    if (!sessionId_) {
        publish(SessionState::noSession());
        return;
    }
    if (!sources_) {
        // The live-session sources are gone with the App's services: nothing can be decided.
        publish(SessionState::invalidSessionData());
        return;
    }
    try {
        const std::optional<Json> data = freshestSessionData();
        if (!data || !data->is_object() || data->empty()) {
            // Only an empty object is logged; missing data or another JSON type gives the same
            // error state without a log line.
            if (data && data->is_object()) logger().w(QStringLiteral("Session data is empty"));
            publish(SessionState::invalidSessionData());
            return;
        }
        const bool activeId = isCurrentActiveId();
        const bool remote = activeId && sources_->isRemoteSession();
        enum class Next { Local, Remote, Completed } next;
        // Remote wins even when isActive_ is set. Otherwise isActive_ true with no running
        // recording gives Completed, and isActive_ false with a matching active id gives Local.
        if (remote)
            next = Next::Remote;
        else if (isActive_)
            next = sources_->isSessionActive() ? Next::Local : Next::Completed;
        else
            next = activeId ? Next::Local : Next::Completed;

        auto state = std::make_shared<SessionState>();
        switch (next) {
        case Next::Local: {
            const auto live = sources_->liveTranscript();
            state->kind = SessionState::Kind::LocalActive;
            state->transcript = live.permanent;
            state->tempTranscript = live.temp;
            state->isPaused = sources_->isSessionPaused();
            break;
        }
        case Next::Remote: {
            const auto split = parseTranscriptData(*data);
            state->kind = SessionState::Kind::RemoteActive;
            state->transcript = split.transcript;
            state->tempTranscript = split.temp;
            state->isPaused = sources_->isRemotePaused();
            break;
        }
        case Next::Completed:
            // Remembered as the fallback for later lookups; the live cases leave the earlier copy
            // in place.
            lastSessionData_ = *data;
            state->kind = SessionState::Kind::Completed;
            state->transcript = completedTranscriptFromSession(*data);
            break;
        }
        publish(std::move(state));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating session state"), LogError(e));
        auto state = std::make_shared<SessionState>();
        state->kind = SessionState::Kind::Error;
        state->message = QStringLiteral("Error: ") + QString::fromUtf8(e.what());
        publish(std::move(state));
    }
}

void SessionDetailsController::publish(std::shared_ptr<const SessionState> state) {
    // Compares identity, not content: a newly built state is announced even if its text is
    // unchanged.
    if (state == state_) return;
    state_ = std::move(state);
    emit sessionStateChanged();
}
