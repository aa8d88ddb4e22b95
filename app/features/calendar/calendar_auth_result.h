/*
 * Carries the outcome of a calendar connect as one value: success, or a failure with a reason. The
 * factory functions keep the fields consistent, and the two free functions turn a reason into text
 * or sort out those that concern an administrator.
 */
#pragma once

#include <QString>

#include <optional>

// The outcome of every calendar connect, Google and Outlook alike.
enum class CalendarAuthFailureReason {
    cancelled,
    failed,
    retryRecommended,
    accountLimitReached,
    accountMismatch,
    adminConsentRequired,
    adminApprovalRequested,
    assignmentRequired,
    blockedByPolicy,
    otherProviderConnected,
};

// The value's name ("adminConsentRequired", …), as the screens read it.
inline QString calendarAuthFailureReasonName(CalendarAuthFailureReason reason) {
    // Without a default label, compilers that check enum switches can warn when a new reason has
    // no name here.
    switch (reason) {
    case CalendarAuthFailureReason::cancelled: return QStringLiteral("cancelled");
    case CalendarAuthFailureReason::failed: return QStringLiteral("failed");
    case CalendarAuthFailureReason::retryRecommended: return QStringLiteral("retryRecommended");
    case CalendarAuthFailureReason::accountLimitReached: return QStringLiteral("accountLimitReached");
    case CalendarAuthFailureReason::accountMismatch: return QStringLiteral("accountMismatch");
    case CalendarAuthFailureReason::adminConsentRequired: return QStringLiteral("adminConsentRequired");
    case CalendarAuthFailureReason::adminApprovalRequested: return QStringLiteral("adminApprovalRequested");
    case CalendarAuthFailureReason::assignmentRequired: return QStringLiteral("assignmentRequired");
    case CalendarAuthFailureReason::blockedByPolicy: return QStringLiteral("blockedByPolicy");
    case CalendarAuthFailureReason::otherProviderConnected: return QStringLiteral("otherProviderConnected");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

// True for the four reasons listed; cancelled or accountLimitReached, for example, give false.
inline bool isCalendarAdminReason(CalendarAuthFailureReason reason) {
    return reason == CalendarAuthFailureReason::adminConsentRequired ||
           reason == CalendarAuthFailureReason::adminApprovalRequested ||
           reason == CalendarAuthFailureReason::assignmentRequired || reason == CalendarAuthFailureReason::blockedByPolicy;
}

// The factories set a reason exactly when success is false. A default-made result breaks that
// pattern: it is no success and has no reason.
struct CalendarAuthResult {
    bool success = false;
    std::optional<CalendarAuthFailureReason> reason;  // none on success
    bool alreadyConnected = false;

    static CalendarAuthResult succeeded(bool alreadyConnected = false) { return {true, std::nullopt, alreadyConnected}; }
    static CalendarAuthResult failure(CalendarAuthFailureReason reason) { return {false, reason, false}; }
    static CalendarAuthResult failed() { return failure(CalendarAuthFailureReason::failed); }
    static CalendarAuthResult cancelled() { return failure(CalendarAuthFailureReason::cancelled); }
    // The cloud puts its reason word in the message of a connection-management error.
    static CalendarAuthResult managementFailure(const QString &message) {
        // The whole message must match, including case. "account_mismatch" gives accountMismatch,
        // while "Account_Mismatch" or an empty message falls through to the general failed.
        if (message == QLatin1String("account_limit_reached")) return failure(CalendarAuthFailureReason::accountLimitReached);
        if (message == QLatin1String("account_mismatch")) return failure(CalendarAuthFailureReason::accountMismatch);
        return failed();
    }
    bool operator==(const CalendarAuthResult &) const = default;
};
