import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Enter or change a webhook's name, URL and events. Edit mode when an initial URL is given. Save
// is enabled only for an https URL with a host and at least one event; it hands (id, name, url,
// events) to `saved` and closes.
ResponsiveDialog {
    id: root
    objectName: "webhookFormDialog"
    property var controller: null
    property string webhookId: ""
    property string initialName: ""
    property string initialUrl: ""
    property var initialEvents: []
    readonly property bool editing: initialUrl !== ""
    property var selected: ({})
    readonly property var chosenEvents: {
        const names = controller ? controller.eventNames : []
        return names.filter(function(n) { return root.selected[n] === true })
    }
    readonly property bool canSave: controller !== null && controller.urlIsValid(urlField.text) && chosenEvents.length > 0
    signal saved(string webhookId, string name, string url, var events)

    parent: Overlay.overlay
    height: Math.min(body.implicitHeight, windowHeight * 0.8)

    function openFor(id, name, url, events) {
        webhookId = id || ""
        initialName = name || ""
        initialUrl = url || ""
        initialEvents = events || []
        nameField.text = initialName
        urlField.text = initialUrl
        const flags = {}
        const names = controller ? controller.eventNames : []
        for (let i = 0; i < names.length; ++i) flags[names[i]] = initialEvents.indexOf(names[i]) >= 0
        selected = flags
        open()
    }

    Flickable {
        id: body
        width: parent.width
        height: Math.min(form.implicitHeight, root.windowHeight * 0.8)
        implicitHeight: form.implicitHeight
        contentHeight: form.implicitHeight
        clip: true
        ColumnLayout {
            id: form
            width: parent.width
            spacing: 12
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: root.editing ? L10n.t.editWebhook : L10n.t.createWebhook
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ComponentTheme.text
            }
            Label {
                Layout.leftMargin: 24
                text: L10n.t.webhookName
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
            }
            TextField {
                id: nameField
                objectName: "webhookNameField"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                placeholderText: L10n.t.webhookNameHint
                selectByMouse: true
            }
            Label {
                Layout.leftMargin: 24
                text: L10n.t.webhookUrl
                textFormat: Text.PlainText
                color: ComponentTheme.textSecondary
            }
            TextField {
                id: urlField
                objectName: "webhookUrlField"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                placeholderText: "https://hooks.example.com/webhook"
                selectByMouse: true
            }
            Text {
                objectName: "webhookUrlError"
                Layout.leftMargin: 24
                visible: root.controller !== null && root.controller.urlShowsError(urlField.text)
                text: L10n.t.webhookUrlMustBeHttps
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.errorRed
            }
            Text {
                Layout.leftMargin: 24
                Layout.topMargin: 8
                text: L10n.t.webhookEvents
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.bold: true
                color: ComponentTheme.text
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                wrapMode: Text.Wrap
                text: L10n.t.webhookEventsDescription
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.textSecondary
            }
            Repeater {
                model: root.controller ? root.controller.eventNames : []
                delegate: CheckBox {
                    required property string modelData
                    objectName: "webhookEvent-" + modelData
                    Layout.leftMargin: 16
                    text: modelData
                    checked: root.selected[modelData] === true
                    onToggled: {
                        const flags = Object.assign({}, root.selected)
                        flags[modelData] = checked
                        root.selected = flags
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "webhookFormCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: root.close()
                }
                Button {
                    objectName: "webhookFormSave"
                    enabled: root.canSave
                    text: root.editing ? L10n.t.save : L10n.t.create
                    onClicked: {
                        if (!root.canSave) return
                        root.saved(root.webhookId, nameField.text.trim(), urlField.text, root.chosenEvents)
                        root.close()
                    }
                }
            }
        }
    }
}
