import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The to-dos of all sessions of a topic: under due-date headings or one heading per meeting, with
// the completed to-dos folded behind a toggle. It draws its model's flattened list; every change
// to a to-do goes back through the model to the topic screen.
Item {
    id: root
    objectName: "topic-todos-content-frame"
    property var model: null
    readonly property var items: model ? model.items : []
    readonly property bool readOnly: model !== null && model.readOnly

    // Shown while the topic's sessions load.
    BusyIndicator {
        objectName: "topic-todos-loading"
        anchors.centerIn: parent
        visible: root.model !== null && root.model.loading
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        visible: root.model !== null && !root.model.loading
        spacing: 8

        // The grouping control, shown while there are to-dos to group.
        ItemDelegate {
            id: organizationButton
            objectName: "topic-todos-organization"
            visible: root.model !== null && root.model.hasEntries
            Accessible.name: L10n.t.topicTodosOrganizeControlLabel
            padding: 6
            background: Rectangle {
                radius: 6
                color: organizationButton.hovered ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
            }
            contentItem: RowLayout {
                spacing: 6
                Text {
                    text: root.model && root.model.organization === "session" ? "\uE0CC" : "\uE063"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 14
                    color: ComponentTheme.onSurfaceVariant
                }
                Text {
                    objectName: "topic-todos-organization-label"
                    textFormat: Text.PlainText
                    text: root.model && root.model.organization === "session" ? L10n.t.topicTodosOrganizeBySession
                                                                               : L10n.t.topicTodosOrganizeByDueDate
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
                Text {
                    text: "\uE06D"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 14
                    color: ComponentTheme.onSurfaceVariant
                }
            }
            onClicked: organizationMenu.popup(organizationButton, 0, organizationButton.height)
            Menu {
                id: organizationMenu
                objectName: "topic-todos-organization-menu"
                Repeater {
                    model: [{name: "dueDate", icon: "\uE063"}, {name: "session", icon: "\uE0CC"}]
                    delegate: MenuItem {
                        required property var modelData
                        objectName: "topic-todos-organize-" + modelData.name
                        text: modelData.name === "session" ? L10n.t.topicTodosOrganizeBySession : L10n.t.topicTodosOrganizeByDueDate
                        checkable: true
                        checked: root.model !== null && root.model.organization === modelData.name
                        onTriggered: if (root.model) root.model.chooseOrganization(modelData.name)
                    }
                }
            }
        }

        // The read-only notice of a shared topic.
        Rectangle {
            objectName: "topic-todos-read-only"
            Layout.fillWidth: true
            visible: root.readOnly
            radius: 8
            color: ComponentTheme.dark ? "#1F2A33" : "#EEF3F7"
            border.width: 1
            border.color: ComponentTheme.cardBorder
            implicitHeight: noticeRow.implicitHeight + 16
            RowLayout {
                id: noticeRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Text {
                    objectName: "topic-todos-read-only-icon"
                    text: "\uE0F9"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: ComponentTheme.onSurfaceVariant
                }
                Text {
                    Layout.fillWidth: true
                    text: root.model ? root.model.readOnlyNotice : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: ComponentTheme.text
                }
            }
        }

        // No to-dos: an icon and a line, centred in the space left.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.model !== null && !root.model.hasEntries
            Column {
                anchors.centerIn: parent
                spacing: 8
                Text {
                    objectName: "topic-todos-empty-icon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\uE0F7"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 36
                    color: ComponentTheme.onSurfaceVariant
                }
                Text {
                    text: L10n.t.topicTodosEmptyState
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.onSurfaceVariant
                }
            }
        }

        ListView {
            id: list
            objectName: "topic-todos-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.model !== null && root.model.hasEntries
            clip: true
            spacing: 4
            model: root.items
            boundsBehavior: Flickable.StopAtBounds
            delegate: Loader {
                required property var modelData
                width: ListView.view ? ListView.view.width : 0
                sourceComponent: modelData.type === "header" ? headerItem : modelData.type === "toggle" ? toggleItem : rowItem
            }
        }
    }

    Component {
        id: headerItem
        RowLayout {
            readonly property var entryData: parent ? parent.modelData : ({})
            objectName: entryData.objectName || ""
            spacing: 8
            Text {
                objectName: "topic-todos-section-title"
                Layout.topMargin: 12
                text: parent.entryData.title || ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            CountBadge {
                objectName: parent.entryData.countObjectName || ""
                Layout.topMargin: 12
                count: parent.entryData.count || 0
            }
            Item { Layout.fillWidth: true }
        }
    }

    Component {
        id: toggleItem
        ItemDelegate {
            id: toggle
            readonly property var entryData: parent ? parent.modelData : ({})
            objectName: "topic-todos-completed-toggle"
            Accessible.name: entryData.label || ""
            padding: 6
            background: Item {}
            contentItem: RowLayout {
                spacing: 8
                Text {
                    text: L10n.t.topicTodosCompletedSection
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                CountBadge {
                    objectName: "topic-todos-completed-count"
                    count: toggle.entryData.count || 0
                }
                Text {
                    objectName: toggle.entryData.expanded ? "topic-todos-expanded-icon" : "topic-todos-collapsed-icon"
                    text: toggle.entryData.expanded ? "\uE070" : "\uE06D"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 14
                    color: ComponentTheme.onSurfaceVariant
                }
                Item { Layout.fillWidth: true }
            }
            onClicked: if (root.model) root.model.toggleCompleted()
        }
    }

    Component {
        id: rowItem
        Column {
            readonly property var entryData: parent ? parent.modelData : ({})
            objectName: entryData.objectName || ""
            spacing: 0
            TodoItem {
                width: parent.width
                todo: parent.entryData.todo || ({})
                isReadOnly: root.readOnly
                showExport: parent.entryData.canExport === true
                onExportRequested: todoId => { if (root.model) root.model.exportTodo(todoId) }
                onToggleRequested: (todoId, completed) => { if (root.model) root.model.toggleTodo(todoId, completed) }
                onUpdateRequested: (todoId, text, dueDate) => { if (root.model) root.model.updateTodo(todoId, text, dueDate) }
                onDeleteRequested: todoId => { if (root.model) root.model.deleteTodo(todoId) }
            }
            Text {
                visible: text !== ""
                leftPadding: 36
                text: parent.entryData.sessionTitle || ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ComponentTheme.onSurfaceVariant
                elide: Text.ElideRight
                width: parent.width
            }
        }
    }
}
