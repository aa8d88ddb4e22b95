import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The small confirmation of a model deletion or removal: Cancel, and the confirm label in red.
// Only the confirm button acts; closing the dialog any other way changes nothing.
ResponsiveDialog {
    id: root
    objectName: "localAiConfirmDialog"
    property string title
    property string body
    property string confirmLabel
    property var onConfirm: null

    function show(title, body, confirmLabel, onConfirm) {
        root.title = title
        root.body = body
        root.confirmLabel = confirmLabel
        root.onConfirm = onConfirm
        root.open()
    }

    RoziModal {
        headline: root.title
        size: RoziModalSize.small
        onDismissed: root.close()
        ColumnLayout {
            width: parent.width
            spacing: 16
            Text {
                objectName: "localAiConfirmBody"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: root.body
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 24
                Layout.bottomMargin: 16
                spacing: 8
                Button {
                    objectName: "localAiConfirmCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    id: confirmButton
                    objectName: "localAiConfirmAccept"
                    text: root.confirmLabel
                    onClicked: {
                        const act = root.onConfirm
                        root.onConfirm = null
                        root.close()
                        if (typeof act === "function") act()
                    }
                    contentItem: Text {
                        text: confirmButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: "#EF4444"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
