import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Rozi

// The "Files" section of a topic's settings (parentKind "topic") and of a saved context's editor
// ("context"): the parent's files with their state, how far they can be searched on this device, a
// privacy note and the attach button (the system file picker). Its hosts wrap it in an
// AttachmentDropScope whose drops go to attachPaths. Thin over ContextAttachmentsSectionModel.
ColumnLayout {
    id: section
    objectName: "context-attachments-section"
    property string parentKind: "topic"
    property string parentId: ""
    // The hosting editor's side (see the model's `host`).
    property QtObject host: null
    readonly property alias model: sectionModel
    // Dropped files: attached like picked ones.
    function attachPaths(paths) { sectionModel.attachPaths(paths) }
    spacing: 12

    ContextAttachmentsSectionModel {
        id: sectionModel
        objectName: "context-attachments-model"
        parentKind: section.parentKind
        parentId: section.parentId
        host: section.host
        onPickRequested: section.openPicker()
    }

    // The picker and the removal question are made only while they are needed: the section may sit
    // in a dialog of its own (the context editor), which must not hold other popups when it closes.
    Loader {
        id: pickerLoader
        active: false
        sourceComponent: FileDialog {
            objectName: "context-files-picker"
            title: L10n.t.contextAttachFiles
            currentFolder: PickerFolders.documents()
            fileMode: FileDialog.OpenFiles
            nameFilters: sectionModel.nameFilters
            onAccepted: {
                sectionModel.answerPick(selectedFiles)
                Qt.callLater(() => pickerLoader.active = false)
            }
            onRejected: {
                sectionModel.cancelPick()
                Qt.callLater(() => pickerLoader.active = false)
            }
        }
        onLoaded: item.open()
    }
    function openPicker() {
        if (pickerLoader.active && pickerLoader.item) pickerLoader.item.open()
        else pickerLoader.active = true
    }

    Loader {
        id: confirmLoader
        property string attachmentId: ""
        active: false
        onLoaded: item.open()
        sourceComponent: ResponsiveDialog {
            id: confirm
            objectName: "context-file-remove-dialog"
            parent: Overlay.overlay
            onClosed: Qt.callLater(() => confirmLoader.active = false)
            RoziModal {
                headline: L10n.t.attachmentRemoveFileConfirmTitle
                size: RoziModalSize.small
                onDismissed: confirm.close()
                ColumnLayout {
                    x: 24
                    width: parent.width - 48
                    spacing: 16
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: L10n.t.attachmentRemoveFileConfirmBody
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: ComponentTheme.textSecondary
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 16
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "attachment-remove-cancel"
                            flat: true
                            text: L10n.t.cancel
                            onClicked: confirm.close()
                        }
                        Button {
                            id: confirmButton
                            objectName: "attachment-remove-confirm"
                            text: L10n.t.attachmentRemoveFile
                            palette.buttonText: "white"
                            background: Rectangle {
                                radius: 8
                                color: ComponentTheme.errorFill
                                opacity: confirmButton.down ? 0.85 : 1
                            }
                            onClicked: {
                                const id = confirmLoader.attachmentId
                                confirm.close()
                                sectionModel.remove(id)
                            }
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: L10n.t.contextFilesTitle
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: ComponentTheme.text
        }
        Text {
            objectName: "context-files-description"
            Layout.fillWidth: true
            text: section.parentKind === "topic" ? L10n.t.topicFilesHelper : L10n.t.contextFilesDescriptionShort
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
    }

    // How far the parent's files can be searched on this device (only once the parent exists).
    AttachmentEmbeddingStatus {
        Layout.fillWidth: true
        visible: section.parentId.length > 0 && form.length > 0 && (form !== "ready" || statusModel.liveLine)
        parentKind: section.parentKind === "topic" ? 2 : 0  // AttachmentParentKind
        parentId: section.parentId
        filesPending: sectionModel.filesPending
        hasSearchableFiles: sectionModel.hasSearchableFiles
    }

    RowLayout {
        objectName: "context-files-privacy"
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.alignment: Qt.AlignTop
            text: "\uE0F9"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: L10n.t.contextFilesPrivacy
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
    }

    Text {
        objectName: "context-files-status"
        Layout.fillWidth: true
        visible: sectionModel.listState !== "list"
        text: sectionModel.listState === "loading" ? L10n.t.loading
              : sectionModel.listState === "failed" ? L10n.t.contextFilesLoadFailed : L10n.t.contextFilesEmpty
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: ComponentTheme.textSecondary
    }

    // The rows stand in a list view as tall as its content: the section's layout holds only the
    // view, so it never reads a row freed when a file is added, read or removed (each gives new rows).
    ListView {
        objectName: "context-files-list"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: sectionModel.listState === "list"
        spacing: 8
        model: sectionModel.listState === "list" ? sectionModel.rows : []
        delegate: AttachmentFileRow {
            required property var modelData
            width: parent ? parent.width : 0
            entry: modelData
            onRetryRequested: sectionModel.retry(modelData.id)
            onRemoveRequested: {
                confirmLoader.attachmentId = modelData.id
                if (confirmLoader.active && confirmLoader.item) confirmLoader.item.open()
                else confirmLoader.active = true
            }
        }
    }

    Button {
        id: attachButton
        objectName: "context-attach-files"
        // What a reader hears; the row below draws the label with its icon.
        text: L10n.t.contextAttachFiles
        Layout.fillWidth: true
        implicitHeight: 40
        enabled: !sectionModel.attaching
        onClicked: sectionModel.attachPaths([])
        contentItem: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Text {
                text: "\uE12D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 15
                color: ComponentTheme.secondaryForeground
            }
            Text {
                text: L10n.t.contextAttachFiles
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ComponentTheme.secondaryForeground
            }
            Item { Layout.fillWidth: true }
        }
        background: Rectangle {
            radius: 8
            color: attachButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
            border.width: 1
            border.color: ComponentTheme.secondaryBorder
            opacity: attachButton.enabled ? 1 : 0.5
            FocusFrame { objectName: "contextAttachFilesFocusRing"; visible: attachButton.visualFocus; radius: 10 }
        }
    }
}
