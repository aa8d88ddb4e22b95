/*
 * Keeps three time-stamped markers in the preference store and tells whether each is still fresh.
 * A check reads the marker's start time, compares it with that marker's window, and removes its
 * keys once the window has passed. No marker is cached in memory, so each call reads the store
 * again. Because a check may remove keys, it can throw just as the clear methods can.
 */
#include "features/accounts/org_auth_flow_marker.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include <chrono>
#include <stdexcept>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAccountWindow = std::chrono::hours(24);
constexpr milliseconds kPendingWindow = std::chrono::seconds(600);
constexpr milliseconds kPendingLead = std::chrono::seconds(120);
constexpr milliseconds kSignInWindow = std::chrono::seconds(120);

PreferencesStore &store() { return PreferencesStore::instance(); }

QString key(const char *name) { return QString::fromLatin1(name); }

void removeAll(std::initializer_list<const char *> keys) {
    bool refused = false;
    // remove() stands on the left of || so that it runs for each key even after a refusal; the
    // exception follows only once all keys were tried.
    for (const char *k : keys) refused = !store().remove(key(k)) || refused;
    if (refused) throw std::runtime_error("The preference store refused to remove an organisation sign-in marker");
}

// A start time written as a number; text or anything else counts as no marker.
std::optional<qint64> startedAt(const char *name) { return store().getInt(key(name)); }

bool fresh(qint64 startedAtMs, milliseconds window) {
    const qint64 age = Clock::instance().now().toMSecsSinceEpoch() - startedAtMs;
    // The window's end is exclusive: with 120 s, an age of 119999 ms is fresh and 120000 ms is
    // stale. A negative age, as after the clock was set back, is stale too.
    return age >= 0 && age < window.count();
}

QString routeOr(const char *name) {
    const std::optional<QString> route = store().getString(key(name));
    return route && !route->isEmpty() ? *route : key(OrgAuthFlowMarker::kDefaultResumeRoute);
}

}  // namespace

std::optional<QString> OrgAuthFlowMarker::storedUid() { return store().getString(key(kUidKey)); }

bool OrgAuthFlowMarker::isActiveFor(const QString &uid) {
    const std::optional<QString> stored = storedUid();
    const std::optional<qint64> started = startedAt(kStartedAtKey);
    // A marker of another uid, or one without a readable start time, gives false but is not
    // removed.
    if (!stored || *stored != uid || !started) return false;
    if (fresh(*started, kAccountWindow)) return true;
    clearUidFor(uid, *started);
    return false;
}

std::optional<QString> OrgAuthFlowMarker::resumeRouteFor(const QString &uid) {
    if (!isActiveFor(uid)) return std::nullopt;
    return routeOr(kResumeRouteKey);
}

void OrgAuthFlowMarker::clearUidFor(const QString &uid, std::optional<qint64> startedAtMs) {
    // An absent uid compares unequal to any uid, so without a stored marker nothing is removed.
    if (storedUid() != uid) return;
    if (startedAtMs && startedAt(kStartedAtKey) != startedAtMs) return;
    removeAll({kUidKey, kStartedAtKey, kRegionKey, kResumeRouteKey});
}

bool OrgAuthFlowMarker::isPendingWindowActiveFor(const std::optional<QDateTime> &createdAt) {
    const std::optional<qint64> started = startedAt(kPendingSignupKey);
    if (!createdAt || !createdAt->isValid() || !started) return false;
    if (!fresh(*started, kPendingWindow)) {
        clearPending();
        return false;
    }
    // With a pending start of 1000000 ms, an account created at 880001 ms counts and one created
    // at 880000 ms does not. There is no upper limit on the creation time here.
    return createdAt->toMSecsSinceEpoch() > *started - kPendingLead.count();
}

QString OrgAuthFlowMarker::pendingResumeRoute() { return routeOr(kPendingResumeRouteKey); }

void OrgAuthFlowMarker::clearPending() { removeAll({kPendingSignupKey, kPendingResumeRouteKey}); }

bool OrgAuthFlowMarker::isSignInStarting() {
    const std::optional<qint64> started = startedAt(kSignInStartingKey);
    if (!started) return false;
    if (fresh(*started, kSignInWindow)) return true;
    clearSignInStarting();
    return false;
}

QString OrgAuthFlowMarker::signInResumeRoute() { return routeOr(kSignInResumeRouteKey); }

void OrgAuthFlowMarker::clearSignInStarting(const std::optional<QString> &route) {
    // A stored attempt without a route differs from any given route, so it is kept as well.
    if (route && store().getString(key(kSignInResumeRouteKey)) != *route) return;
    removeAll({kSignInStartingKey, kSignInResumeRouteKey});
}

void OrgAuthFlowMarker::clear() {
    if (const std::optional<QString> uid = storedUid()) clearUidFor(*uid);
    clearPending();
    clearSignInStarting();
}
