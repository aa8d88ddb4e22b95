import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The user's saved session contexts: a row per context (sorted by title) with make-default or stop,
// edit and delete (after a confirmation), the empty text, and the button that adds one. It hosts
// the context editor for its own requests; the list follows the controller by itself.
ColumnLayout {
    id: root
    objectName: "sessionContextList"
    spacing: 12
    property alias model: contexts

    SessionContextListModel { id: contexts }

    Item {
        Layout.fillWidth: true
        implicitHeight: busy.implicitHeight
        visible: contexts.isLoading
        BusyIndicator {
            id: busy
            objectName: "sessionContextsLoading"
            anchors.horizontalCenter: parent.horizontalCenter
            running: contexts.isLoading
        }
    }

    // The rows stand in a list view of their own, as tall as its content: the layout holds only the
    // view, so it never reads a row freed when a load, save or deletion gives new rows.
    ListView {
        objectName: "sessionContextRows"
        Layout.fillWidth: true
        implicitHeight: contentHeight
        interactive: false
        visible: count > 0
        spacing: 12
        model: contexts.isLoading ? [] : contexts.rows
        delegate: Rectangle {
            id: row
            required property var modelData
            objectName: "context-row-" + modelData.id
            width: parent ? parent.width : 0
            implicitHeight: content.implicitHeight + 24
            radius: 10
            color: ComponentTheme.card
            border.color: ComponentTheme.cardBorder
            border.width: 1
            activeFocusOnTab: true
            Accessible.role: Accessible.ListItem
            Accessible.name: row.modelData.title
            Accessible.focusable: true
            Accessible.onPressAction: contexts.editContext(row.modelData.id)
            Keys.onReturnPressed: contexts.editContext(row.modelData.id)
            Keys.onEnterPressed: contexts.editContext(row.modelData.id)
            Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) contexts.editContext(row.modelData.id) }
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                visible: row.activeFocus
                color: Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b, 0.08)
            }
            TapHandler { onTapped: contexts.editContext(row.modelData.id) }
            RowLayout {
                id: content
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "context-title"
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.text
                    }
                    Text {
                        objectName: "context-content"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: row.modelData.content
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        objectName: "context-usage"
                        Layout.fillWidth: true
                        visible: row.modelData.isSelected
                        text: row.modelData.usageLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ComponentTheme.accentText
                    }
                }
                MiniIconButton {
                    objectName: "context-star-" + row.modelData.id
                    Layout.alignment: Qt.AlignTop
                    iconText: "\uE176"
                    visible: !row.modelData.isDefault
                    tooltip: row.modelData.starTooltip
                    onClicked: contexts.toggleDefault(row.modelData.id)
                }
                // The default's star, filled in the accent colour.
                AbstractButton {
                    id: filledStar
                    objectName: "context-star-" + row.modelData.id
                    Layout.alignment: Qt.AlignTop
                    visible: row.modelData.isDefault
                    implicitWidth: 26
                    implicitHeight: 26
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: row.modelData.starTooltip
                    ToolTip.visible: hovered
                    ToolTip.delay: 400
                    ToolTip.text: row.modelData.starTooltip
                    HoverHandler { cursorShape: RoziStyle.clickCursor(filledStar.enabled) }
                    background: Rectangle {
                        radius: 6
                        color: filledStar.hovered ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
                    }
                    contentItem: Text {
                        text: "\uE176"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 17
                        color: ComponentTheme.accent
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: contexts.toggleDefault(row.modelData.id)
                }
                MiniIconButton {
                    objectName: "context-edit-" + row.modelData.id
                    Layout.alignment: Qt.AlignTop
                    iconText: "\uE1F9"
                    tooltip: L10n.t.edit
                    onClicked: contexts.editContext(row.modelData.id)
                }
                MiniIconButton {
                    objectName: "context-delete-" + row.modelData.id
                    Layout.alignment: Qt.AlignTop
                    iconText: "\uE18E"
                    tooltip: L10n.t.delete
                    onClicked: deleteDialog.ask(row.modelData.id)
                }
            }
        }
    }

    Text {
        objectName: "sessionContextsEmpty"
        Layout.fillWidth: true
        visible: !contexts.isLoading && contexts.rows.length === 0
        text: L10n.t.contextsEmpty
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: ComponentTheme.textSecondary
    }

    Button {
        id: addButton
        objectName: "addSessionContextButton"
        Layout.fillWidth: true
        visible: !contexts.isLoading
        flat: true
        text: L10n.t.addSessionContext
        background: Rectangle {
            radius: 8
            color: addButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
            border.color: ComponentTheme.secondaryBorder
            border.width: 1
        }
        contentItem: Row {
            spacing: 8
            Item { width: (addButton.availableWidth - addIcon.width - addLabel.width - 8) / 2; height: 1 }
            Text {
                id: addIcon
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE13D"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.secondaryForeground
            }
            Text {
                id: addLabel
                anchors.verticalCenter: parent.verticalCenter
                text: addButton.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ComponentTheme.secondaryForeground
            }
        }
        onClicked: contexts.addContext()
    }

    SessionContextEditor {
        parent: Overlay.overlay
        z: 10
        source: contexts.editors
        active: root.visible
    }

    // The delete confirmation: only "Delete" deletes.
    ResponsiveDialog {
        id: deleteDialog
        objectName: "context-delete-dialog"
        parent: Overlay.overlay
        z: 10
        property string contextId
        function ask(id) {
            contextId = id
            open()
        }
        RoziModal {
            headline: L10n.t.deleteSessionContext
            onDismissed: deleteDialog.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: L10n.t.deleteSessionContextConfirmation
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "context-delete-cancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: deleteDialog.close()
                    }
                    Button {
                        objectName: "context-delete-confirm"
                        text: L10n.t.delete
                        palette.button: ComponentTheme.errorFill
                        palette.buttonText: "white"
                        onClicked: {
                            deleteDialog.close()
                            contexts.deleteContext(deleteDialog.contextId)
                        }
                    }
                }
            }
        }
    }
}
