#pragma once

#include "core/models/calendar_event_preview.h"

#include <QDateTime>
#include <QString>

#include <firebase/value.h>

#include <optional>
#include <vector>

// Which calendars the signed-in user has connected, as the cloud side records it in the calendar
// fields of the user document. The App never writes these fields; it reads them here.

enum class CalendarAccountStatus { active, reconnectRequired };
enum class CalendarConnectAttemptStatus { pending, succeeded, failed };

// One connected calendar account; "primary" stands for the primary calendar.
struct CalendarAccount {
    QString id;
    CalendarProvider provider = CalendarProvider::google;
    std::optional<QString> email;  // never empty
    CalendarAccountStatus status = CalendarAccountStatus::active;

    bool operator==(const CalendarAccount &) const = default;
};

// The Outlook connect attempt that the cloud side runs or has finished.
struct CalendarConnectAttempt {
    QString id;  // never blank
    CalendarConnectAttemptStatus status = CalendarConnectAttemptStatus::pending;
    std::optional<QString> reason;
    std::optional<QString> adminConsentUrl;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> targetConnectionId;  // never empty
    bool alreadyConnected = false;
    bool reconnect = false;

    // None unless the value is a map with provider "microsoft", a non-blank id and a known status;
    // every other sub-key falls back on its own.
    static std::optional<CalendarConnectAttempt> parse(const firebase::Value &value);
    bool operator==(const CalendarConnectAttempt &) const = default;
};

struct CalendarConnectionState {
    bool connected = false;
    std::optional<QString> email;  // none unless connected
    CalendarProvider provider = CalendarProvider::google;
    std::optional<CalendarConnectAttempt> connectAttempt;
    bool reconnectRequired = false;  // Microsoft primary only
    std::vector<CalendarAccount> extraAccounts;

    // The calendar fields of a user document; a missing document gives the empty state. Wrongly
    // typed fields fall back one by one and never fail the whole state.
    static CalendarConnectionState fromDocument(const firebase::Map *data);

    // The primary account first (only when connected), then the extra accounts.
    std::vector<CalendarAccount> accounts() const;
    bool hasAnyAccount() const { return connected || !extraAccounts.empty(); }
    // Never names the e-mail itself.
    QString toString() const;

    bool operator==(const CalendarConnectionState &) const = default;
};

// Cloud timestamp or milliseconds since the epoch (|ms| ≤ 8.64e15, fraction cut) as local time.
std::optional<QDateTime> calendarFieldDate(const firebase::Value &value);

QString calendarAttemptStatusName(CalendarConnectAttemptStatus status);
