import QtQuick
import QtQuick.Controls
import Rozi

// The page of the "/SessionDetailsOverlay" route (a session link): the overlay full-window for the
// route's session id, which takes its layout from the window's width. Closing it leaves the page.
Item {
    id: screen
    objectName: "sessionDetailsRouteScreen"
    // The route's arguments (the navigator's current ones unless given).
    property var arguments: Accounts.currentArguments
    // The App's sources unless a test hands in its own.
    property var sources: AppShell.sessionDetailsSources
    SessionDetailsOverlay {
        anchors.fill: parent
        sources: screen.sources
        // A missing id is no usable id: the overlay ends on its load-failure card without a read.
        linkSessionId: screen.arguments && screen.arguments.sessionId !== undefined ? String(screen.arguments.sessionId) : ""
        onCloseRequested: if (screen.StackView.view && screen.StackView.index > 0) screen.StackView.view.pop()
    }
}
