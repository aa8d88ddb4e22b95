#pragma once

// Start-up wiring of the app locale to the user repository's language.

#include "l10n/localization_manager.h"

class UserRepository;

// The locale's account source read from `repository`: its current language and its changes.
LocaleAccountSource userLanguageSource(UserRepository *repository);

// Makes `manager` follow `repository`'s language from now on and loads the initial locale without
// waiting for it. Either may be null, then nothing happens.
void followUserLanguage(LocalizationManager *manager, UserRepository *repository);
