import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The transcript import: a dialog in which the user pastes a transcript and picks its session type,
// language, topic and context, then the progress of the import it starts. `start()` opens it, or
// only warns while another import runs.
Item {
    id: root
    objectName: "transcriptImportDialogHost"
    visible: false
    readonly property alias dialogState: importState

    function start() {
        if (!importState.open()) return
        dialog.accepted = false
        dialog.open()
    }

    TranscriptImportDialogState { id: importState }

    Connections {
        target: importState
        function onProgressChanged() {
            if (importState.progressShown && !progress.visible) progress.open()
            else if (!importState.progressShown && progress.visible) progress.close()
        }
    }

    ResponsiveDialog {
        id: dialog
        objectName: "transcriptImportDialog"
        parent: Overlay.overlay
        property bool accepted: false
        cornerRadius: 12
        onClosed: if (accepted) { accepted = false; importState.confirm() }

        Flickable {
            width: dialog.width
            height: Math.min(column.implicitHeight + 48, dialog.windowHeight * 0.85)
            implicitHeight: column.implicitHeight + 48
            contentHeight: column.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 0
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 4
                    Text {
                        text: L10n.t.importTranscriptTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 20
                        font.bold: true
                        color: ComponentTheme.onSurface
                    }
                    HelpLinkButton {
                        objectName: "transcriptImportHelp"
                        helpTooltip: L10n.t.learnMoreAboutImportingTranscripts
                        onClicked: importState.openHelp()
                    }
                }
                Text {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    text: L10n.t.importTranscriptDescription
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 14
                    color: ComponentTheme.onSurfaceVariant
                }
                SessionConfigurationSelector {
                    objectName: "transcriptImportConfiguration"
                    Layout.topMargin: 24
                    Layout.fillWidth: true
                    model: importState.configuration
                    namePrefix: "transcriptImport"
                    onSessionTypePickerRequested: AppShell.pickerDialogs.showSessionTypes()
                }
                ScrollView {
                    Layout.topMargin: 24
                    Layout.fillWidth: true
                    Layout.preferredHeight: 150
                    background: Rectangle {
                        radius: 8
                        color: "transparent"
                        border.width: field.activeFocus ? 2 : 1
                        border.color: field.activeFocus ? ComponentTheme.primary : ComponentTheme.cardBorder
                    }
                    TextArea {
                        id: field
                        objectName: "transcriptImportField"
                        placeholderText: L10n.t.pasteTranscriptHint
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        verticalAlignment: TextEdit.AlignTop
                        color: ComponentTheme.onSurface
                        background: null
                        Component.onCompleted: importState.setDocument(textDocument)
                    }
                }
                RowLayout {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "transcriptImportCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: dialog.close()
                    }
                    RoziPrimaryButton {
                        objectName: "transcriptImportConfirm"
                        label: L10n.t.importTranscript
                        hasAction: importState.hasText
                        onClicked: {
                            dialog.accepted = true
                            dialog.close()
                        }
                    }
                }
            }
        }
    }

    // The import's progress: it closes only through its own "Cancel" or the end of the import.
    ResponsiveDialog {
        id: progress
        objectName: "transcriptImportProgress"
        parent: Overlay.overlay
        barrierDismissible: false
        ColumnLayout {
            width: progress.width
            spacing: 16
            Item { implicitHeight: 8 }
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: progress.visible }
            Text {
                objectName: "transcriptImportProgressText"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: importState.progressText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 14
                color: ComponentTheme.onSurface
            }
            Button {
                objectName: "transcriptImportProgressCancel"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 16
                flat: true
                text: L10n.t.cancel
                onClicked: importState.cancelProgress()
            }
        }
    }
}
