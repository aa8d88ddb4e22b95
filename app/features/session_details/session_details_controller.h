#pragma once

// Decides, for the one session a details overlay shows, whether it is being recorded on this
// device, live on another device of the account, or finished, and publishes the answer as one
// observable state. It watches the live-session sources and recomputes on their changes; it writes
// nothing and reaches no network.
#include "features/session_details/session_details_sources.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ClockTimer;

struct SessionState {
    enum class Kind { NoSession, LocalActive, RemoteActive, Completed, Error };
    Kind kind = Kind::NoSession;
    QString transcript;      // live: committed text; completed: stored transcript with any interim text
    QString tempTranscript;  // live only: interim text
    bool isPaused = false;   // live only
    QString message;         // error only

    bool isLive() const { return kind == Kind::LocalActive || kind == Kind::RemoteActive; }
    // The one "no session" state and the one "Invalid session data" error.
    static std::shared_ptr<const SessionState> noSession();
    static std::shared_ptr<const SessionState> invalidSessionData();
};

class SessionDetailsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stateKind READ stateKindValue NOTIFY sessionStateChanged)
    Q_PROPERTY(bool isLive READ isLive NOTIFY sessionStateChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY sessionStateChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY sessionStateChanged)
    Q_PROPERTY(QString tempTranscript READ tempTranscript NOTIFY sessionStateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY sessionStateChanged)
    Q_PROPERTY(QString currentTranscript READ getCurrentTranscript NOTIFY sessionStateChanged)
public:
    using Json = nlohmann::ordered_json;
    // Quiet time of the session list before a finished session's state is recomputed.
    static constexpr int kSessionListDebounceMs = 150;

    // `sources` is shared, not owned; it outlives the controller.
    explicit SessionDetailsController(SessionDetailsSources *sources, QObject *parent = nullptr);
    ~SessionDetailsController() override;

    // Shows `sessionData` (copied); `isActive` when it was opened as this device's live session.
    void initializeForSession(const Json &sessionData, bool isActive);
    const std::shared_ptr<const SessionState> &sessionState() const { return state_; }
    // Live: committed and interim text joined; completed: its transcript; else empty.
    QString getCurrentTranscript() const;
    // Ends the controller's life: stops all monitoring. Safe to call more than once.
    void onClose() { cleanupMonitoring(); }
    void cleanupMonitoring();

    int stateKindValue() const { return int(state_->kind); }
    bool isLive() const { return state_->isLive(); }
    bool isPaused() const { return state_->isPaused; }
    QString transcript() const { return state_->transcript; }
    QString tempTranscript() const { return state_->tempTranscript; }
    QString errorMessage() const { return state_->message; }

signals:
    void sessionStateChanged();

private:
    void setupCompletedSessionMonitoring();
    void setupCurrentSessionMonitoring();
    void bindTranscriptWorker();
    bool isRemoteSessionNow() const;
    bool isCurrentActiveId() const;
    std::optional<Json> freshestSessionData() const;
    void performStateUpdate();
    void publish(std::shared_ptr<const SessionState> state);
    template <typename Signal, typename Fn>
    void watch(Signal signal, Fn fn);

    QPointer<SessionDetailsSources> sources_;
    std::shared_ptr<const SessionState> state_ = SessionState::noSession();
    std::vector<QMetaObject::Connection> workers_;
    QMetaObject::Connection transcriptWorker_;
    ClockTimer *listDebounce_ = nullptr;
    std::optional<QString> sessionId_;
    bool isActive_ = false;
    std::optional<Json> lastSessionData_;
};
