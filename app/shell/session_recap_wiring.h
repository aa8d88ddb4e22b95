#pragma once

#include "features/meeting_ai/recap_draft_registry.h"

#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace topics {
class TeamArtifactScope;
}

// Recaps made on request on the details screens, over the registered recap service: one
// generation and one store for the session details tab and for ManualRecapRegeneration.
namespace session_recap {

// The registered recap service's recap of `request`; throws when none is registered.
QCoro::Task<nlohmann::ordered_json> generateManualRecap(MeetingSummaryRequest request);
// Stores a recap (and a new title) under the session's local row and its cloud copy; a session
// without a local row (cloud only) has nowhere to store it. Throws without a local id, without the
// service, or when the store fails; true once stored.
QCoro::Task<bool> savePersonalManualRecap(std::optional<qint64> localId, QString recap, std::optional<QString> title);

// Where a team topic session's recap or notes go: into the session (by its cloud id) through the
// history store, only while the session is still filed under that topic of that organisation and
// the signed-in user stays the same during the write; otherwise topics::SessionArtifactDiscarded.
// (The caller checks that the account the run began for is still the one signed in.) Throws other
// errors when nothing could be written, the store missing among them.
std::shared_ptr<topics::TeamArtifactScope> teamArtifactScope(QString sessionCloudId, QString topicCloudId, QString orgId);
// Stores a recap into its team topic as above; false when it was discarded.
QCoro::Task<bool> saveTeamManualRecap(QString sessionCloudId, QString topicCloudId, QString orgId, QString recap,
                                      std::optional<QString> title);

}  // namespace session_recap

// Manual recap regeneration over the registered recap service, for the details screens: personal
// sessions store through the recap service's save (failures reach the caller).
std::shared_ptr<ManualRecapRegenerator::Sources> manualRecapRegenerationSources();
