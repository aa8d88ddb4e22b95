#pragma once

#include "core/models/custom_session_type.h"
#include "features/meeting_types/session_configuration_ports.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// What sibling features may read of the session types: the signed-in user's custom session types
// as the registered controller lists them (most recently updated first). Empty, or none, while no
// controller is registered.
namespace meeting_types {

QList<CustomSessionType> listedCustomSessionTypes();
// Exact, case-sensitive id comparison.
std::optional<CustomSessionType> findListedCustomSessionType(const QString &id);
// The pickers' "custom:create": opens the custom session type dialog for a new type and answers the
// created type once the list holds it; none when cancelled, signed out or no controller is registered.
QCoro::Task<std::optional<CustomSessionType>> createCustomSessionTypeInteractively();
// Calls `onChange` whenever the registered controller's list changes while `context` lives; an
// empty connection when no controller is registered.
QMetaObject::Connection watchListedCustomSessionTypes(QObject *context, std::function<void()> onChange);

// Callers in other features build the configuration selector (session_configuration_ports.h,
// included above) over their own selection.

}  // namespace meeting_types
