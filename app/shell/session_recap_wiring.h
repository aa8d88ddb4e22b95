#pragma once

#include "features/meeting_ai/recap_draft_registry.h"

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// Recaps made on request on the details screens, over the registered recap service: one
// generation and one store for the session details tab and for ManualRecapRegeneration.
namespace session_recap {

// The registered recap service's recap of `request`; throws when none is registered.
QCoro::Task<nlohmann::ordered_json> generateManualRecap(MeetingSummaryRequest request);
// Stores a recap (and a new title) under the session's local row and its cloud copy. Team topics are
// not built, so every session stores on the personal road; a session without a local row (cloud
// only) has nowhere to store it. Throws without a local id, without the service, or when the store
// fails; true once stored.
QCoro::Task<bool> savePersonalManualRecap(std::optional<qint64> localId, QString recap, std::optional<QString> title);

}  // namespace session_recap

// Manual recap regeneration over the registered recap service, for the details screens: personal
// sessions store through the recap service's save (failures reach the caller).
ManualRecapRegeneration::Environment manualRecapRegenerationEnvironment();
