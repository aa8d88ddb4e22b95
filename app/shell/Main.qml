import QtQuick
import Rozi.Root

// The root screen: splash, application frame or start-up error, with a 400 ms fade between them.
// A plain window, so that the splash's first frame waits for no Qt Quick Controls, and of the small
// module "Rozi.Root": the screens after the splash, from the "Rozi" module, bring in both.
Window {
    id: window
    objectName: "rootWindow"
    width: 1280
    height: 800
    visible: true
    title: AppFrame.title
    color: AppFrame.palette.background
    // False while the application menu is being built: the screens below it wait for it, so that
    // a strip built late does not push a page already shown down by its height.
    readonly property bool menuSettled: !AppMenu.installed || menuBar.status === Loader.Ready || menuBar.status === Loader.Error

    // The application menu, once start-up has installed it, above the screens.
    Loader {
        id: menuBar
        objectName: "appMenuBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        active: AppMenu.installed
        // Built beside the start-up that installs it, which goes on meanwhile.
        asynchronous: true
        source: "qrc:/Rozi/AppMenuBar.qml"
    }

    // The splash, or the start-up error.
    Loader {
        id: content
        objectName: "rootContent"
        anchors { left: parent.left; right: parent.right; top: menuBar.bottom; bottom: parent.bottom }
        property string screen: AppRoot.shownScreen
        active: screen !== "frame" || !window.menuSettled
        source: screen === "error" ? "qrc:/Rozi/InitErrorScreen.qml" : "SplashScreen.qml"
        onLoaded: fadeIn.restart()
        NumberAnimation on opacity {
            id: fadeIn
            from: 0
            to: 1
            duration: 400
            easing.type: Easing.OutCubic
        }
    }

    // The application frame, built as soon as the initialisation has succeeded, while the splash
    // still waits out its minimum, so that showing it costs a frame rather than a build. It starts
    // its work (navigation, shell) only once shown.
    Loader {
        id: frame
        objectName: "rootFrame"
        anchors.fill: content
        visible: AppRoot.shownScreen === "frame" && window.menuSettled
        opacity: 0
        readonly property bool ready: AppRoot.frameReady
        function build() {
            if (ready && status === Loader.Null) setSource("qrc:/Rozi/MyApp.qml", { shown: visible })
        }
        onReadyChanged: build()
        Component.onCompleted: build()
        onLoaded: if (visible) frameFadeIn.restart()
        onVisibleChanged: {
            if (!visible || !item) return
            item.shown = true
            frameFadeIn.restart()
        }
        NumberAnimation on opacity {
            id: frameFadeIn
            running: false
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
        source: "qrc:/Rozi/DatabaseUnavailableScreen.qml"
    }
}
