import QtQuick
import Rozi

// A live session's status as a label: a dot and "In progress" or "Paused" in the dot colour.
Row {
    id: root
    objectName: "liveSessionStatusLabel"
    property bool paused: false
    readonly property var colors: LiveSessionColors.of(paused, ComponentTheme.dark)
    spacing: 6
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8; height: 8; radius: 4
        color: root.colors.dot
    }
    Text {
        objectName: "liveSessionStatusLabelText"
        text: root.paused ? L10n.t.sessionStatusPaused : L10n.t.inProgress
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.Medium
        color: root.colors.dot
    }
}
