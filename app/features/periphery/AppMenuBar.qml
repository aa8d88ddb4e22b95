import QtQuick
import QtQuick.Controls
import Rozi

// The application menu bar as a Linux application has it: settings, updates and quit.
MenuBar {
    id: bar
    objectName: "appMenuStrip"
    // The strip and its titles in the theme's colours, dark in the dark theme.
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    palette.window: AppFrame.palette.background
    palette.button: AppFrame.palette.background
    palette.buttonText: bar.pal.onSurface
    palette.windowText: bar.pal.onSurface
    palette.highlight: Qt.rgba(bar.pal.onSurface.r, bar.pal.onSurface.g, bar.pal.onSurface.b, 0.12)
    palette.highlightedText: bar.pal.onSurface
    background: Rectangle {
        implicitHeight: 28
        color: AppFrame.palette.background
    }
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
            text: L10n.t.appMenuCheckForUpdates
            onTriggered: AppMenu.checkForUpdates()
        }
        MenuSeparator {}
        Action {
            objectName: "appMenuQuit"
            text: L10n.t.trayQuitApp
            shortcut: StandardKey.Quit
            onTriggered: AppMenu.quit()
        }
    }
}
