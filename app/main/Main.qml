import QtQuick
import Rozi

// The root screen: splash, application frame or start-up error, with a 400 ms fade between them.
// A plain window, so that the splash's first frame waits for no Qt Quick Controls: the screens
// after it and the application menu bring them in.
Window {
    id: window
    objectName: "rootWindow"
    width: 1280
    height: 800
    visible: true
    title: AppFrame.title
    color: AppFrame.palette.background

    // The application menu, once start-up has installed it, above the screens.
    Loader {
        id: menuBar
        objectName: "appMenuBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        active: AppMenu.installed
        // Built beside the start-up that installs it, which goes on meanwhile.
        asynchronous: true
        source: "AppMenuBar.qml"
    }

    Loader {
        id: content
        objectName: "rootContent"
        anchors { left: parent.left; right: parent.right; top: menuBar.bottom; bottom: parent.bottom }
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
        anchors.fill: content
        active: DatabaseNotice.shown
        source: "qrc:/Rozi/screens/DatabaseUnavailableScreen.qml"
    }
}
