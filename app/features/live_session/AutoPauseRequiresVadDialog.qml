import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Asks whether to turn on voice-activity detection, without which auto-pause cannot reliably hear
// silence with on-device transcription. A tap outside does not close it.
ResponsiveDialog {
    id: root
    objectName: "autoPauseRequiresVadDialog"
    barrierDismissible: false
    signal enableRequested()
    signal notNowRequested()

    RoziModal {
        headline: L10n.t.autoPauseRequiresVadTitle
        size: RoziModalSize.small
        closeEnabled: false
        ColumnLayout {
            width: parent.width
            spacing: 16
            Text {
                objectName: "autoPauseVadMessage"
                Layout.fillWidth: true
                text: L10n.t.autoPauseRequiresVadMessage
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    id: notNow
                    objectName: "autoPauseVadNotNow"
                    flat: true
                    text: L10n.t.autoPauseRequiresVadNotNow
                    onClicked: root.notNowRequested()
                    contentItem: Text {
                        text: notNow.text
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: ComponentTheme.primary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Item { implicitHeight: 40 }
                }
                Button {
                    id: enable
                    objectName: "autoPauseVadEnable"
                    text: L10n.t.autoPauseRequiresVadEnable
                    onClicked: root.enableRequested()
                    contentItem: Text {
                        text: enable.text
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: "white"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        implicitWidth: 120
                        radius: 8
                        color: ComponentTheme.primary
                    }
                }
            }
        }
    }
}
