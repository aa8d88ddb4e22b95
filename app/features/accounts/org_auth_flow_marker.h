#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The organisation sign-in's markers in the preferences: the account an organisation sign-in is
// under way for (with its start, region and resume route), a pending organisation sign-up that has
// no account yet, and a sign-in attempt that is just starting. The organisation sign-in surface
// writes them; the first-screen choice reads them and leaves the screen to that surface while one
// is fresh; sign-out clears them. A read that finds a marker stale removes it. Start times are
// milliseconds since the epoch on the App's clock; a marker from the future is stale. Removals
// throw std::runtime_error when the store refuses one.
class OrgAuthFlowMarker {
public:
    static std::optional<QString> storedUid();
    // The account marker is this uid's and younger than 24 hours; a stale one of the uid is removed.
    static bool isActiveFor(const QString &uid);
    // The active marker's resume route (the default when none is stored), else nullopt.
    static std::optional<QString> resumeRouteFor(const QString &uid);
    // Removes the account marker when it is the uid's (and, when given, began at `startedAtMs`), so
    // a newer marker written meanwhile survives the clean-up of an old one.
    static void clearUidFor(const QString &uid, std::optional<qint64> startedAtMs = std::nullopt);
    // A pending sign-up younger than 600 s covers an account created at `createdAt` (from its start
    // less 120 s); a stale one is removed.
    static bool isPendingWindowActiveFor(const std::optional<QDateTime> &createdAt);
    static QString pendingResumeRoute();
    static void clearPending();
    // A sign-in attempt began less than 120 s ago; a stale one is removed.
    static bool isSignInStarting();
    static QString signInResumeRoute();
    // Removes the attempt marker; with a route, only when the stored attempt is for that route.
    static void clearSignInStarting(const std::optional<QString> &route = std::nullopt);
    // Removes all three markers.
    static void clear();

    static constexpr const char *kDefaultResumeRoute = "/org-login?create=1";
    static constexpr const char *kUidKey = "org_auth_flow_uid";
    static constexpr const char *kStartedAtKey = "org_auth_flow_started_at_ms";
    static constexpr const char *kRegionKey = "org_auth_flow_region";
    static constexpr const char *kResumeRouteKey = "org_auth_flow_resume_route";
    static constexpr const char *kPendingSignupKey = "org_auth_flow_pending_started_at_ms";
    static constexpr const char *kPendingResumeRouteKey = "org_auth_flow_pending_resume_route";
    static constexpr const char *kSignInStartingKey = "org_auth_flow_sign_in_started_at_ms";
    static constexpr const char *kSignInResumeRouteKey = "org_auth_flow_sign_in_resume_route";
};
