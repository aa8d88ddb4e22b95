#pragma once

#include "runtime/clock.h"

#include <QHash>
#include <QString>

#include <optional>

// Lets the first of a burst of calls for a key through and drops repeats within a 2-second window
// that runs from the last accepted call. Runs nothing by itself; the owner asks before working.
template <class Key = QString>
class LeadingEdgeThrottle {
public:
    static constexpr qint64 kWindowMs = 2000;

    // True when the call for `key` may run now (and records it).
    bool shouldExecute(const Key &key) {
        const qint64 now = Clock::instance().monotonicMs();
        auto it = lastAccepted_.find(key);
        if (it != lastAccepted_.end() && now - it.value() < kWindowMs) return false;
        lastAccepted_.insert(key, now);
        return true;
    }

    // Forgets `key`, or every key when none is given.
    void reset(const std::optional<Key> &key = std::nullopt) {
        if (key)
            lastAccepted_.remove(*key);
        else
            lastAccepted_.clear();
    }

private:
    QHash<Key, qint64> lastAccepted_;
};
