import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Stands in for the clean-up explanation until its own dialog lands: what the clean-up does, and
// "Clean Up", which confirms; any other way out confirms nothing.
ResponsiveDialog {
    id: root
    objectName: "transcriptCleanupDisclaimerDialog"
    signal confirmed()
    parent: Overlay.overlay
    z: 10
    RoziModal {
        headline: L10n.t.cleanUpTranscript
        onDismissed: root.close()
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 16
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.cleanUpTranscriptDescription
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "cleanupDisclaimerCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    objectName: "cleanupDisclaimerConfirm"
                    text: L10n.t.cleanUp
                    onClicked: {
                        root.close()
                        root.confirmed()
                    }
                }
            }
        }
    }
}
