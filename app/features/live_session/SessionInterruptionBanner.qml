import QtQuick
import Rozi

// An amber banner about an interrupted capture; with an action the whole banner runs it when
// tapped, without one it is inert.
SessionStatusBanner {
    id: root
    objectName: "sessionInterruptionBanner"
    // A function run on tap; none leaves the banner inert.
    property var action: null
    readonly property bool tappable: typeof action === "function"
    icon: "\uE193"
    color: ComponentTheme.dark ? "#3D3520" : "#FFF4D6"
    border.color: activeFocus ? ComponentTheme.focusAccent : "#F59E0B"
    ink: ComponentTheme.dark ? "#FCD34D" : "#B45309"
    label.objectName: "sessionInterruptionText"
    HoverHandler {
        enabled: root.tappable
        cursorShape: RoziStyle.clickCursor(root.tappable)
    }
    TapHandler {
        enabled: root.tappable
        onTapped: root.action()
    }
    // A tappable banner is a button for the keyboard and readers too: Tab reaches it and Space or
    // Enter run its action, with the focus drawn as the theme's focus edge.
    activeFocusOnTab: tappable
    border.width: activeFocus ? 2 : 1
    Keys.onSpacePressed: (event) => { if (tappable && !event.isAutoRepeat) action() }
    Keys.onReturnPressed: (event) => { if (tappable && !event.isAutoRepeat) action() }
    Keys.onEnterPressed: (event) => { if (tappable && !event.isAutoRepeat) action() }
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.focusable: tappable
    Accessible.onPressAction: if (tappable) action()
}
