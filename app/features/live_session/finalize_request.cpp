#include "features/live_session/finalize_request.h"

#include <QUuid>

FinalizeRequest::FinalizeRequest(Required required) : FinalizeRequest(std::move(required), Optional()) {}

FinalizeRequest::FinalizeRequest(Required required, Optional optional)
    : r_(std::move(required)), o_(std::move(optional)) {}

QString FinalizeRequest::processingIdFor(const std::optional<QString> &firestoreId, std::optional<qint64> localId) {
    if (firestoreId && !firestoreId->isEmpty()) return *firestoreId;
    if (localId) return QString::number(*localId);
    return {};
}

FinalizeJob::FinalizeJob(FinalizeRequest request) : FinalizeJob(std::move(request), Extras()) {}

FinalizeJob::FinalizeJob(FinalizeRequest request, Extras extras) : request_(std::move(request)), x_(std::move(extras)) {
    if (x_.sourceActivityLog) sourceEvidenceAttemptId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QCoro::Task<void> SessionDrainBackgroundGrant::begin() {
    token_ = QStringLiteral("desktop");
    co_return;
}

QCoro::Task<void> SessionDrainBackgroundGrant::end() {
    token_.reset();
    co_return;
}
