import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One to-do: its box, text and due date, with a menu to edit or delete it; the inline editor while
// editing, a red strip while a deletion waits for its confirmation. It stores nothing: every action
// is a signal that the screen showing it handles.
Item {
    id: root
    objectName: "todoItem"
    // {key, id, text, completed, dueText, dueDate}.
    property var todo: ({})
    property bool isReadOnly: false
    property bool editing: false
    property bool confirmingDelete: false
    // Checks an edited text: "" when it may be saved, else the error to show.
    property var validateText: function(text) { return "" }
    signal toggleRequested(string todoId, bool completed)
    signal updateRequested(string todoId, string text, string dueDate)
    signal deleteRequested(string todoId)

    implicitHeight: editing && !isReadOnly ? editor.implicitHeight
                  : confirmingDelete && !isReadOnly ? strip.implicitHeight : row.implicitHeight

    // The row.
    Item {
        id: row
        objectName: "todoItemRow"
        visible: !(root.editing || root.confirmingDelete) || root.isReadOnly
        anchors.left: parent.left
        anchors.right: parent.right
        implicitHeight: Math.max(36, texts.implicitHeight + 12)

        MouseArea {
            objectName: "todoItemTapArea"
            anchors.fill: parent
            enabled: !root.isReadOnly
            cursorShape: RoziStyle.clickCursor(enabled)
            onClicked: root.toggleRequested(root.todo.id, !root.todo.completed)
        }
        RowLayout {
            anchors.fill: parent
            spacing: 8
            RoziCheckbox {
                objectName: "todoItemCheckbox"
                Layout.alignment: Qt.AlignTop
                value: root.todo.completed === true
                interactive: !root.isReadOnly
                onToggled: value => root.toggleRequested(root.todo.id, value)
            }
            ColumnLayout {
                id: texts
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 2
                Text {
                    objectName: "todoItemText"
                    Layout.fillWidth: true
                    text: root.todo.text ?? ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: root.todo.completed === true ? ComponentTheme.textSecondary : ComponentTheme.text
                }
                Text {
                    objectName: "todoItemDue"
                    Layout.fillWidth: true
                    visible: (root.todo.dueText ?? "") !== ""
                    text: L10n.m.get("topicOverviewInsightDue", [root.todo.dueText ?? ""])
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                }
            }
            MiniIconButton {
                objectName: "todo-item-actions"
                visible: !root.isReadOnly
                Layout.alignment: Qt.AlignTop
                iconText: "\uE0B7"
                tooltip: L10n.t.todoItemMoreActionsTooltip
                onClicked: menu.popup()
                Menu {
                    id: menu
                    objectName: "todoItemMenu"
                    MenuItem {
                        objectName: "todoItemEdit"
                        text: L10n.t.todoItemEditAction
                        onTriggered: { root.confirmingDelete = false; root.editing = true }
                    }
                    MenuItem {
                        objectName: "todoItemDelete"
                        text: L10n.t.todoItemDeleteAction
                        onTriggered: { root.editing = false; root.confirmingDelete = true }
                    }
                }
            }
        }
    }

    // The confirmation strip.
    Rectangle {
        id: strip
        objectName: "todoItemDeleteStrip"
        visible: root.confirmingDelete && !root.isReadOnly
        anchors.left: parent.left
        anchors.right: parent.right
        implicitHeight: 44
        height: implicitHeight
        radius: 8
        color: ComponentTheme.dark ? "#33E53935" : "#1AE53935"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            Text {
                Layout.fillWidth: true
                text: L10n.t.todoItemDeleteConfirm
                font.pixelSize: 14
                color: ComponentTheme.text
                elide: Text.ElideRight
            }
            Button {
                objectName: "todoItemDeleteCancel"
                text: L10n.t.cancel
                flat: true
                onClicked: root.confirmingDelete = false
            }
            Button {
                objectName: "todoItemDeleteConfirm"
                text: L10n.t.delete
                flat: true
                palette.buttonText: "#E53935"
                onClicked: {
                    root.deleteRequested(root.todo.id)
                    root.confirmingDelete = false
                }
            }
        }
    }

    TodoEditView {
        id: editor
        objectName: "todoEditView"
        visible: root.editing && !root.isReadOnly
        active: visible
        anchors.left: parent.left
        anchors.right: parent.right
        todo: root.todo
        validateText: root.validateText
        onSaveRequested: (text, dueDate) => {
            root.updateRequested(root.todo.id, text, dueDate)
            root.editing = false
        }
        onCancelRequested: root.editing = false
    }
}
