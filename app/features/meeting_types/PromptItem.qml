import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One custom prompt: its text with edit and delete, the delete question (which withdraws itself
// after 5 seconds) or the edit view.
Item {
    id: root
    property string promptId
    property string promptText
    property var listModel
    property bool confirmingDeletion: false
    property bool editing: false
    objectName: "promptItem-" + promptId
    implicitHeight: editing ? editView.implicitHeight : confirmingDeletion ? confirmStrip.implicitHeight : plain.implicitHeight

    Connections {
        target: root.listModel
        function onEditSaved(id) { if (id === root.promptId) root.editing = false }
    }
    Timer {
        id: withdraw
        objectName: "deleteWithdrawTimer"
        interval: 5000
        onTriggered: root.confirmingDeletion = false
    }

    RowLayout {
        id: plain
        anchors.left: parent.left
        anchors.right: parent.right
        visible: !root.editing && !root.confirmingDeletion
        spacing: 4
        Text {
            objectName: "promptText"
            Layout.fillWidth: true
            text: root.promptText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: 14
            color: ComponentTheme.text
        }
        MiniIconButton {
            objectName: "editPromptButton"
            iconText: "\uE1F9"
            tooltip: L10n.t.edit
            onClicked: root.editing = true
        }
        MiniIconButton {
            objectName: "deletePromptButton"
            iconText: "\uE18E"
            tooltip: L10n.t.delete
            onClicked: { root.confirmingDeletion = true; withdraw.restart() }
        }
    }

    Rectangle {
        id: confirmStrip
        objectName: "deletePromptConfirm"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.confirmingDeletion && !root.editing
        implicitHeight: confirmRow.implicitHeight + 8
        radius: 6
        color: ComponentTheme.dark ? "#3B1D1D" : "#FDECEC"
        RowLayout {
            id: confirmRow
            anchors.fill: parent
            anchors.margins: 4
            spacing: 8
            Text {
                text: "\uE18E"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 15
                color: ComponentTheme.errorRed
            }
            Text {
                Layout.fillWidth: true
                text: L10n.t.deletePromptConfirmation
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ComponentTheme.dark ? "#FF8A80" : "#B71C1C"
                elide: Text.ElideRight
            }
            Button {
                objectName: "cancelDeletePrompt"
                flat: true
                text: L10n.t.cancel
                palette.buttonText: ComponentTheme.textSecondary
                onClicked: { withdraw.stop(); root.confirmingDeletion = false }
            }
            Button {
                objectName: "confirmDeletePrompt"
                flat: true
                text: L10n.t.delete
                palette.buttonText: ComponentTheme.errorRed
                onClicked: { withdraw.stop(); root.listModel.deletePrompt(root.promptId) }
            }
        }
    }

    ColumnLayout {
        id: editView
        objectName: "promptEditView"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.editing
        spacing: 8
        onVisibleChanged: if (visible) { editField.text = root.promptText; editField.errorText = "" }
        PromptTextArea {
            id: editField
            objectName: "editPromptField"
            Layout.fillWidth: true
            hintText: "Edit your prompt..."
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelEditPrompt"
                flat: true
                text: L10n.t.cancel
                palette.buttonText: ComponentTheme.textSecondary
                onClicked: root.editing = false
            }
            Button {
                objectName: "saveEditPrompt"
                flat: true
                text: L10n.t.save
                palette.buttonText: ComponentTheme.primary
                onClicked: {
                    const message = root.listModel.validate(editField.text)
                    editField.errorText = message
                    if (message.length === 0) root.listModel.saveEdit(root.promptId, editField.text)
                }
            }
        }
    }
}
