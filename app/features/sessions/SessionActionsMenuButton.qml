import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The session actions menu of the mobile layout: a "more" button whose menu is built when it opens.
ToolbarIconButton {
    id: root
    objectName: "session-actions-overflow-menu"
    property var model: null
    signal chosen(string value)
    iconText: "\uE0B7"
    tooltip: L10n.t.sessionActionsMenuTooltip
    property var entries: []
    onClicked: {
        entries = model ? model.sessionActionsMenuEntries() : []
        menu.popup(0, root.height + 4)
    }

    Menu {
        id: menu
        objectName: "sessionActionsMenu"
        width: Math.max(200, Math.min(320, implicitWidth))
        background: Rectangle {
            implicitWidth: 200
            radius: 8
            color: ComponentTheme.surface
            border.width: 1
            border.color: ComponentTheme.cardBorder
        }
        Repeater {
            model: root.entries
            delegate: MenuItem {
                id: entry
                required property var modelData
                objectName: modelData.divider ? "sessionActionsDivider" : "sessionAction_" + modelData.id
                Accessible.name: modelData.divider ? "" : modelData.label
                Accessible.role: modelData.divider ? Accessible.Separator : Accessible.MenuItem
                enabled: !modelData.divider
                implicitHeight: modelData.divider ? 16 : 48
                contentItem: Item {
                    implicitWidth: row.implicitWidth
                    Rectangle {
                        visible: entry.modelData.divider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: ComponentTheme.cardBorder
                    }
                    RowLayout {
                        id: row
                        visible: !entry.modelData.divider
                        anchors.fill: parent
                        spacing: 8
                        Text {
                            text: entry.modelData.icon
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.onSurface
                        }
                        Text {
                            Layout.fillWidth: true
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            color: ComponentTheme.onSurface
                        }
                    }
                }
                onTriggered: if (!modelData.divider) root.chosen(modelData.id)
            }
        }
    }
}
