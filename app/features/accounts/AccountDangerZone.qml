import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The danger zone: what deleting the account does, and its button (busy while the deletion runs).
Rectangle {
    id: zone
    objectName: "dangerZone"
    property var settings
    height: danger.implicitHeight + 32
    radius: 12
    color: AppFrame.palette.roziCardColor
    border.color: ComponentTheme.errorRed
    Column {
        id: danger
        x: 16; y: 16
        width: parent.width - 32
        spacing: 8
        Text {
            text: L10n.t.topicSettingsDangerZone
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: ComponentTheme.errorRed
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: L10n.t.deleteAccountConfirm
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: AppFrame.palette.roziTextColor
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: L10n.t.deleteAccountRetainedRecords
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: AppFrame.palette.roziTextSecondaryColor
        }
        Button {
            id: deleteButton
            objectName: "deleteAccountButton"
            readonly property bool busy: !!zone.settings && zone.settings.isDeletingAccount
            enabled: !busy && !!zone.settings
            text: busy ? L10n.t.deleteAccountInProgress : L10n.t.deleteAccount
            onClicked: zone.settings.showDeleteAccountConfirmation()
            leftPadding: 16
            rightPadding: 16
            background: Rectangle {
                implicitHeight: 36
                radius: 8
                color: ComponentTheme.errorFill
                opacity: deleteButton.enabled ? (deleteButton.down ? 0.85 : 1) : 0.6
            }
            contentItem: Row {
                spacing: 8
                BusyIndicator {
                    visible: deleteButton.busy
                    running: visible
                    width: 16; height: 16
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    visible: !deleteButton.busy
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uE18E"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: "white"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: deleteButton.text
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: "white"
                }
            }
        }
    }
}
