import QtQuick
import Rozi

// The card of list rows, with hover and selection looks. Controls inside the card take their own
// presses; a press elsewhere on it is the card's (a right click is `secondaryClicked`).
Item {
    id: root
    property bool clickable: false
    property bool selected: false
    property color fillColor: ComponentTheme.card
    property color selectionColor: ComponentTheme.primary
    property color borderColor: "transparent"
    property real borderWidth: 0
    property real radius: 12
    // Drawn over the fill, under the content, only while the card shows its hover look (made
    // then, not for every row); with one the card draws no hover outline of its own.
    property Component hoverDecoration: null
    default property alias content: inner.data
    signal clicked()
    signal secondaryClicked(real x, real y)
    readonly property bool hovered: hover.hovered && clickable
    readonly property bool hoverLook: hovered && !selected
    implicitWidth: inner.childrenRect.width
    implicitHeight: inner.childrenRect.height

    // A clickable card is a reader's row named by `accessibleName` (its host names it): Tab
    // reaches it and Space or Enter press it as a click does.
    property string accessibleName
    activeFocusOnTab: clickable
    // The keyboard moving onto it scrolls its list to show it.
    onActiveFocusChanged: if (activeFocus) RoziStyle.revealInView(root)
    Accessible.role: clickable ? Accessible.ListItem : Accessible.Grouping
    Accessible.name: accessibleName
    Accessible.focusable: clickable
    Accessible.selected: selected
    Accessible.onPressAction: if (clickable) clicked()
    Keys.onSpacePressed: (event) => { if (clickable && !event.isAutoRepeat) clicked() }
    Keys.onReturnPressed: if (clickable) clicked()
    Keys.onEnterPressed: if (clickable) clicked()

    HoverHandler { id: hover }
    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: RoziStyle.clickCursor(root.clickable)
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) root.secondaryClicked(mouse.x, mouse.y)
            else if (root.clickable) root.clicked()
        }
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: root.radius
        clip: true
        color: root.hoverLook && !root.hoverDecoration
               ? (ComponentTheme.dark ? Qt.tint(root.fillColor, "#0DFFFFFF") : Qt.tint(root.fillColor, "#08000000"))
               : root.fillColor
        Behavior on color { ColorAnimation { duration: 200 } }
        Loader {
            anchors.fill: parent
            active: root.hoverLook && root.hoverDecoration !== null
            sourceComponent: root.hoverDecoration
        }
        Item { id: inner; anchors.fill: parent }
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        readonly property bool hoverOutline: root.hoverLook && !root.hoverDecoration
        border.width: root.activeFocus ? 2 : root.selected || hoverOutline ? 1 : root.borderWidth
        border.color: root.activeFocus ? ComponentTheme.focusAccent
                    : root.selected ? Qt.rgba(root.selectionColor.r, root.selectionColor.g, root.selectionColor.b, 0.2)
                    : hoverOutline ? (ComponentTheme.dark ? "#5A5A5A" : "#BFBFBF") : root.borderColor
    }
}
