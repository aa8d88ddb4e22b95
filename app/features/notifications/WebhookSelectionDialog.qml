import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Choose which webhooks receive an exported session: every row starts ticked; Export (n) hands
// the chosen ids, in the list's order, to `chosen`; Cancel and dismissal hand nothing.
ResponsiveDialog {
    id: root
    objectName: "webhookSelectionDialog"
    // Rows of {id, displayName, shortUrl}.
    property var webhooks: []
    property var selected: ({})
    readonly property int selectedCount: webhooks.filter(function(w) { return root.selected[w.id] === true }).length
    signal chosen(var ids)
    parent: Overlay.overlay

    function choose(rows) {
        webhooks = rows || []
        const flags = {}
        for (let i = 0; i < webhooks.length; ++i) flags[webhooks[i].id] = true
        selected = flags
        open()
    }
    function toggle(id) {
        const flags = Object.assign({}, selected)
        flags[id] = !(flags[id] === true)
        selected = flags
    }

    ColumnLayout {
        width: parent.width
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            width: 48; height: 48; radius: 24
            color: ComponentTheme.surfaceContainerHighest
            Text {
                anchors.centerIn: parent
                text: "\uE102"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 22
                color: ComponentTheme.text
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: L10n.t.selectWebhooksTitle
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            color: ComponentTheme.text
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: L10n.t.selectWebhooksDescription
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
        }
        // The rows stand in a list view of their own, as tall as its content: each choice replaces
        // them, and the layout, holding only the view, never reads a freed row.
        ListView {
            objectName: "webhookSelectionRows"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: contentHeight
            interactive: false
            visible: count > 0
            spacing: 8
            model: root.webhooks
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool on: root.selected[modelData.id] === true
                objectName: "webhookSelectionRow-" + index
                width: parent ? parent.width : 0
                implicitHeight: rowLayout.implicitHeight + 12
                radius: 6
                color: on ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.08) : "transparent"
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.toggle(row.modelData.id)
                }
                RowLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    CheckBox {
                        objectName: "webhookSelectionCheck-" + row.index
                        checked: row.on
                        onToggled: root.toggle(row.modelData.id)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: row.modelData.displayName
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: row.on ? Font.Medium : Font.Normal
                            color: ComponentTheme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: row.modelData.shortUrl
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
                Rectangle {
                    visible: row.index < root.webhooks.length - 1
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: ComponentTheme.cardBorder
                }
            }
        }
        RowLayout {
            objectName: "webhookSelectionError"
            visible: root.selectedCount === 0
            Layout.leftMargin: 24
            spacing: 6
            Text {
                text: "\uE077"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                color: ComponentTheme.errorRed
            }
            Text {
                text: L10n.t.noWebhookSelectedError
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Button {
                objectName: "webhookSelectionCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                text: L10n.t.cancel
                onClicked: root.close()
            }
            Button {
                objectName: "webhookSelectionConfirm"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: root.selectedCount > 0
                text: root.selectedCount > 0 ? L10n.t.exportTerms + " (" + root.selectedCount + ")" : L10n.t.exportTerms
                onClicked: {
                    if (root.selectedCount === 0) return
                    const ids = root.webhooks.filter(function(w) { return root.selected[w.id] === true }).map(function(w) { return w.id })
                    root.close()
                    root.chosen(ids)
                }
            }
        }
    }
}
