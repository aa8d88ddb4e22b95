import QtQuick
import Rozi

// An inset surface that sets a group of controls off from its card.
Rectangle {
    id: root
    property real horizontalPadding: 8
    property real verticalPadding: 2
    default property alias content: inner.data
    radius: 8
    clip: true
    color: ComponentTheme.surfaceContainerHighest
    Behavior on color { ColorAnimation { duration: 200 } }
    implicitHeight: inner.childrenRect.height + 2 * verticalPadding
    implicitWidth: inner.childrenRect.width + 2 * horizontalPadding
    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: root.horizontalPadding
        anchors.rightMargin: root.horizontalPadding
        anchors.topMargin: root.verticalPadding
        anchors.bottomMargin: root.verticalPadding
    }
}
