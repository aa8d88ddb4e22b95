import QtQuick
import QtQuick.Controls
import Rozi

// The application frame: pages in a stack navigator on the theme's background, with the toast
// overlay above everything.
Rectangle {
    id: frame
    objectName: "appFrame"
    color: AppFrame.palette.background
    // False while the frame is built behind the splash: it starts once shown.
    property bool shown: true
    property bool started: false
    function start() {
        if (started) return
        started = true
        Accounts.pageShown(navigator.currentItem)
        AppFrame.ensureServices()
        Accounts.setNavigatorReady(true)
        AppShell.start()
    }
    onShownChanged: if (shown) start()
    // The window's width sets the layout type, so the pages built later read their window's type
    // as they are made instead of the narrow type first.
    onWidthChanged: if (width > 0) RoziLayout.checkScreenSize(width)
    Component.onCompleted: {
        if (width > 0) RoziLayout.checkScreenSize(width)
        // The document of the page built now, which may be long before the frame shows.
        stackDocument = typeof navigator.initialItem === "string" ? navigator.initialItem : ""
        if (shown) start()
    }
    Component.onDestruction: {
        if (started) Accounts.setNavigatorReady(false)
        AppMenu.forgetNavigation()
    }
    readonly property string welcomeScreen: "qrc:/Rozi/WelcomeChoiceScreen.qml"
    readonly property string dashboardScreen: "qrc:/Rozi/AdaptiveDashboard.qml"
    // The document of the navigator's single page, and whether the account start-up has chosen the
    // first screen yet.
    property string stackDocument: ""
    property bool firstScreenChosen: false
    function replaceStack(document) {
        frame.stackDocument = document
        navigator.replace(null, document)
    }

    // The title-bar row: plain spacing above pages, left to the main window's rail on it.
    Binding { target: TitleBar; property: "windowWidth"; value: frame.width }
    Binding { target: TitleBar; property: "windowActive"; value: frame.Window.active }
    Binding { target: TitleBar; property: "fullScreen"; value: frame.Window.window ? frame.Window.window.visibility === Window.FullScreen : false }

    // The title-bar band above pages: plain spacing in the colour a banner claimed, else the page
    // background; it takes the pointer on its area.
    Rectangle {
        objectName: "titleBarBand"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: TitleBar.bandHeight
        visible: height > 0
        color: TitleBar.bandColored ? TitleBar.bandColor : AppFrame.palette.background
        MouseArea { anchors.fill: parent }
    }

    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        anchors.topMargin: TitleBar.bandHeight
        // The account start-up replaces the whole stack with the first screen it chooses; until it
        // has chosen, a signed-in user sees the plain background.
        initialItem: Accounts.routing ? (Accounts.currentDocument !== "" ? Accounts.currentDocument
                                                                         : (AppShell.signedIn ? blankPage : frame.welcomeScreen))
                                      : (AppShell.signedIn ? frame.dashboardScreen : frame.welcomeScreen)
        onCurrentItemChanged: if (frame.started) Accounts.pageShown(currentItem)
        // A page popped by its own Back leaves the account start-up's route too.
        onDepthChanged: Accounts.stackDepthChanged(depth)
    }
    Component {
        id: blankPage
        Item { objectName: "startingPage" }
    }

    Connections {
        target: Accounts
        function onStackReplaced(route, document) {
            // The first screen chosen is often the page the navigator starts with (the welcome
            // choice of a signed-out start): that page stays instead of being built a second time.
            // Only the welcome choice: it takes nothing from the route that chose it.
            const first = !frame.firstScreenChosen
            frame.firstScreenChosen = true
            if (document === "") return
            if (first && navigator.depth === 1 && document === frame.stackDocument
                    && document === frame.welcomeScreen) return
            frame.replaceStack(document)
        }
        function onPushed(route, document) {
            navigator.push(document !== "" ? document : "qrc:/Rozi/RouteStandInScreen.qml")
        }
    }

    // Without the account start-up: the signed-in user's main window, or the welcome choice.
    Connections {
        target: AppShell
        enabled: !Accounts.routing
        function onSignedInChanged() {
            frame.replaceStack(AppShell.signedIn ? frame.dashboardScreen : frame.welcomeScreen)
        }
    }

    // What the application menu's "Settings…" decides from: the page on top and whether a page or
    // a prompt lies over the dashboard.
    function reportNavigation() {
        const top = navigator.currentItem
        const route = top && top.objectName === "adaptiveDashboard" ? "/AdaptiveDashboard" : (top ? "/" + top.objectName : "")
        AppMenu.reportNavigation(route, navigator.depth > 1 || ModalPrompts.kind.length > 0)
    }
    Connections {
        target: navigator
        function onCurrentItemChanged() { frame.reportNavigation() }
        function onDepthChanged() { frame.reportNavigation() }
    }
    Connections {
        target: ModalPrompts
        function onChanged() { frame.reportNavigation() }
    }

    // Pages pushed on and popped off the navigator move the title-bar inset's top page.
    NavigatorRouteTracker {
        navigator: navigator
    }

    // The user's session running on another device, above every page.
    RemoteSessionBanner {
        anchors.left: parent.left
        anchors.right: parent.right
        topInset: TitleBar.bandHeight
        z: 1
    }

    Item {
        objectName: "macos-title-bar-inactive-lights"
        anchors.fill: parent
        enabled: false
        Accessible.ignored: true
        Repeater {
            model: TitleBar.discs
            delegate: Rectangle {
                required property var modelData
                x: modelData.x; y: modelData.y
                width: modelData.size; height: modelData.size; radius: modelData.size / 2
                color: AppFrame.dark ? "#4A4A4A" : "#D4D4D4"
            }
        }
    }

    // Confirmations and engagement prompts that services ask for.
    ModalPromptView {
        anchors.fill: parent
    }

    // The audio capture's permission, failure and recovery dialogs.
    AudioCaptureDialogs {
        anchors.fill: parent
    }

    // Attaching a picked audio file to a session: picker, busy cover and length question.
    AttachSessionAudioView {
        anchors.fill: parent
    }

    ToastHost {
        anchors.fill: parent
    }
}
