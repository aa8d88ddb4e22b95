#pragma once

// The organisation sign-in's markers in the preferences: the account an organisation sign-in is
// under way for (with its start, region and resume route), a pending organisation sign-up and the
// "sign-in starting" flag. The organisation sign-in surface sets them; sign-out clears them.
class OrgAuthFlowMarker {
public:
    // Removes the account marker (uid, start, region, resume route), the pending sign-up and the
    // sign-in-starting flag. Throws std::runtime_error when the store refuses a removal.
    static void clear();
    // Removes the sign-in-starting flag only; throws like clear().
    static void clearSignInStarting();

    static constexpr const char *kUidKey = "org_auth_flow_uid";
    static constexpr const char *kStartedAtKey = "org_auth_flow_started_at_ms";
    static constexpr const char *kRegionKey = "org_auth_flow_region";
    static constexpr const char *kResumeRouteKey = "org_auth_flow_resume_route";
    static constexpr const char *kPendingSignupKey = "org_auth_pending_signup_started_at_ms";
    static constexpr const char *kSignInStartingKey = "org_auth_sign_in_starting_at_ms";
};
