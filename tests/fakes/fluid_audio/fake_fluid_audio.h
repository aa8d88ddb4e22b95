#pragma once

// The host speech SDK as a scripted fake: answers every call from a script (a value, a host error,
// an answer after some time of the Clock, or no answer until released), records the calls, and
// pushes events to the App's listener.
#include "runtime/clock.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FakeFluidAudio {
public:
    struct Reply {
        QVariant value;
        std::optional<QString> errorCode;  // a PlatformException with this code
        std::optional<Clock::Duration> delay;  // answered after this time of the Clock
        bool hang = false;  // never answered until releaseHangs()
    };
    struct Call {
        QString method;
        QVariantMap args;
    };
    using Script = std::function<Reply(const QString &method, const QVariantMap &args)>;

    FakeFluidAudio();
    ~FakeFluidAudio();

    // Replaces the script; the default answers "initialize" true, "createSession" "s1" and
    // everything else null.
    void setScript(Script script) { script_ = std::move(script); }
    const std::vector<Call> &calls() const { return calls_; }
    std::vector<Call> callsOf(const QString &method) const;
    void pushEvent(const QVariant &event);
    void pushError(const QString &code, const QString &message);
    void endStream();
    bool listening() const;
    void releaseHangs();

private:
    struct State;
    std::shared_ptr<State> state_;
    Script script_;
    std::vector<Call> calls_;
};
