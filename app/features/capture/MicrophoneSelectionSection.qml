import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Chooses the microphone capture uses: the plug-in's input devices in a dropdown ("Default System
// Input" first) beside a refresh button that lights up when the plug-in reports device changes.
// Meant for the "Microphone Settings" card of the meeting settings.
ColumnLayout {
    id: root
    objectName: "microphoneSelectionSection"
    spacing: 12
    property MicrophoneSectionModel model: MicrophoneSectionModel {}
    Component.onCompleted: Qt.callLater(root.model.initialize)

    Text {
        objectName: "microphoneSectionDescription"
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: ComponentTheme.textSecondary
        text: root.model.isSystemAudioAvailable ? L10n.t.macosAudioDescription : L10n.t.microphoneSelectionDescription
    }
    BusyIndicator {
        objectName: "microphoneSectionLoading"
        Layout.alignment: Qt.AlignHCenter
        visible: root.model.isLoading && root.model.devices.length === 0
        running: visible
    }
    RowLayout {
        Layout.fillWidth: true
        visible: !(root.model.isLoading && root.model.devices.length === 0)
        spacing: 8
        CustomDropdown {
            objectName: "microphoneDropdown"
            Layout.fillWidth: true
            visible: root.model.devices.length > 0
            value: root.model.selectedId.length > 0 ? root.model.selectedId : "default"
            items: ["default"].concat(root.model.devices.map(d => d.id))
            fieldEnabled: !root.model.isLoading
            itemLabel: function (id) {
                if (id === "default") return L10n.t.defaultSystemInput
                const list = root.model.devices
                for (let i = 0; i < list.length; ++i) if (list[i].id === id) return list[i].label
                return list.length > 0 ? list[0].label : ""
            }
            onActivated: (id) => root.model.select(id)
        }
        Text {
            objectName: "microphoneNoneFound"
            Layout.fillWidth: true
            visible: root.model.devices.length === 0
            text: L10n.t.noMicrophonesFound
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.errorRed
        }
        Button {
            id: refresh
            objectName: "microphoneRefreshButton"
            Layout.preferredWidth: 46
            Layout.preferredHeight: 46
            enabled: !root.model.isLoading
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: root.model.hasDeviceUpdates ? L10n.t.refreshDeviceListUpdatesAvailable : L10n.t.refreshDeviceList
            Accessible.name: ToolTip.text
            onClicked: root.model.refreshPressed()
            background: Rectangle {
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: root.model.hasDeviceUpdates ? ComponentTheme.primary : ComponentTheme.outline
            }
            contentItem: Item {
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 18; height: 18
                    visible: root.model.isLoading
                    running: visible
                }
                Text {
                    anchors.centerIn: parent
                    visible: !root.model.isLoading
                    text: "\uE145"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 20
                    color: root.model.hasDeviceUpdates ? ComponentTheme.primary : ComponentTheme.text
                }
            }
        }
    }
}
