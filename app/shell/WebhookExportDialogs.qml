import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The dialogs of a session's export to webhooks: the choice among several webhooks, the
// confirmation and the progress that cannot be dismissed. Each answers the shell's export host.
Item {
    id: root
    readonly property var exporter: AppShell.webhookExport

    Connections {
        target: root.exporter
        function onChoiceRequested(rows) {
            const dialog = selection.ensure()
            dialog.answered = false
            dialog.choose(rows)
        }
        function onConfirmationRequested() {
            const dialog = confirmation.ensure()
            dialog.answered = false
            dialog.open()
        }
    }

    DeferredLoader {
        id: selection
        sourceComponent: Component {
            WebhookSelectionDialog {
                property bool answered: false
                onChosen: ids => {
                    answered = true
                    root.exporter.answerChoice(ids)
                }
                // Cancel and dismissal choose nothing (after a choice's own close, nothing more).
                onClosed: Qt.callLater(() => { if (!answered) { answered = true; root.exporter.answerChoice([]) } })
            }
        }
    }

    DeferredLoader {
        id: confirmation
        sourceComponent: Component {
            Dialog {
                id: confirm
                objectName: "webhookExportConfirmation"
                property bool answered: false
                function answer(yes) {
                    if (answered) return
                    answered = true
                    root.exporter.answerConfirmation(yes)
                }
                parent: Overlay.overlay
                anchors.centerIn: parent
                width: Math.min(420, parent ? parent.width - 32 : 420)
                modal: true
                title: L10n.t.exportToWebhook
                padding: 24
                background: Rectangle { radius: 8; color: ComponentTheme.surfaceContainerHighest }
                header: Text {
                    padding: 24
                    bottomPadding: 0
                    text: confirm.title
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: 600
                    color: ComponentTheme.text
                }
                contentItem: Text {
                    text: L10n.t.exportToWebhookConfirmation
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                footer: RowLayout {
                    spacing: 12
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "webhookExportCancel"
                        Layout.bottomMargin: 16
                        flat: true
                        text: L10n.t.cancel
                        onClicked: { confirm.answer(false); confirm.close() }
                    }
                    Button {
                        objectName: "webhookExportConfirm"
                        Layout.bottomMargin: 16
                        Layout.rightMargin: 16
                        text: L10n.t.exportTerms
                        onClicked: { confirm.answer(true); confirm.close() }
                    }
                }
                onClosed: answer(false)
            }
        }
    }

    // The progress, built after the window's first frame, or at once for an export that shows it first.
    DeferredLoader {
        needed: !!root.exporter && root.exporter.progressShown
        sourceComponent: Component {
            Popup {
                objectName: "webhookExportProgress"
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                visible: (!!root.exporter && root.exporter.progressShown)
                closePolicy: Popup.NoAutoClose
                padding: 24
                background: Rectangle { radius: 8; color: ComponentTheme.surfaceContainerHighest }
                contentItem: RowLayout {
                    objectName: "webhookExportProgressBody"
                    spacing: 16
                    BusyIndicator { running: (!!root.exporter && root.exporter.progressShown) }
                    Text {
                        text: L10n.t.exportingToWebhook
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: ComponentTheme.text
                    }
                }
            }
        }
    }
}
