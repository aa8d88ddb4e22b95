import QtQuick
import Rozi

// A 32-pixel fade over the top of a list that grows in while the first 32 pixels scroll away.
Item {
    id: root
    property real scrollOffset: 0
    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.top: parent ? parent.top : undefined
    height: 32
    enabled: false
    opacity: Math.max(0, Math.min(1, scrollOffset / 32))
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: ComponentTheme.background }
            GradientStop { position: 1; color: Qt.rgba(ComponentTheme.background.r, ComponentTheme.background.g, ComponentTheme.background.b, 0) }
        }
    }
}
