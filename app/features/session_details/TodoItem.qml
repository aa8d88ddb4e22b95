import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One to-do: its box, text and due date, with a menu to export, edit or delete it; the inline editor while
// editing, a red strip while a deletion waits for its confirmation. It stores nothing: every action
// is a signal that the screen showing it handles.
Item {
    id: root
    objectName: "todoItem"
    // {key, id, text, completed, dueText, dueDate}, with `exported` and `exporting` where the row
    // offers the export.
    property var todo: ({})
    property bool isReadOnly: false
    property bool showExport: false
    property bool editing: false
    property bool confirmingDelete: false
    // Checks an edited text: "" when it may be saved, else the error to show.
    property var validateText: function(text) { return "" }
    signal toggleRequested(string todoId, bool completed)
    signal updateRequested(string todoId, string text, string dueDate)
    signal deleteRequested(string todoId)
    signal exportRequested(string todoId)

    // The strip and the editor close as their action is sent: closing them ends their own scope, and
    // the action may replace this row.
    function confirmDelete() {
        const todoId = root.todo.id
        root.confirmingDelete = false
        root.deleteRequested(todoId)
    }
    function saveEdit(text, dueDate) {
        const todoId = root.todo.id
        root.editing = false
        root.updateRequested(todoId, text, dueDate)
    }

    implicitHeight: editing && !isReadOnly ? editor.height
                  : confirmingDelete && !isReadOnly ? strip.height : row.implicitHeight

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
            // The check box is the reader's and the keyboard's control of the row.
            Accessible.ignored: true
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
                Accessible.name: root.todo.text ?? ""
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
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: root.todo.completed === true ? ComponentTheme.textSecondary : ComponentTheme.text
                }
                Text {
                    objectName: "todoItemDue"
                    Layout.fillWidth: true
                    visible: (root.todo.dueText ?? "") !== ""
                    text: L10n.m.get("topicOverviewInsightDue", [root.todo.dueText ?? ""])
                    textFormat: Text.PlainText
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
                onClicked: {
                    menuLoader.active = true
                    menuLoader.item.popup()
                }
                // Built on the first press: a list shows many rows and few menus.
                Loader {
                    id: menuLoader
                    active: false
                    sourceComponent: Menu {
                        objectName: "todoItemMenu"
                        parent: menuLoader.parent
                        MenuItem {
                            id: exportEntry
                            objectName: "todoItemExport"
                            visible: root.showExport
                            height: visible ? implicitHeight : 0
                            enabled: root.todo.exporting !== true
                            text: root.todo.exporting === true ? L10n.t.todoItemExporting
                                : root.todo.exported === true ? L10n.t.todoItemReExport : L10n.t.todoItemExportToCloud
                            contentItem: RowLayout {
                                spacing: 8
                                BusyIndicator {
                                    visible: root.todo.exporting === true
                                    running: visible
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 16
                                }
                                Text {
                                    objectName: root.todo.exported === true ? "todo-item-exported-indicator" : "todoItemExportIcon"
                                    visible: root.todo.exporting !== true
                                    text: root.todo.exported === true ? "\uE06C" : "\uE19E"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 16
                                    color: root.todo.exported === true ? "#43A047" : exportEntry.palette.windowText
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: exportEntry.text
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    // The menu's own colours, as its other entries use them.
                                    color: exportEntry.palette.windowText
                                    opacity: exportEntry.enabled ? 1 : 0.5
                                    elide: Text.ElideRight
                                }
                            }
                            onTriggered: root.exportRequested(root.todo.id)
                        }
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
    }

    // The confirmation strip, built while it shows.
    Loader {
        id: strip
        active: root.confirmingDelete && !root.isReadOnly
        visible: active
        anchors.left: parent.left
        anchors.right: parent.right
        height: item ? item.implicitHeight : 0
        sourceComponent: Rectangle {
            objectName: "todoItemDeleteStrip"
            implicitHeight: 44
            radius: 8
            color: ComponentTheme.dark ? "#33E53935" : "#1AE53935"
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 8
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.todoItemDeleteConfirm
                    textFormat: Text.PlainText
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
                    onClicked: root.confirmDelete()
                }
            }
        }
    }

    // The inline editor, built while it shows (it takes the to-do's values as it is built).
    Loader {
        id: editor
        active: root.editing && !root.isReadOnly
        visible: active
        anchors.left: parent.left
        anchors.right: parent.right
        height: item ? item.implicitHeight : 0
        sourceComponent: TodoEditView {
            objectName: "todoEditView"
            active: true
            todo: root.todo
            validateText: root.validateText
            onSaveRequested: (text, dueDate) => root.saveEdit(text, dueDate)
            onCancelRequested: root.editing = false
        }
    }
}
