/*
 * Works out whether a banner about a session on another device is shown, and its text, icon and
 * colour. A signal from the guard, the session controller or the follow service runs refresh(),
 * which reads all three into one snapshot and passes it to setInputs(). That updates the dismissal
 * and lets decide() derive the look, while dismiss() derives it again from the last snapshot. The
 * subscriptions are made only in the constructor, so the services need to be installed before it
 * runs.
 */
#include "remote_session_banner_state.h"

#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/live_session_view_sources.h"

RemoteSessionBannerState::RemoteSessionBannerState(QObject *parent) : QObject(parent) {
    const LiveSessionViewSources &sources = LiveSessionViewSources::app();
    guard_ = sources.activeSessionGuard();
    if (guard_) connect(guard_, &ActiveSessionController::stateChanged, this, &RemoteSessionBannerState::refresh);
    if (SessionController *session = sources.sessionController())
        connect(session, &SessionController::stateChanged, this, &RemoteSessionBannerState::refresh);
    if (RemoteSessionFollow *follow = sources.remoteFollow()) follow->watch(this, [this] { refresh(); });
    // Gives the banner a look from the current state, without waiting for a first signal.
    refresh();
}

void RemoteSessionBannerState::refresh() {
    const LiveSessionViewSources &sources = LiveSessionViewSources::app();
    const SessionController *session = sources.sessionController();
    Inputs in;
    const RemoteSessionFollow *follow = sources.remoteFollow();
    // With any of the three absent, decide() returns a default Look, whatever the other fields
    // hold.
    in.servicesRegistered = guard_ && session && follow;
    if (follow) {
        in.followedSessionId = follow->followedSessionId();
        in.followSyncing = follow->syncing();
        in.followedPaused = follow->followedPaused();
    }
    if (guard_) {
        in.activeSessionId = guard_->activeSessionId();
        in.isRemoteSession = guard_->isRemoteSession();
        in.isStale = guard_->isSessionStale();
        in.deviceLabel = guard_->activeSessionDeviceType();
    }
    in.localSessionActive = session && session->isActive();
    setInputs(in);
}

// A session running on this device suppresses the banner, even for a stale remote one.
bool RemoteSessionBannerState::shouldShow(const Inputs &in, const std::optional<QString> &dismissed) {
    if (!in.activeSessionId || !in.isRemoteSession || in.localSessionActive) return false;
    // With nothing dismissed, the id differs from the empty optional and the banner shows. After
    // "a" is dismissed, "a" stays hidden unless it turns stale, which overrides the dismissal.
    return in.activeSessionId != dismissed || in.isStale;
}

// Matches substrings of the lower-cased label and the first hit wins, so "MacBook Pro" gives
// "computer" and a label with both "iPhone" and "Mac" gives "phone".
QString RemoteSessionBannerState::deviceIcon(const QString &label) {
    const QString l = label.toLower();
    if (l.contains(QLatin1String("iphone"))) return QStringLiteral("phone");
    if (l.contains(QLatin1String("ipad"))) return QStringLiteral("tablet");
    if (l.contains(QLatin1String("mac"))) return QStringLiteral("computer");
    if (l.contains(QLatin1String("android")) || l.contains(QLatin1String("samsung"))) return QStringLiteral("android");
    if (l.contains(QLatin1String("windows"))) return QStringLiteral("desktop");
    return QStringLiteral("device");
}

RemoteSessionBannerState::Look RemoteSessionBannerState::decide(const Inputs &in, const std::optional<QString> &dismissed) {
    Look look;
    if (!in.servicesRegistered) return look;
    const QString label = in.deviceLabel.value_or(QStringLiteral("another device"));
    // The sync and pause flags describe the followed session, so they count only when it is the
    // very session the guard reports as active.
    const bool followed = in.activeSessionId && in.followedSessionId == *in.activeSessionId;
    const bool syncing = followed && in.followSyncing;
    const bool paused = followed && in.followedPaused;
    look.shown = shouldShow(in, dismissed);
    // The order sets the priority: stale hides paused, and paused hides syncing. Each branch
    // passes look.shown on, because the assignment replaces the whole struct.
    if (in.isStale) {
        look = {look.shown, QStringLiteral("Session may be stale"), QStringLiteral("alert"), QStringLiteral("error")};
    } else if (paused) {
        look = {look.shown, "Paused on " + label, QStringLiteral("pauseCircle"), QStringLiteral("tertiary")};
    } else if (syncing) {
        look = {look.shown, "Syncing from " + label, QStringLiteral("sync"), QStringLiteral("primary")};
    } else {
        look = {look.shown, "Active on " + label, deviceIcon(label), QStringLiteral("primary")};
    }
    return look;
}

// A dismissal survives an update without an active session: if "a" is dismissed, disappears and
// comes back, it stays hidden. If "b" becomes active in between, the dismissal is dropped and a
// later "a" shows again.
void RemoteSessionBannerState::setInputs(const Inputs &inputs) {
    // A newly marked session ends an earlier dismissal.
    if (inputs.activeSessionId && dismissed_ && inputs.activeSessionId != inputs_.activeSessionId &&
        inputs.activeSessionId != dismissed_)
        dismissed_.reset();
    // Stored only after the check above, which compares the new id with the previous one.
    inputs_ = inputs;
    look_ = decide(inputs_, dismissed_);
    emit changed();
}

void RemoteSessionBannerState::dismiss(const QString &sessionId) {
    dismissed_ = sessionId;
    // Recomputed rather than simply hidden, so a stale session's banner remains after the
    // dismissal.
    look_ = decide(inputs_, dismissed_);
    emit changed();
}
