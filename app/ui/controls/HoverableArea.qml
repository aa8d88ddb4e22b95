import QtQuick

// A tap target whose content follows the pointer: `hovered` for the content to read.
MouseArea {
    id: root
    readonly property bool hovered: containsMouse
    signal tapped()
    hoverEnabled: true
    cursorShape: Qt.PointingHandCursor
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    onClicked: root.tapped()
}
