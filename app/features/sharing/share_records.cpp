/*
 * Builds share and link records from Firestore maps. The field helpers treat missing and null
 * alike and throw through wrongKind() on a wrong type, so one bad field rejects the whole record;
 * dates, view counts and the flags inside a scope fall back quietly instead.
 * ShareLink::fromFirestore() finishes by building the link's address from the hosts it is given,
 * which ShareHosts::deployed() can supply from the current configuration.
 */
#include "features/sharing/share_records.h"

#include "core/config/deployment_config.h"
#include "runtime/clock.h"

#include <cmath>

namespace {

using firebase::Map;
using firebase::Value;
using firebase::ValueType;

// Never returns, so the helpers can read the value right after their type check.
[[noreturn]] void wrongKind(const char *field) { throw ShareRecordError(std::string("share document field ") + field + " has the wrong type"); }

bool present(const Map &data, QStringView key) {
    const Value *v = data.find(key);
    return v && !v->isNull();
}

// Text when present (wrong kinds fail), `fallback` when missing or null.
QString textField(const Map &data, const char *key, const QString &fallback = {}) {
    const Value *v = data.find(QString::fromLatin1(key));
    if (!v || v->isNull()) return fallback;
    if (!v->isString()) wrongKind(key);
    return v->toString();
}

// Unlike textField(), keeps a missing value apart from an empty text, which matters for fields
// such as usedBy.
std::optional<QString> optionalText(const Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isString()) wrongKind(key);
    return v->toString();
}

bool boolField(const Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    if (!v || v->isNull()) return false;
    if (v->type() != ValueType::Boolean) wrongKind(key);
    return v->toBool();
}

// A map of text to text; a non-text value fails.
std::optional<QMap<QString, QString>> textMap(const Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isMap()) wrongKind(key);
    QMap<QString, QString> out;
    for (const auto &[k, inner] : v->map()) {
        if (!inner.isString()) wrongKind(key);
        out.insert(k, inner.toString());
    }
    return out;
}

// A missing or unreadable date becomes the current time, so the record has a date to show, but
// reading the same document later gives a different one.
QDateTime createdAtOf(const Map &data) {
    return share_records::dateOf(data.value(u"createdAt")).value_or(Clock::instance().now().toLocalTime());
}

}  // namespace

// Tries a timestamp, then ISO text, and returns nothing for text that does not parse instead of
// throwing. Results are in local time: "2024-05-01T10:00:00Z" reads as 12:00 in a zone two hours
// ahead of UTC.
std::optional<QDateTime> share_records::dateOf(const Value &value) {
    if (auto t = value.toTimestamp()) return QDateTime::fromMSecsSinceEpoch(t->toMilliseconds()).toLocalTime();
    if (value.isString()) {
        const QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (parsed.isValid()) return parsed.toLocalTime();
    }
    return std::nullopt;
}

PublicShareScope PublicShareScope::fromMap(const Map &map) {
    auto exactly = [&](QStringView key, bool wanted) {
        const Value *v = map.find(key);
        return v && v->type() == ValueType::Boolean && v->toBool() == wanted;
    };
    PublicShareScope s;
    // The recap defaults the other way round from the rest: it is on unless exactly false, the
    // others are off unless exactly true. An empty map shares the recap alone, and {recap: "no",
    // minutes: 1} does the same.
    s.recap = !exactly(u"recap", false);
    s.minutes = exactly(u"minutes", true);
    s.todos = exactly(u"todos", true);
    s.sessionNotes = exactly(u"sessionNotes", true);
    s.transcript = exactly(u"transcript", true);
    s.chat = exactly(u"chat", true);
    return s;
}

// Writes all six flags as booleans, so fromMap() restores the same scope without using its
// defaults.
Map PublicShareScope::toMap() const {
    return Map{{QStringLiteral("recap"), Value(recap)},
               {QStringLiteral("minutes"), Value(minutes)},
               {QStringLiteral("todos"), Value(todos)},
               {QStringLiteral("sessionNotes"), Value(sessionNotes)},
               {QStringLiteral("transcript"), Value(transcript)},
               {QStringLiteral("chat"), Value(chat)}};
}

Share Share::fromFirestore(const Map &data, const QString &id) {
    // The results of these five calls are dropped; they are made for the type check, so a document
    // with, say, a numeric ownerId is refused.
    optionalText(data, "ownerId");
    optionalText(data, "sharedWithUserId");
    optionalText(data, "targetId");
    boolField(data, "active");
    boolField(data, "viaShareLink");
    Share s;
    s.id = id;
    s.type = textField(data, "type");
    s.sharedWithEmail = textField(data, "sharedWithEmail");
    s.meta = textMap(data, "meta").value_or(QMap<QString, QString>());
    s.createdAt = createdAtOf(data);
    return s;
}

ShareHosts ShareHosts::deployed() {
    const DeploymentConfig &config = DeploymentConfig::current();
    // Filled by position, so the order has to match the members of ShareHosts.
    return {config.webAppOrigin, config.publicShareHost, config.publicShareHostEu};
}

ShareLink ShareLink::fromFirestore(const Map &data, const QString &id, const ShareHosts &hosts) {
    optionalText(data, "ownerId");
    optionalText(data, "targetId");
    ShareLink l;
    l.id = id;
    l.type = textField(data, "type");
    // A meta map wins even when it is empty; the top-level fields are read only when meta is
    // missing or null.
    if (auto meta = textMap(data, "meta")) {
        l.meta = *meta;
    } else {
        // Older links carry their display data at the top level.
        auto loose = [&](QStringView key, const QString &fallback) {
            // Does not throw on a wrong type, unlike the helpers above; the fallback is used.
            const Value v = data.value(key);
            return v.isString() ? v.toString() : fallback;
        };
        l.meta.insert(QStringLiteral("title"), loose(u"targetTitle", QStringLiteral("Untitled")));
        l.meta.insert(QStringLiteral("ownerName"), loose(u"ownerName", QStringLiteral("Unknown")));
        l.meta.insert(QStringLiteral("ownerEmail"), loose(u"ownerEmail", QString()));
    }
    l.active = boolField(data, "active");
    l.createdAt = createdAtOf(data);
    l.usedBy = optionalText(data, "usedBy");
    l.usedByEmail = optionalText(data, "usedByEmail");
    // Only the exact text "public" makes a link public. A missing visibility counts as "invite",
    // and an unknown value is treated as single-use as well.
    l.isPublic = textField(data, "visibility", QStringLiteral("invite")) == QLatin1String("public");
    // A missing scope leaves the member at its initial value, while one that is not a map rejects
    // the link.
    if (present(data, u"scope")) {
        if (!data.value(u"scope").isMap()) wrongKind("scope");
        l.scope = PublicShareScope::fromMap(data.value(u"scope").map());
    }
    l.expiresAt = share_records::dateOf(data.value(u"expiresAt"));
    const Value views = data.value(u"viewCount");
    // A double is cut to its whole part, 12.7 to 12. The finite and size tests keep the cast
    // within qint64, as converting a double outside that range is undefined; a value that fails
    // them leaves viewCount as it was.
    if (views.isInteger()) l.viewCount = views.toInteger();
    else if (views.isDouble() && std::isfinite(views.toDouble()) && std::abs(views.toDouble()) < 9.0e15) l.viewCount = qint64(views.toDouble());
    l.lastViewedAt = share_records::dateOf(data.value(u"lastViewedAt"));
    l.ownerRegion = optionalText(data, "ownerRegion");
    if (l.isPublic) {
        const QString host = l.ownerRegion == QStringLiteral("eu") ? hosts.publicHostEu : hosts.publicHost;
        l.displayUrl = QStringLiteral("https://") + host + QStringLiteral("/s/") + id;
    } else {
        l.displayUrl = hosts.webAppOrigin + QStringLiteral("/shared/") + id;
    }
    return l;
}
