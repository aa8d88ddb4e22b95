#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>

// The records of `shares/{id}` and `share_links/{id}` as the App reads them (the cloud side writes
// them). A field of the wrong kind fails the whole document with ShareRecordError, so a listener
// drops that snapshot and its consumer keeps the last good list.
class ShareRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a public link shows, in the wire order recap, minutes, todos, sessionNotes, transcript,
// chat.
struct PublicShareScope {
    bool recap = true;
    bool minutes = false;
    bool todos = false;
    bool sessionNotes = false;
    bool transcript = false;
    bool chat = false;

    // Recap unless exactly false; every other flag only when exactly true.
    static PublicShareScope fromMap(const firebase::Map &map);
    firebase::Map toMap() const;
    bool any() const { return recap || minutes || todos || sessionNotes || transcript || chat; }
    bool operator==(const PublicShareScope &) const = default;
};

// A share the user made or was given.
struct Share {
    QString id;
    // "session" or "topic" ("" when the document has none).
    QString type;
    QString sharedWithEmail;
    // "title", "ownerName".
    QMap<QString, QString> meta;
    QDateTime createdAt;

    static Share fromFirestore(const firebase::Map &data, const QString &id);
};

// The hosts a link's address is made on: the web application's https origin and the public share
// hosts (bare host names).
struct ShareHosts {
    QString webAppOrigin;
    QString publicHost;
    QString publicHostEu;
    // The deployment's.
    static ShareHosts deployed();
};

// A link the user made: single-use (an invitation) or public.
struct ShareLink {
    QString id;
    QString displayUrl;
    bool isPublic = false;
    // "session" or "topic".
    QString type;
    // "title", "ownerName", "ownerEmail".
    QMap<QString, QString> meta;
    // False once revoked.
    bool active = true;
    QDateTime createdAt;
    // Who opened a single-use link.
    std::optional<QString> usedBy;
    std::optional<QString> usedByEmail;
    // A public link's expiry, views and last view.
    std::optional<QDateTime> expiresAt;
    qint64 viewCount = 0;
    std::optional<QDateTime> lastViewedAt;
    std::optional<QString> ownerRegion;
    PublicShareScope scope;

    // A single-use link someone opened (a public link is never used).
    bool isUsed() const { return !isPublic && usedBy.has_value(); }

    static ShareLink fromFirestore(const firebase::Map &data, const QString &id, const ShareHosts &hosts);
};

namespace share_records {
// A stored date: a timestamp as local time, ISO-8601 text parsed, anything else none.
std::optional<QDateTime> dateOf(const firebase::Value &value);
}  // namespace share_records
