import QtQuick
import QtQuick.Controls
import Rozi

// The root screen: splash, application frame or start-up error, with a 400 ms fade between them.
ApplicationWindow {
    id: window
    objectName: "rootWindow"
    width: 1280
    height: 800
    visible: true
    title: AppFrame.title
    color: AppFrame.palette.background

    // The application menu, once start-up has installed it.
    menuBar: Loader {
        objectName: "appMenuBar"
        active: AppMenu.installed
        sourceComponent: MenuBar {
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
    }

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        property string screen: AppRoot.shownScreen
        source: screen === "frame" ? "MyApp.qml" : screen === "error" ? "InitErrorScreen.qml" : "SplashScreen.qml"
        onLoaded: fadeIn.restart()
        NumberAnimation on opacity {
            id: fadeIn
            from: 0
            to: 1
            duration: 400
            easing.type: Easing.OutCubic
        }
    }

    // The sessions database cannot be opened: its notice covers whatever is on screen until a
    // retry succeeds.
    Loader {
        objectName: "databaseNotice"
        anchors.fill: parent
        active: DatabaseNotice.shown
        source: "qrc:/Rozi/screens/DatabaseUnavailableScreen.qml"
    }
}
