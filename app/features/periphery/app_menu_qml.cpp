/*
 * Forwards between QML and the one ApplicationMenu instance: its two signals are re-emitted here,
 * and calls from QML go straight to it. No state is kept, so `installed` is read from the menu
 * each time.
 */
#include "features/periphery/app_menu_qml.h"

#include "features/periphery/application_menu.h"

AppMenuQml::AppMenuQml(QObject *parent) : QObject(parent) {
    connect(&ApplicationMenu::instance(), &ApplicationMenu::installedChanged, this, &AppMenuQml::installedChanged);
    connect(&ApplicationMenu::instance(), &ApplicationMenu::settingsDialogRequested, this,
            &AppMenuQml::settingsDialogRequested);
}

// The QML engine takes ownership of the returned object, hence no parent.
AppMenuQml *AppMenuQml::create(QQmlEngine *, QJSEngine *) { return new AppMenuQml(); }

bool AppMenuQml::installed() const { return ApplicationMenu::instance().isInstalled(); }

void AppMenuQml::reportNavigation(const QString &currentRoute, bool canPop) {
    ApplicationMenu::instance().setNavigation(AppMenuNavigation{currentRoute, canPop, true});
}

// An empty optional withdraws the last reported navigation state.
void AppMenuQml::forgetNavigation() { ApplicationMenu::instance().setNavigation(std::nullopt); }
void AppMenuQml::openSettings() { ApplicationMenu::instance().openSettings(); }
void AppMenuQml::checkForUpdates() { ApplicationMenu::instance().checkForUpdates(); }
void AppMenuQml::quit() { ApplicationMenu::instance().quit(); }
