/*
 * Supplies the wording shown during start-up and in the application frame. Some functions return
 * fixed literals and so work before any localization exists, while the others ask catalogue() for
 * the current language on each call.
 */
#pragma once

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"

#include <QString>

// User-visible texts of start-up and the application frame. Catalogue texts follow the app locale
// (English before the locale service exists); the start-up screens' own texts are fixed English.
namespace startup_texts {
// Fetched anew per call instead of cached, so a later call can follow a locale change. A QString
// obtained earlier keeps its old language, so callers must ask again to refresh it.
inline AppLocalizations catalogue() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    // Lets the catalogue texts be used before a LocalizationManager exists.
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

inline QString takingLonger() { return QStringLiteral("Taking longer than expected..."); }
inline QString startupTimedOut() {
    return QStringLiteral("Startup timed out. Check your internet connection and try again.");
}
inline QString unableToConnect() { return QStringLiteral("Unable to connect to services. Please check your network."); }
inline QString somethingWentWrong() { return QStringLiteral("Something went wrong during startup. Please try again."); }
inline QString tryAgain() { return QStringLiteral("Try Again"); }
inline QString appTitle() { return QStringLiteral("Rozi"); }
inline QString sessionStartSlowFirstTitle() { return catalogue().sessionStartSlowFirstTitle(); }
inline QString sessionStartSlowFirstBody() { return catalogue().sessionStartSlowFirstBody(); }
inline QString sessionStartSlowTitle() { return catalogue().sessionStartSlowTitle(); }
inline QString sessionStartSlowBody() { return catalogue().sessionStartSlowBody(); }
inline QString error() { return catalogue().error(); }
inline QString couldNotOpenHelpArticle() { return catalogue().couldNotOpenHelpArticle(); }
inline QString dismissNotification() { return QStringLiteral("Dismiss notification"); }
}  // namespace startup_texts
