import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Rozi

// What local AI keeps on this machine: the storage the downloaded models use, the memory bar, the
// downloaded catalogue models with their delete action, and the user-added GGUF files (added and
// removed here; the files stay where they are).
Flickable {
    id: root
    objectName: "localAiManageView"
    property var model: null
    signal deleteRequested(string name)
    implicitHeight: Math.min(column.implicitHeight, 560)
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column
        x: 24
        width: root.width - 48
        spacing: 14

        Text {
            objectName: "localAiStorageUsed"
            Layout.fillWidth: true
            text: root.model ? root.model.storageUsedText : ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: ComponentTheme.text
        }

        LocalAiMemoryBar {
            Layout.fillWidth: true
            bar: root.model ? root.model.memoryBar : ({})
        }

        Text {
            text: L10n.t.localAiDownloadedModelsHeader
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: ComponentTheme.text
        }
        Text {
            objectName: "localAiNoDownloadedModels"
            visible: !root.model || root.model.downloadedRows.length === 0
            text: L10n.t.localAiNoDownloadedModels
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        // Both lists stand in list views of their own, as tall as their content: the layout holds
        // only the views, so it never reads a row freed when the model changes.
        ListView {
            objectName: "localAiDownloadedModels"
            Layout.fillWidth: true
            implicitHeight: contentHeight
            interactive: false
            visible: count > 0
            spacing: 14
            model: root.model ? root.model.downloadedRows : []
            delegate: RowLayout {
                required property var modelData
                objectName: "local-ai-downloaded-" + modelData.name
                width: parent ? parent.width : 0
                spacing: 8
                // A long name wraps rather than pushing the size and the action out of the view.
                Text {
                    Layout.fillWidth: true
                    text: modelData.name
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 13
                    font.weight: 600
                    color: ComponentTheme.text
                }
                Text {
                    text: modelData.size
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                ModelRemoveAction {
                    objectName: "local-ai-delete-" + modelData.name
                    label: L10n.t.localAiDeleteModel
                    semanticLabel: modelData.removeTooltip
                    onClicked: root.deleteRequested(modelData.name)
                }
            }
        }

        Text {
            objectName: "localAiManageStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.model ? root.model.managerStatusText : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: ComponentTheme.errorRed
        }

        // User-added models.
        Text {
            Layout.topMargin: 6
            text: L10n.t.localAiCustomModelsHeader
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: ComponentTheme.text
        }
        Text {
            Layout.fillWidth: true
            text: L10n.t.localAiCustomModelsExplainer
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        ListView {
            objectName: "localAiCustomModels"
            Layout.fillWidth: true
            implicitHeight: contentHeight
            interactive: false
            visible: count > 0
            spacing: 14
            model: root.model ? root.model.customCards : []
            delegate: Rectangle {
                required property var modelData
                objectName: "local-ai-custom-" + modelData.key
                width: parent ? parent.width : 0
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: ComponentTheme.divider
                clip: true
                implicitHeight: customCard.implicitHeight + 2
                ModelPickerCard {
                    id: customCard
                    x: 1
                    y: 1
                    width: parent.width - 2
                    card: modelData
                    onRemoveClicked: confirm.show(root.model.removeCustomTitle(), root.model.removeCustomBody(card.key),
                                                  L10n.t.localAiCustomModelRemove,
                                                  function() { root.model.removeCustomModel(card.key) })
                }
            }
        }
        Button {
            objectName: "local_ai_add_custom_model"
            text: L10n.t.localAiCustomModelAdd
            onClicked: filePicker.open()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 16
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
                text: L10n.t.localAiEarlyTechnologyWarning
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
    }

    FileDialog {
        id: filePicker
        title: L10n.t.localAiCustomModelAdd
        currentFolder: PickerFolders.documents()
        fileMode: FileDialog.OpenFile
        onAccepted: if (root.model) root.model.addCustomModelFile(selectedFile.toString())
    }
    LocalAiConfirmDialog { id: confirm }
}
