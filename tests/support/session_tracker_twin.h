#pragma once

// A scripted cloud session tracker: it keeps the user's active-session marker and start lock as
// flags, records the transcript it would append, and can fail while it creates the document.
#include "features/live_session/session_controller_services.h"

#include <QStringList>

#include <stdexcept>
#include <utility>
#include <vector>

namespace rozi::test {

class SessionTrackerTwin : public live_session::SessionTracker {
public:
    QString sessionId;
    int created = 0;
    bool markerSet = false;
    bool lockHeld = false;
    bool documentEnded = false;
    bool failStartAfterMarker = false;
    int endCalls = 0;
    int resetCalls = 0;
    QStringList appended;  // final text appended to the document
    QString engineId;

    void prepareSessionId(bool) override {
        if (sessionId.isEmpty()) sessionId = QStringLiteral("cloud-%1").arg(++created);
    }
    QString getSessionId() override {
        prepareSessionId(true);
        return sessionId;
    }
    // The session type and custom type the last start wrote to its document.
    QString startedSessionType;
    std::optional<QString> startedTitle;
    std::optional<QString> startedNotes;
    std::optional<QString> startedCustomSessionTypeId;
    std::optional<CustomSessionTypeSnapshot> startedCustomSessionTypeSnapshot;
    std::optional<SessionContextSnapshot> startedSessionContextSnapshot;
    QCoro::Task<void> startSession(QString sessionType, std::optional<QString> customSessionTypeId,
                                   std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot, std::optional<QString>,
                                   std::optional<QString> title, std::optional<QString> notes, QString,
                                   std::optional<SessionContextSnapshot> sessionContextSnapshot) override {
        startedSessionType = sessionType;
        startedTitle = title;
        startedNotes = notes;
        startedSessionContextSnapshot = sessionContextSnapshot;
        startedCustomSessionTypeId = customSessionTypeId;
        startedCustomSessionTypeSnapshot = customSessionTypeSnapshot;
        lockHeld = true;
        markerSet = true;
        if (failStartAfterMarker) throw std::runtime_error("PERMISSION_DENIED: document write refused");
        documentEnded = false;
        co_return;
    }
    void setTranscriptCircuitEngineId(QString id) override { engineId = id; }
    QCoro::Task<void> updateTranscript(QString text, bool isInterim) override {
        if (!isInterim && !sessionId.isEmpty()) appended << text;
        co_return;
    }
    std::optional<QDateTime> pausedSince;
    int pauseEnds = 0;
    void markPaused(QDateTime pauseStart) override { pausedSince = pauseStart; }
    void setPausedState() override {
        pausedSince.reset();
        ++pauseEnds;
    }
    QCoro::Task<void> endSession() override {
        ++endCalls;
        if (sessionId.isEmpty()) co_return;
        markerSet = false;
        lockHeld = false;
        documentEnded = true;
        sessionId.clear();
        co_return;
    }
    // The cloud sessions an earlier run left live that were ended, with their recorded seconds.
    std::vector<std::pair<QString, std::chrono::seconds>> endedLeftByGoneRun;
    QCoro::Task<void> endSessionLeftByGoneRun(QString id, std::chrono::seconds recorded) override {
        endedLeftByGoneRun.emplace_back(id, recorded);
        co_return;
    }
    QCoro::Task<void> resetUserData() override {
        ++resetCalls;
        sessionId.clear();
        co_return;
    }
    std::vector<FinishedSession> finished;  // finished sessions written to their documents
    QCoro::Task<void> syncFinishedSession(FinishedSession session) override {
        finished.push_back(std::move(session));
        co_return;
    }
};

// The cross-device guard: answers whatever the test puts in.
class ActiveSessionGuardTwin : public live_session::ActiveSessionGuard {
public:
    std::optional<QVariantMap> active;
    std::optional<QVariantMap> lock;
    QCoro::Task<std::optional<QVariantMap>> checkForActiveSession() override { co_return active; }
    QCoro::Task<std::optional<QVariantMap>> checkForStartLock() override { co_return lock; }
    int forcedClears = 0;
    QCoro::Task<void> forceClearActiveSession() override {
        ++forcedClears;
        active.reset();
        co_return;
    }
};

}  // namespace rozi::test
