import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Shown before a transcript clean-up: what the clean-up does, the translation choice (kept by the
// clean-up controller, so a choice made and then cancelled shows again next time), and "Clean Up",
// which closes the dialog and confirms; Cancel and any other way out confirm nothing.
ResponsiveDialog {
    id: root
    objectName: "transcriptCleanupDisclaimerDialog"
    signal confirmed()
    parent: Overlay.overlay
    z: 10

    TranscriptCleanupState { id: cleanup }

    RoziModal {
        headline: L10n.t.cleanUpTranscript
        size: RoziModalSize.medium
        onDismissed: root.close()
        ColumnLayout {
            x: 24
            width: parent.width - 48
            spacing: 0
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: L10n.t.cleanUpTranscriptDescription
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.text
            }
            Repeater {
                model: [L10n.t.cleanUpTranscriptFeature1, L10n.t.cleanUpTranscriptFeature2,
                        L10n.t.cleanUpTranscriptFeature3, L10n.t.cleanUpTranscriptFeature4]
                Text {
                    required property string modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.topMargin: index === 0 ? 8 : 2
                    wrapMode: Text.Wrap
                    text: "\u2022 " + modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
            }
            ComboBox {
                id: language
                objectName: "cleanupTranslationLanguage"
                Layout.fillWidth: true
                Layout.topMargin: 16
                model: cleanup.translationChoices
                textRole: "label"
                valueRole: "value"
                currentIndex: cleanup.translationLanguage.length > 0 ? indexOfValue(cleanup.translationLanguage) : -1
                displayText: currentIndex >= 0 ? currentText : L10n.t.selectTranslationLanguage
                onActivated: index => cleanup.translationLanguage = valueAt(index)
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.bottomMargin: 16
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "cleanupDisclaimerCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    objectName: "cleanupDisclaimerConfirm"
                    highlighted: true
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
