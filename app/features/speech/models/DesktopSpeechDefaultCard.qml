import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The managed default engine's download, while the app fetches a better model by itself.
Rectangle {
    id: root
    objectName: "desktop-speech-default-card"
    property string statusText
    // 0–1, or below 0 while not known.
    property real progress: -1
    property bool cancellable: true
    signal cancelRequested()
    readonly property real pad: width < 320 ? 16 : 18
    radius: 10
    color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
    border.color: ComponentTheme.dark ? "#3A3A3A" : "#E4E4E4"
    implicitHeight: column.implicitHeight + 2 * pad
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.pad
        spacing: 8
        RowLayout {
            spacing: 8
            Text {
                text: "\uE0B2"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 18
                color: ComponentTheme.accent
            }
            Text { text: "Improved transcription"; font.pixelSize: 15; font.weight: 600; color: ComponentTheme.text; textFormat: Text.PlainText }
        }
        Text {
            Layout.fillWidth: true
            text: "Rozi keeps working as before until this finishes."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        ProgressBar {
            objectName: "desktop-speech-progress"
            Layout.fillWidth: true
            from: 0; to: 1
            value: root.progress >= 0 ? root.progress : 0
            indeterminate: root.progress < 0
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: root.statusText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
            Button {
                objectName: "desktop-speech-cancel"
                visible: root.cancellable
                text: "Cancel"
                onClicked: root.cancelRequested()
            }
        }
    }
}
