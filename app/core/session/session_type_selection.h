#pragma once

#include "core/models/custom_session_type.h"
#include "core/models/custom_session_type_snapshot.h"

#include <QList>
#include <QString>

#include <optional>

// What a new session stores as its type: the built-in (base) type id and, when a custom type was
// chosen that is still listed, a snapshot of that type frozen now. Later edits or the deletion of
// the custom type never change a session that carries the snapshot.
struct SessionTypeSelection {
    QString sessionType;
    std::optional<CustomSessionTypeSnapshot> snapshot;

    // The custom type id the session stores: the snapshot's; none without a snapshot.
    std::optional<QString> customSessionTypeId() const;

    // The chosen built-in type and custom type id (none or blank: no custom type), resolved against
    // the custom types as the custom session type controller lists them now. A listed custom type
    // gives its base type and a snapshot of the listed version; a custom type no longer listed
    // (deleted, another account's, signed out) gives the chosen built-in type and no snapshot.
    static SessionTypeSelection resolve(const QString &sessionTypeId, const std::optional<QString> &customSessionTypeId,
                                        const QList<CustomSessionType> &listed);
};
