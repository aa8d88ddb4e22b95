import QtQuick
import QtQuick.Layouts
import Rozi

// A blue banner while audio is still recorded but transcription is paused.
Rectangle {
    id: root
    objectName: "sessionRecordingOnlyFloorBanner"
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: ComponentTheme.dark ? "#10263D" : "#E8F1FD"
    border.width: 1
    border.color: ComponentTheme.dark ? "#3B82F6" : "#93C5FD"
    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 8 }
        spacing: 8
        Text {
            text: "\uE0F9"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.dark ? "#93C5FD" : "#1D4ED8"
        }
        Text {
            objectName: "recordingOnlyFloorText"
            Layout.fillWidth: true
            text: L10n.t.recordingOnlyFloorBanner
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: ComponentTheme.dark ? "#BFDBFE" : "#1E3A8A"
        }
    }
}
