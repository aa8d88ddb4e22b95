import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The tutorial shown over the whole window. The tutorial video is not part of this build, so the
// overlay says so; its close button is the only way out (closeRequested).
Item {
    id: root
    objectName: "tutorialOverlay"
    signal closeRequested()

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 640)
        height: column.implicitHeight + 48
        radius: 16
        color: ComponentTheme.surface
        ColumnLayout {
            id: column
            x: 24; y: 24
            width: parent.width - 48
            spacing: 16
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.watchTutorial
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: 600
                    color: ComponentTheme.text
                }
                MiniIconButton {
                    objectName: "tutorialOverlayClose"
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: root.closeRequested()
                }
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "This screen is not available in this build yet."
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
        }
    }
}
