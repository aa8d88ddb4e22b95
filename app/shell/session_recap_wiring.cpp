#include "shell/session_recap_wiring.h"

#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/service_registry.h"

#include <QPointer>

#include <stdexcept>

using Json = nlohmann::ordered_json;

QCoro::Task<Json> session_recap::generateManualRecap(MeetingSummaryRequest request) {
    QPointer<MeetingSummaryService> service = registry().find<MeetingSummaryService>();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    auto generating = service->generateSummary(std::move(request));
    co_return co_await std::move(generating);
}

QCoro::Task<bool> session_recap::savePersonalManualRecap(std::optional<qint64> localId, QString recap, std::optional<QString> title) {
    QPointer<MeetingSummaryService> service = registry().find<MeetingSummaryService>();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    if (!localId) throw std::runtime_error("The session has no local id to store its recap under");
    auto saving = service->saveManualRecap(*localId, std::move(recap), nullptr, std::move(title));
    co_await std::move(saving);
    co_return true;
}

ManualRecapRegeneration::Environment manualRecapRegenerationEnvironment() {
    ManualRecapRegeneration::Environment e;
    e.generate = &session_recap::generateManualRecap;
    e.save = [](QVariant sessionId, QString recap, std::optional<QString> title) {
        bool isLocalId = false;
        const qint64 localId = sessionId.toLongLong(&isLocalId);
        return session_recap::savePersonalManualRecap(isLocalId ? std::optional<qint64>(localId) : std::nullopt, std::move(recap),
                                                      std::move(title));
    };
    return e;
}
