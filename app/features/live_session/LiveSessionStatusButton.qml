import QtQuick
import QtQuick.Controls
import Rozi

// A live session's status as a button: a dot and "In progress" or "Paused" in the session's colours.
AbstractButton {
    id: root
    objectName: "liveSessionStatusButton"
    property bool paused: false
    readonly property var colors: LiveSessionColors.of(paused, ComponentTheme.dark)
    text: paused ? L10n.t.sessionStatusPaused : L10n.t.inProgress
    implicitWidth: Math.max(44, row.implicitWidth + 24)
    implicitHeight: 44
    hoverEnabled: true
    Accessible.name: text
    HoverHandler { cursorShape: RoziStyle.clickCursor(root.enabled) }
    background: Rectangle {
        radius: 10
        color: root.colors.background
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8; height: 8; radius: 4
                color: root.colors.dot
            }
            Text {
                objectName: "liveSessionStatusText"
                text: root.text
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: root.colors.foreground
            }
        }
    }
}
