#pragma once

#include <QString>

#include <map>
#include <set>

// The cloud ids whose deletion from this device is still in flight, and when each cloud id last
// left the local database. A reader that fetched cloud documents earlier (a history page) asks
// whether one of them was removed since its fetch, so a stale copy never brings a deleted session
// back. The set part reads like std::set (insert, erase, count).
class SessionRemovalLedger {
public:
    // A deletion of the session starts; nothing may bring it back until it settles.
    void insert(const QString &cloudId) { pending_.insert(cloudId); }
    // The deletion settled (committed, refused or abandoned): it counts as a removal made now.
    void erase(const QString &cloudId) {
        if (pending_.erase(cloudId)) noteRemoved(cloudId);
    }
    std::size_t count(const QString &cloudId) const { return pending_.count(cloudId); }

    // A local row of the session was removed now.
    void noteRemoved(const QString &cloudId) {
        if (!cloudId.isEmpty()) removedAt_[cloudId] = ++clock_;
    }
    // The present moment, taken before a fetch.
    quint64 mark() const { return clock_; }
    // The session's deletion is in flight, or a row of it was removed after `mark`.
    bool removedSince(const QString &cloudId, quint64 mark) const {
        if (pending_.count(cloudId)) return true;
        const auto it = removedAt_.find(cloudId);
        return it != removedAt_.end() && it->second > mark;
    }
    // Forgets past removals (account reset); marks taken later stay comparable.
    void forgetRemovals() { removedAt_.clear(); }

private:
    std::set<QString> pending_;
    std::map<QString, quint64> removedAt_;
    quint64 clock_ = 0;
};
