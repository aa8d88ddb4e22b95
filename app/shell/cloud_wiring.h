#pragma once

#include "features/cloud/personalization_sync.h"
#include "features/cloud/session_cloud_upload_section_model.h"

#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

class AccountSettingsController;
class CloudSyncController;
class SessionHistoryController;

// The personalization sync's view of an account deletion: the account settings controller's flag
// once start-up has named the controller in `settings` (it is made after the sync); none before.
std::shared_ptr<const PersonalizationSync::AccountDeletion> personalizationAccountDeletion(
    std::shared_ptr<const QPointer<AccountSettingsController>> settings);

// The session details' cloud upload section over the App's cloud-sync switch, its session store and
// the earlier sessions upload; either service may be null (the section then stays hidden).
std::shared_ptr<SessionCloudUploadSectionModel::Sources> sessionCloudUploadSectionSources(CloudSyncController *cloudSync,
                                                                                         SessionHistoryController *history);

// The registered custom vocabulary's block for a model prompt (empty without the controller or
// enabled terms), with the given wording of what the terms should be.
QString vocabularyContextPrompt();
QString vocabularyContextPrompt(const QString &contextDescription);

// Whether cloud sync counts as on for a store that fills its cache from the cloud: the registered
// switch's state once loaded, else the stored choice.
QCoro::Task<bool> cloudSyncInEffectForHydration();
