import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// "Delete this plan?": only "Delete" confirms; Cancel, the close control and dismissing answer no.
ResponsiveDialog {
    id: root
    objectName: "planned-delete-dialog"
    signal confirmed()
    signal declined()
    parent: Overlay.overlay
    z: 10
    RoziModal {
        headline: L10n.t.planDeleteConfirmTitle
        onDismissed: {
            root.close()
            root.declined()
        }
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.planDeleteConfirmBody
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "planned-delete-cancel"
                    flat: true
                    implicitHeight: 44
                    implicitWidth: Math.max(44, implicitContentWidth + 24)
                    text: L10n.t.cancel
                    onClicked: {
                        root.close()
                        root.declined()
                    }
                }
                Button {
                    id: confirmButton
                    objectName: "planned-delete-confirm"
                    implicitHeight: 44
                    implicitWidth: Math.max(44, implicitContentWidth + 24)
                    contentItem: Text {
                        text: L10n.t.delete
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: "white"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle { radius: 8; color: ComponentTheme.errorFill }
                    onClicked: {
                        root.close()
                        root.confirmed()
                    }
                }
            }
        }
    }
}
