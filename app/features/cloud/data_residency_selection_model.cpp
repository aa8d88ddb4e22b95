#include "features/cloud/data_residency_selection_model.h"

#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "features/cloud/gdpr_country_service.h"
#include "features/settings/ports.h"
#include "runtime/logger.h"

#include <QPointer>

DataResidencySelectionModel::DataResidencySelectionModel(QObject *parent) : QObject(parent) {}

QStringList DataResidencySelectionModel::regionOrder() const {
    if (detected_ == DataProtectionRegion::Us) return {QStringLiteral("us"), QStringLiteral("eu")};
    return {QStringLiteral("eu"), QStringLiteral("us")};
}

void DataResidencySelectionModel::setOnRegionSelected(RegionCallback callback) {
    onRegionSelected_ = std::move(callback);
    emit stateChanged();
}

void DataResidencySelectionModel::start() {
    if (started_) return;
    started_ = true;
    fireAndForget(detect(), QStringLiteral("[DataResidency] Detection failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> DataResidencySelectionModel::detect() {
    QPointer self(this);
    started_ = true;
    DataProtectionRegion region = DataProtectionRegion::Eu;
    try {
        const DataProtectionDetectionResult result = co_await GdprCountryService::detectDataProtectionRegion();
        region = result.region;
    } catch (const std::exception &) {
        region = DataProtectionRegion::Eu;
    }
    if (!self) co_return;
    // Only the EU and the US are offered; the rest of the world is suggested the US.
    detected_ = region == DataProtectionRegion::Row ? DataProtectionRegion::Us : region;
    detecting_ = false;
    emit stateChanged();
}

void DataResidencySelectionModel::select(const QString &region) {
    const auto parsed = dataProtectionRegionFromName(region);
    if (!parsed || *parsed == DataProtectionRegion::Row || submitting_) return;
    if (selected_ == parsed) return;
    selected_ = parsed;
    emit stateChanged();
}

void DataResidencySelectionModel::continueSelection() {
    fireAndForget(submit(), QStringLiteral("[DataResidency] Storing the region failed"), FailureLogLevel::Error);
}

QCoro::Task<void> DataResidencySelectionModel::submit() {
    QPointer self(this);
    if (!selected_ || submitting_) co_return;
    submitting_ = true;
    emit stateChanged();
    const DataProtectionRegion region = *selected_;
    std::exception_ptr failure;
    try {
        if (onRegionSelected_) {
            RegionCallback callback = onRegionSelected_;
            co_await callback(region);
        } else {
            emit regionChosen(dataProtectionRegionName(region));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        submitting_ = false;
        emit stateChanged();
    }
    if (failure) std::rethrow_exception(failure);
}

void DataResidencySelectionModel::openLearnMore() {
    const LocalizationManager *manager = LocalizationManager::current();
    help_links::openArticle(this, manager ? manager->localeName() : QStringLiteral("en"), HelpArticle::dataResidency);
}
