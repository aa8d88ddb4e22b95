#pragma once

#include <QPointer>

#include <memory>

#include "features/accounts/account_settings_controller.h"
#include "features/assistant/ai_processing_controller.h"

// The signed-in account's cloud-processing permission as the AI choice reads it: the account
// settings' record while it belongs to the account signed in now, else none (nobody signed in,
// or the account's document and its local mirror not read yet). Changes arrive from both the
// sign-in state and the account settings; only a different record is passed on.
std::shared_ptr<AiPermissionFeed> accountAiPermissionFeed(QPointer<AccountSettingsController> accountSettings);
