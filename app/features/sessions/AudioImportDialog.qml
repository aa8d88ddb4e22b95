import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Rozi

// The audio and video file import: the file (picked here, or the one dropped on the window), the
// session type, language, topic and context of the new session; "Import" starts it and the dialog
// closes onto the sessions page, where the import's progress tile is. `show(path)` opens it, or
// only warns while another import runs.
Item {
    id: root
    objectName: "audioImportDialogHost"
    visible: false
    readonly property alias dialogState: importState
    readonly property alias dialog: dialog
    signal closed()

    function show(path) {
        if (!importState.open(path || "")) {
            root.closed()
            return
        }
        dialog.open()
    }

    AudioImportDialogState {
        id: importState
        onStarted: {
            dialog.close()
            if (AppShell.dashboard) AppShell.dashboard.navigationIndex = 1
        }
    }

    FileDialog {
        id: picker
        objectName: "audioImportPicker"
        title: L10n.t.importAudioFile
        currentFolder: PickerFolders.documents()
        fileMode: FileDialog.OpenFile
        nameFilters: importState.nameFilters
        onAccepted: importState.filePicked(selectedFile)
    }

    ResponsiveDialog {
        id: dialog
        objectName: "audioImportDialog"
        parent: Overlay.overlay
        cornerRadius: 12
        onClosed: root.closed()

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
                        text: L10n.t.importAudioOrVideoFile
                        textFormat: Text.PlainText
                        font.pixelSize: 20
                        font.bold: true
                        color: ComponentTheme.onSurface
                    }
                    HelpLinkButton {
                        objectName: "audioImportHelp"
                        helpTooltip: L10n.t.learnMoreAboutImportingFiles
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
                Rectangle {
                    Layout.topMargin: 24
                    Layout.fillWidth: true
                    implicitHeight: fileRow.implicitHeight + 24
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: importState.fileProblem !== "" ? ComponentTheme.errorRed : ComponentTheme.cardBorder
                    RowLayout {
                        id: fileRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        Text {
                            text: "\uE55A"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 22
                            color: ComponentTheme.primary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "audioImportFileName"
                                Layout.fillWidth: true
                                text: importState.hasFile ? importState.fileName : L10n.t.importSelectFile
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: ComponentTheme.onSurface
                            }
                            Text {
                                objectName: "audioImportFileProblem"
                                Layout.fillWidth: true
                                visible: importState.fileProblem !== ""
                                text: importState.fileProblem
                                textFormat: Text.PlainText
                                wrapMode: Text.WordWrap
                                font.pixelSize: 12
                                color: ComponentTheme.errorRed
                            }
                        }
                        Button {
                            objectName: "audioImportChooseFile"
                            flat: true
                            text: importState.hasFile ? L10n.t.importChooseAnother : L10n.t.importChooseFile
                            onClicked: picker.open()
                        }
                    }
                }
                SessionConfigurationSelector {
                    objectName: "audioImportConfiguration"
                    Layout.topMargin: 24
                    Layout.fillWidth: true
                    model: importState.configuration
                    namePrefix: "audioImport"
                    onSessionTypePickerRequested: AppShell.pickerDialogs.showSessionTypes()
                }
                Text {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    text: L10n.t.importMayTakeMinutes
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 12
                    color: ComponentTheme.onSurfaceVariant
                }
                RowLayout {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "audioImportCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: dialog.close()
                    }
                    RoziPrimaryButton {
                        objectName: "audioImportConfirm"
                        label: L10n.t.import
                        hasAction: importState.canImport
                        onClicked: importState.confirm()
                    }
                }
            }
        }
    }
}
