import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// A question of the editors with two answers; by default "Discard Changes?" of the full-screen
// editors. Only the second button answers yes (confirmed); the first and any other way out answer
// no and change nothing.
ResponsiveDialog {
    id: root
    property string headline: root.headline
    property string body: L10n.t.discardChangesDialogContent
    property string keepLabel: L10n.t.cancel
    property string confirmLabel: L10n.t.discardButtonLabel
    signal confirmed()
    parent: Overlay.overlay
    z: 10
    RoziModal {
        headline: root.headline
        onDismissed: root.close()
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.body
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "editQuestionKeep"
                    flat: true
                    text: root.keepLabel
                    onClicked: root.close()
                }
                Button {
                    objectName: "editQuestionConfirm"
                    text: root.confirmLabel
                    onClicked: {
                        root.close()
                        root.confirmed()
                    }
                }
            }
        }
    }
}
