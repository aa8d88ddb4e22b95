import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The account security card: signing the account out of every device (the screen confirms it).
Rectangle {
    id: card
    objectName: "signOutAllDevicesCard"
    signal signOutAllRequested()
    height: security.implicitHeight + 32
    radius: 12
    color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.08)
    border.color: Qt.rgba(ComponentTheme.accent.r, ComponentTheme.accent.g, ComponentTheme.accent.b, 0.3)
    RowLayout {
        id: security
        x: 16; y: 16
        width: parent.width - 32
        spacing: 14
        Text {
            Layout.alignment: Qt.AlignTop
            text: "\uE193"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 22
            color: ComponentTheme.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: L10n.t.signOutAllDevicesSectionTitle
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: AppFrame.palette.roziTextColor
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: L10n.t.signOutAllDevicesSubtitle
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: AppFrame.palette.roziTextSecondaryColor
            }
            RoziPrimaryButton {
                objectName: "signOutAllDevices"
                iconText: "\uE10E"
                label: L10n.t.signOutAllDevices
                onClicked: card.signOutAllRequested()
            }
        }
    }
}
