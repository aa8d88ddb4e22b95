// The cloud feature's screens inside the pages the account's navigation shows.
#include "features/cloud/account_cloud_ports.h"
#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/cloud/data_residency_selection_model.h"

#include <utility>

namespace cloud_screens {

// Does nothing when the page is null or has no such model among its descendants.
void startRegionChoiceIn(QObject *page, std::function<QCoro::Task<void>(DataProtectionRegion)> regionChosen) {
    auto *residency = page ? page->findChild<DataResidencySelectionModel *>() : nullptr;
    if (!residency) return;
    // Set before start() so the handler is in place once the choice runs. An empty function leaves
    // the model's present handler alone.
    if (regionChosen) residency->setOnRegionSelected(std::move(regionChosen));
    residency->start();
}

void followCloudSyncChoiceIn(QObject *page, QObject *context, std::function<void()> saved) {
    auto *optIn = page ? page->findChild<CloudSyncOptInModel *>() : nullptr;
    if (!optIn) return;
    // The connection ends with the context object. saved is called without a check, so it must not
    // be empty.
    QObject::connect(optIn, &CloudSyncOptInModel::choiceSaved, context, [saved = std::move(saved)](bool) { saved(); });
}

}  // namespace cloud_screens
