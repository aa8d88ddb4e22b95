#include "shell/session_recap_wiring.h"

#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/service_registry.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

QCoro::Task<Json> generateRecap(MeetingSummaryRequest request) {
    MeetingSummaryService *service = registry().find<MeetingSummaryService>();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    auto generating = service->generateSummary(std::move(request));
    co_return co_await std::move(generating);
}

QCoro::Task<bool> savePersonalRecap(QVariant sessionId, QString recap, std::optional<QString> title) {
    MeetingSummaryService *service = registry().find<MeetingSummaryService>();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    bool isLocalId = false;
    const qint64 localId = sessionId.toLongLong(&isLocalId);
    if (!isLocalId) throw std::runtime_error("The session has no local id to store its recap under");
    // Team topics are not built: every session stores through the personal road.
    auto saving = service->saveManualRecap(localId, std::move(recap), nullptr, std::move(title));
    co_await std::move(saving);
    co_return true;
}

}  // namespace

ManualRecapRegeneration::Environment manualRecapRegenerationEnvironment() {
    ManualRecapRegeneration::Environment e;
    e.generate = &generateRecap;
    e.save = &savePersonalRecap;
    return e;
}
