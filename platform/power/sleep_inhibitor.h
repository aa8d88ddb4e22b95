#pragma once

#include <QString>

#include <functional>
#include <memory>

// Keeps the machine awake while something important runs (capture, a local transcription). The
// token returned by hold() keeps the lock; the lock is released when the last copy of the token
// dies. On this platform the lock is a logind inhibitor ("sleep:idle", mode "block") taken over
// the system bus; without a system bus hold() logs one line and returns a token that holds nothing.
// Main thread only.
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
};
