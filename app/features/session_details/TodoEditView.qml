import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The inline editor of one to-do: its text (required) and an optional due date in any wording.
ColumnLayout {
    id: root
    objectName: "todoEditView"
    property var todo: ({})
    property bool active: false
    property var validateText: function(text) { return "" }
    property string errorText: ""
    signal saveRequested(string text, string dueDate)
    signal cancelRequested()
    spacing: 8

    // Each opening starts from the to-do's values; an editor built open starts at once.
    onActiveChanged: if (active) begin()
    Component.onCompleted: if (active) begin()

    function begin() {
        textField.text = root.todo.text ?? ""
        dueField.text = root.todo.dueDate ?? ""
        root.errorText = ""
        textField.inputItem.forceActiveFocus()
    }

    function save() {
        const error = root.validateText(textField.text)
        root.errorText = error
        if (error === "") root.saveRequested(textField.text.trim(), dueField.text.trim())
    }

    RoziTextField {
        id: textField
        objectName: "todoEditText"
        Layout.fillWidth: true
        label: L10n.t.todoEditTextLabel
        errorText: root.errorText
        onTextChanged: if (root.errorText !== "" && text.trim() !== "") root.errorText = ""
        Connections {
            target: textField.inputItem
            function onAccepted() { root.save() }
        }
    }
    RoziTextField {
        id: dueField
        objectName: "todoEditDueDate"
        Layout.fillWidth: true
        label: L10n.t.todoEditDueDateLabel
        hintText: L10n.t.todoEditDueDateHint
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        Button {
            objectName: "todoEditCancel"
            text: L10n.t.cancel
            flat: true
            onClicked: root.cancelRequested()
        }
        Button {
            objectName: "todoEditSave"
            text: L10n.t.save
            onClicked: root.save()
        }
    }
}
