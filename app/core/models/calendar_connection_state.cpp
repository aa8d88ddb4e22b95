/*
 * Turns the calendar fields of a user document into a connection state, tolerating wrong data
 * field by field. The small readers at the top give null, none or false for a missing value and
 * for one of the wrong type, so the code that uses them needs no type checks of its own. The
 * document reader picks the primary account's fields and hands the connect attempt and the extra
 * accounts to their own parsers, which drop what they can't use. The primary account and the extra
 * ones stay apart in the state and are joined when the account list is asked for.
 */
#include "core/models/calendar_connection_state.h"

#include <QSet>

#include <cmath>

namespace {

const firebase::Value *field(const firebase::Map &map, const char *key) { return map.find(QString::fromLatin1(key)); }

bool isTrue(const firebase::Value *v) { return v && v->type() == firebase::ValueType::Boolean && v->toBool(); }

// None stands for both a missing and a wrongly typed value. An empty text is kept; callers that
// must not see one use nonEmptyText.
std::optional<QString> text(const firebase::Value *v) {
    if (!v || !v->isString()) return std::nullopt;
    return v->toString();
}

std::optional<QString> nonEmptyText(const firebase::Value *v) {
    auto t = text(v);
    if (!t || t->isEmpty()) return std::nullopt;
    return t;
}

bool notBlank(const QString &s) { return !s.trimmed().isEmpty(); }

// Reads the list entry by entry: a malformed entry is left out and the others still count. The
// order of the document is kept.
std::vector<CalendarAccount> readExtraAccounts(const firebase::Value *value) {
    std::vector<CalendarAccount> out;
    if (!value || !value->isArray()) return out;
    // Seeded with the id that accounts() gives the primary account, so an extra entry can't appear
    // under the same id.
    QSet<QString> seen{QStringLiteral("primary")};
    for (const firebase::Value &element : value->array()) {
        if (!element.isMap()) continue;
        const firebase::Map &m = element.map();
        const auto id = text(field(m, "id"));
        // Ids are compared untrimmed, so "a" and " a" are two accounts, while an id of spaces
        // alone is skipped.
        if (!id || !notBlank(*id) || seen.contains(*id)) continue;
        const auto provider = text(field(m, "provider"));
        // A missing provider is none, which differs from both texts, so it is skipped too. "apple"
        // is accepted for the primary account in fromDocument but not here.
        if (provider != QLatin1String("google") && provider != QLatin1String("microsoft")) continue;
        const firebase::Value *email = field(m, "email");
        // An entry without an e-mail is fine, but one whose e-mail is not a text is dropped whole.
        // An empty text becomes none below.
        if (email && !email->isString()) continue;
        const auto status = text(field(m, "status"));
        if (status != QLatin1String("active") && status != QLatin1String("reconnectRequired")) continue;
        // Marked after all checks, so a malformed entry doesn't block a later good one with the
        // same id: "a" with an unknown status, then "a" with "active", gives one account.
        seen.insert(*id);
        out.push_back({*id, *provider == QLatin1String("google") ? CalendarProvider::google : CalendarProvider::microsoft,
                       nonEmptyText(email),
                       *status == QLatin1String("active") ? CalendarAccountStatus::active
                                                          : CalendarAccountStatus::reconnectRequired});
    }
    return out;
}

}  // namespace

std::optional<QDateTime> calendarFieldDate(const firebase::Value &value) {
    if (value.type() == firebase::ValueType::Timestamp) {
        const auto t = value.toTimestamp();
        if (!t) return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(t->toMilliseconds()).toLocalTime();
    }
    if (!value.isNumber()) return std::nullopt;
    // The double serves the range check; an integer is converted from its own value below, without
    // a detour through floating point.
    const double ms = value.isInteger() ? double(value.toInteger()) : value.toDouble();
    // Must come before the cast: converting NaN, infinity or a value beyond qint64 to an integer
    // is undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return std::nullopt;
    // Cuts toward zero: 1500.9 gives 1500 and -1500.9 gives -1500.
    const qint64 whole = value.isInteger() ? value.toInteger() : qint64(std::trunc(ms));
    return QDateTime::fromMSecsSinceEpoch(whole).toLocalTime();
}

QString calendarAttemptStatusName(CalendarConnectAttemptStatus status) {
    switch (status) {
    case CalendarConnectAttemptStatus::pending: return QStringLiteral("pending");
    case CalendarConnectAttemptStatus::succeeded: return QStringLiteral("succeeded");
    case CalendarConnectAttemptStatus::failed: return QStringLiteral("failed");
    }
    // Reached just for a value outside the enumerators; the text is then null.
    return {};
}

std::optional<CalendarConnectAttempt> CalendarConnectAttempt::parse(const firebase::Value &value) {
    if (!value.isMap()) return std::nullopt;
    const firebase::Map &m = value.map();
    // Comparing an empty optional with a text is never equal, so a missing provider ends here as
    // well.
    if (text(field(m, "provider")) != QLatin1String("microsoft")) return std::nullopt;
    const auto id = text(field(m, "id"));
    if (!id || !notBlank(*id)) return std::nullopt;
    const auto status = text(field(m, "status"));
    CalendarConnectAttempt a;
    if (status == QLatin1String("pending")) a.status = CalendarConnectAttemptStatus::pending;
    else if (status == QLatin1String("succeeded")) a.status = CalendarConnectAttemptStatus::succeeded;
    else if (status == QLatin1String("failed")) a.status = CalendarConnectAttemptStatus::failed;
    else return std::nullopt;
    a.id = *id;
    // An empty target becomes none, whereas an empty reason or consent URL is kept as it is.
    a.targetConnectionId = nonEmptyText(field(m, "targetConnectionId"));
    a.reason = text(field(m, "reason"));
    a.adminConsentUrl = text(field(m, "adminConsentUrl"));
    // An unreadable date leaves the field none and does not reject the attempt.
    if (const auto *v = field(m, "createdAt")) a.createdAt = calendarFieldDate(*v);
    if (const auto *v = field(m, "expiresAt")) a.expiresAt = calendarFieldDate(*v);
    a.alreadyConnected = isTrue(field(m, "alreadyConnected"));
    a.reconnect = isTrue(field(m, "reconnect"));
    return a;
}

CalendarConnectionState CalendarConnectionState::fromDocument(const firebase::Map *data) {
    CalendarConnectionState s;
    if (!data) return s;
    const firebase::Map &m = *data;
    const firebase::Value *connected = field(m, "calendarConnected");
    // A boolean decides alone: false means not connected even when a token is present. Any other
    // type is treated like a missing field.
    if (connected && connected->type() == firebase::ValueType::Boolean) {
        s.connected = connected->toBool();
    } else {
        // Older documents only hold the token.
        const firebase::Value *token = field(m, "calendarToken");
        // Any value but null counts as a token, whatever its type.
        s.connected = token && !token->isNull();
    }
    if (s.connected) s.email = nonEmptyText(field(m, "calendarAccountEmail"));
    // A missing or unknown provider falls back to Google. It is read even when nothing is
    // connected.
    const auto provider = text(field(m, "calendarProvider"));
    if (provider == QLatin1String("microsoft")) s.provider = CalendarProvider::microsoft;
    else if (provider == QLatin1String("apple")) s.provider = CalendarProvider::apple;
    else s.provider = CalendarProvider::google;
    if (const auto *attempt = field(m, "calendarConnectAttempt")) s.connectAttempt = CalendarConnectAttempt::parse(*attempt);
    // Needs the provider chosen above; the flag is ignored for Google and Apple.
    s.reconnectRequired = s.provider == CalendarProvider::microsoft && isTrue(field(m, "calendarReconnectRequired"));
    // Independent of `connected`: extra accounts can exist without a primary one, which is why
    // hasAnyAccount() looks at both.
    s.extraAccounts = readExtraAccounts(field(m, "calendarExtraAccounts"));
    return s;
}

std::vector<CalendarAccount> CalendarConnectionState::accounts() const {
    std::vector<CalendarAccount> out;
    if (connected)
        out.push_back({QStringLiteral("primary"), provider, email,
                       reconnectRequired ? CalendarAccountStatus::reconnectRequired : CalendarAccountStatus::active});
    out.insert(out.end(), extraAccounts.begin(), extraAccounts.end());
    return out;
}

QString CalendarConnectionState::toString() const {
    // Shows whether an e-mail is set through a placeholder, so the text can be logged without the
    // address.
    return QStringLiteral("CalendarConnectionState(connected: %1, email: %2)")
        .arg(connected ? QStringLiteral("true") : QStringLiteral("false"),
             email ? QStringLiteral("<set>") : QStringLiteral("<unset>"));
}
