#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

// Keeps the machine awake while something important runs (capture, a local transcription). The
// token returned by hold() keeps the lock; the lock is released when the last copy of the token
// dies. On this platform the lock is a logind inhibitor ("sleep:idle", mode "block") taken over
// the system bus, asked without waiting for the answer; without a system bus, or when logind
// refuses, the token holds nothing and one line is logged. Main thread only.
class SleepInhibitor {
public:
    // What takes and releases the actual lock. acquire() answers a release function (called once
    // when the token dies), or an empty function when no lock could be taken.
    class Backend {
    public:
        virtual ~Backend();
        virtual std::function<void()> acquire(const QString &who, const QString &why) = 0;
    };

    static std::shared_ptr<void> hold(const QString &who, const QString &why);

    // Replaces the backend (tests); nullptr restores the logind one.
    static void setBackend(std::shared_ptr<Backend> backend);
    // The logind backend over `bus` instead of the system bus (tests).
    static std::shared_ptr<Backend> logindBackend(const QDBusConnection &bus);
};
