#pragma once

#include "runtime/clock.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <firebase/value.h>
#include <qcoro/qcorotask.h>

namespace firebase {
class Firestore;
}

// The throttle the engagement prompts share: at most one prompt every five minutes. The App holds
// one for the life of the process. A wall clock set back keeps the slot taken until five minutes
// after the stored mark.
class PromptThrottle {
public:
    static constexpr std::chrono::seconds kInterval{300};
    // True when a prompt may be shown now; the slot is then taken.
    bool tryMark();
    std::optional<QDateTime> lastMarkedAt() const { return lastMarkedAt_; }
    void resetForTesting() { lastMarkedAt_.reset(); }

private:
    std::optional<QDateTime> lastMarkedAt_;
};

// What the prompts read of the App's other features, each looked up when asked.
class PromptAppSources {
public:
    virtual ~PromptAppSources() = default;
    // The user's session count as the prompts show it, as the history store holds it now: its
    // tracked total when above zero, else the sessions of its loaded list. None before the store
    // is built.
    virtual std::optional<int> sessionCount() = 0;
    // The history store has opened its database (false before it is built).
    virtual bool sessionHistoryReady() = 0;
    // An import runs (its progress covers the window).
    virtual bool importRunning() = 0;
};

// The signed-in account and the database that holds its profile "users/{uid}", where the prompts
// keep their state (the App's: shell/prompt_cloud_wiring.cpp).
class PromptCloud {
public:
    virtual ~PromptCloud() = default;
    // The signed-in account; none when nobody is signed in.
    virtual std::optional<QString> currentUid() = 0;
    // The database is set up for `uid` (the user's region is known and opened).
    virtual bool databaseReadyFor(const QString &uid) = 0;
    // The database of the profiles.
    virtual firebase::Firestore &database() = 0;
    // Follows the signed-in account: `listener` hears the uid (null when signed out) after every
    // sign-in and sign-out, for as long as `context` lives. Answers the connection to cut.
    virtual QMetaObject::Connection followAccount(QObject *context, std::function<void(std::optional<QString>)> listener) = 0;
};

// What both prompt services read and tell of the rest of the App (the App's, over its features and
// its cloud: shell/engagement_prompt_wiring.cpp).
class PromptEnvironment {
public:
    virtual ~PromptEnvironment() = default;
    // Something already covers the screen: a prompt of the prompt host, a dialog or sheet of the
    // window, or a running import.
    virtual bool blockingOverlayVisible() = 0;
    // The user's session count, once the history has opened its database (or after a short wait).
    virtual QCoro::Task<int> sessionCount() = 0;
    // The signed-in account; none when nobody is signed in.
    virtual std::optional<QString> currentUserUid() = 0;
    // The current uid, only while the regional database is initialised for it.
    virtual std::optional<QString> readyFirestoreUid() = 0;
    // The profile document "users/{uid}" of the ready uid: its fields (empty when the document does
    // not exist), or null when the database is not ready. forceServer reads the server only and
    // lets its failure through; otherwise a failure falls back to a default read, then to null.
    virtual QCoro::Task<std::optional<firebase::Map>> readProfile(bool forceServer) = 0;
    // One telemetry record: the event and its payload (the service adds its feature tag).
    virtual void telemetry(const QString &feature, const QString &event, const QVariantMap &payload) = 0;
    // Follows the signed-in account: `listener` hears the uid (null when signed out) after every
    // sign-in and sign-out, for as long as `context` lives. Answers the connection to cut.
    virtual QMetaObject::Connection subscribeAuthChanges(QObject *context,
                                                         std::function<void(std::optional<QString>)> listener) = 0;
};

// The part of the engagement prompts' gate that does not depend on what a service reads from the
// profile: its environment, the account it follows, and the last look before a prompt shows.
class PromptGateBase {
public:
    // `owner` is the service that holds the gate and `environment` (which outlives the gate) is the
    // service's. A prompt shown through the window's prompt host
    // (`usesPromptHost`) needs its view; `throttle` is the one all prompts share. `logName` starts
    // the gate's log lines ("Rating prompt"), `serviceName` names the service in them.
    PromptGateBase(QObject *owner, PromptEnvironment &environment, PromptThrottle &throttle, bool usesPromptHost,
                   QString logName, QString serviceName);

    // `uid` is still the signed-in account.
    bool isCurrentAccount(const std::optional<QString> &uid) const;
    // The prompt can be shown, nothing covers the screen, and the shared throttle gives its slot:
    // the slot is then taken and stays taken whatever follows.
    bool mayShowNow();
    // Starts following the signed-in account (once): each change of account hears `changed`.
    void followAccount(std::function<void(std::optional<QString> uid)> changed);
    // Stops following the account.
    void stopFollowing();

protected:
    const QString &logName() const { return logName_; }
    // Static: they are logged even when the service went away while it read.
    static void logCacheReadFailure(const QString &logName, const std::exception &e);
    static void logServerReadFailure(const QString &logName, const std::exception &e);

    QObject *owner_;
    PromptEnvironment &environment_;

private:
    PromptThrottle &throttle_;
    bool usesPromptHost_;
    QString logName_;
    QString serviceName_;
    QMetaObject::Connection authSubscription_;
    bool following_ = false;
};

// The gate of one engagement prompt: the account's prompt state read from its profile, kept for
// that account only, and whether the signed-in account is due the prompt.
template <typename State>
class PromptGate : public PromptGateBase {
public:
    // The prompt's own rules: plain functions of the state it reads.
    struct Rules {
        int minimumSessions = 0;
        // The profile document's state; throws on one of the wrong shape.
        State (*parseUserState)(const firebase::Map &document) = nullptr;
        // A state that keeps the prompt away at `now`.
        bool (*inCooldown)(const std::optional<State> &state, const QDateTime &now) = nullptr;
        // Asked of the server's state once it is out of cooldown; none lets every state through.
        bool (*eligible)(const std::optional<State> &state, const QDateTime &now) = nullptr;
    };

    PromptGate(QObject *owner, PromptEnvironment &environment, PromptThrottle &throttle, bool usesPromptHost,
               QString logName, QString serviceName, Rules rules)
        : PromptGateBase(owner, environment, throttle, usesPromptHost, std::move(logName), std::move(serviceName)),
          rules_(std::move(rules)) {}

    std::optional<State> cachedState() const { return cachedState_; }
    // The kept state when it was kept for `uid`.
    std::optional<State> cachedStateFor(const std::optional<QString> &uid) const {
        return cachedUid_ == uid ? cachedState_ : std::nullopt;
    }
    void keep(std::optional<QString> uid, std::optional<State> state) {
        cachedUid_ = std::move(uid);
        cachedState_ = std::move(state);
    }
    void forget() {
        cachedUid_.reset();
        cachedState_.reset();
    }
    // A change of the signed-in account drops the state kept for the previous one.
    void followAccount() {
        PromptGateBase::followAccount([this](std::optional<QString> uid) {
            if (uid == cachedUid_) return;
            keep(std::move(uid), std::nullopt);
        });
    }

    // The ready account's state: none when the database is not ready for it.
    QCoro::Task<std::optional<State>> readState(bool forceServer) {
        const auto parse = rules_.parseUserState;  // the gate may be gone once the read is back
        const std::optional<firebase::Map> profile = co_await environment_.readProfile(forceServer);
        if (!profile) co_return std::nullopt;
        co_return parse(*profile);
    }

    // The signed-in account is due the prompt: it has the sessions, its database is ready, and
    // neither the kept state nor the server's (which is kept then) holds the prompt back. An account
    // that changes meanwhile is due nothing.
    QCoro::Task<bool> isDue() {
        QPointer<QObject> alive(owner_);
        const QString name = logName();
        const std::optional<QString> uid = environment_.currentUserUid();
        if (!uid) co_return false;
        if (cachedUid_ != uid) keep(uid, std::nullopt);
        const int sessions = co_await environment_.sessionCount();
        if (!alive || !isCurrentAccount(uid) || sessions < rules_.minimumSessions) co_return false;
        if (!environment_.readyFirestoreUid()) co_return false;

        std::optional<State> state = cachedState_;
        if (!state) {
            try {
                state = co_await readState(false);
            } catch (const std::exception &e) {
                logCacheReadFailure(name, e);
            }
            if (!alive) co_return false;
        }
        if (rules_.inCooldown(state, Clock::instance().now())) co_return false;

        std::optional<State> server;
        bool failed = false;
        try {
            server = co_await readState(true);
        } catch (const std::exception &e) {
            logServerReadFailure(name, e);
            failed = true;
        }
        if (failed || !alive || !isCurrentAccount(uid)) co_return false;
        keep(uid, server);
        const QDateTime now = Clock::instance().now();
        if (rules_.inCooldown(server, now)) co_return false;
        co_return !rules_.eligible || rules_.eligible(server, now);
    }

private:
    Rules rules_;
    std::optional<State> cachedState_;
    std::optional<QString> cachedUid_;
};

// Merges {field: map} into the profile document "users/{uid}" of `database`.
QCoro::Task<void> mergeIntoProfile(firebase::Firestore &database, const QString &uid, const QString &field, firebase::Map map);

// Cloud timestamps of a profile map, read leniently: anything else is null.
std::optional<QDateTime> promptTimestamp(const firebase::Map &map, const QString &key);
