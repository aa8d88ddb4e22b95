import QtQuick
import QtQuick.Controls
import Rozi

// The application menu bar: settings, updates, hide and quit.
MenuBar {
    Menu {
        objectName: "appMenu"
        title: "Rozi"
        Action {
            objectName: "appMenuSettings"
            text: L10n.t.appMenuSettings
            shortcut: "Ctrl+,"
            onTriggered: AppMenu.openSettings()
        }
        Action {
            objectName: "appMenuCheckForUpdates"
            text: L10n.t.trayCheckForUpdates
            onTriggered: AppMenu.checkForUpdates()
        }
        MenuSeparator {}
        Action {
            objectName: "appMenuHide"
            text: L10n.t.appMenuHide
            onTriggered: AppMenu.hideWindow()
        }
        Action {
            objectName: "appMenuQuit"
            text: L10n.t.trayQuitApp
            shortcut: StandardKey.Quit
            onTriggered: AppMenu.quit()
        }
    }
}
