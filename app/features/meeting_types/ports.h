#pragma once

#include "core/models/custom_session_type.h"

#include <QList>
#include <QString>

#include <optional>

// What sibling features may read of the session types: the signed-in user's custom session types
// as the registered controller lists them (most recently updated first). Empty, or none, while no
// controller is registered.
namespace meeting_types {

QList<CustomSessionType> listedCustomSessionTypes();
// Exact, case-sensitive id comparison.
std::optional<CustomSessionType> findListedCustomSessionType(const QString &id);

}  // namespace meeting_types
