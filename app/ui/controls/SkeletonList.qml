import QtQuick
import Rozi

// A pulsing placeholder list shown while a list screen loads.
ListView {
    id: root
    property real rowHeight: 86
    interactive: false
    // No highlight follows the current row: its default resize animation would keep drawing
    // frames while the list is hidden.
    highlightFollowsCurrentItem: false
    model: 7
    topMargin: 16
    bottomMargin: 16
    leftMargin: 16
    rightMargin: 16
    spacing: 12
    readonly property color placeholder: ComponentTheme.dark ? "#14FFFFFF" : "#0F000000"
    SequentialAnimation on opacity {
        running: root.visible
        loops: Animation.Infinite
        NumberAnimation { from: 1.0; to: 0.45; duration: 1100; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 0.45; to: 1.0; duration: 1100; easing.type: Easing.InOutQuad }
    }
    delegate: Rectangle {
        width: ListView.view ? ListView.view.width - 32 : 0
        height: root.rowHeight
        radius: 8
        color: ComponentTheme.card
        border.width: 1
        border.color: ComponentTheme.cardBorder
        Column {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Rectangle { width: 180; height: 14; radius: 4; color: root.placeholder }
            Rectangle { width: 120; height: 10; radius: 4; color: root.placeholder }
        }
        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 40; height: 40; radius: 4
            color: root.placeholder
        }
    }
}
