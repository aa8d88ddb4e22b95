import QtQuick
import Rozi

// The card of list rows, with hover and selection looks.
Item {
    id: root
    property bool clickable: false
    property bool selected: false
    property color fillColor: ComponentTheme.card
    property color selectionColor: ComponentTheme.primary
    property color borderColor: "transparent"
    property real borderWidth: 0
    property real radius: 12
    default property alias content: inner.data
    signal clicked()
    readonly property bool hovered: area.containsMouse && clickable
    readonly property bool hoverLook: hovered && !selected
    implicitWidth: inner.childrenRect.width
    implicitHeight: inner.childrenRect.height

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: root.radius
        clip: true
        color: root.hoverLook ? (ComponentTheme.dark ? Qt.tint(root.fillColor, "#0DFFFFFF") : Qt.tint(root.fillColor, "#08000000"))
                              : root.fillColor
        Behavior on color { ColorAnimation { duration: 200 } }
        Item { id: inner; anchors.fill: parent }
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: root.selected || root.hoverLook ? 1 : root.borderWidth
        border.color: root.selected ? Qt.rgba(root.selectionColor.r, root.selectionColor.g, root.selectionColor.b, 0.2)
                    : root.hoverLook ? (ComponentTheme.dark ? "#5A5A5A" : "#BFBFBF") : root.borderColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: RoziStyle.clickCursor(root.clickable)
        onClicked: if (root.clickable) root.clicked()
    }
}
