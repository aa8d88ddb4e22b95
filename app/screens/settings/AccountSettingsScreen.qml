import QtQuick
import QtQuick.Controls
import Rozi

// The account section of the settings: who is signed in, sign-out here, and the account security
// card that signs the account out of every device.
Flickable {
    id: root
    objectName: "accountSettingsScreen"
    signal scrolled(real offset)
    contentHeight: column.implicitHeight + 48
    boundsBehavior: Flickable.StopAtBounds
    onContentYChanged: root.scrolled(contentY)
    readonly property var settings: Accounts.accountSettings

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        Rectangle {
            width: parent.width
            height: info.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            Column {
                id: info
                x: 16; y: 16
                width: parent.width - 32
                spacing: 6
                Text {
                    text: "Email"
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Text {
                    objectName: "accountEmail"
                    width: parent.width
                    elide: Text.ElideRight
                    text: root.settings ? root.settings.email : ""
                    font.pixelSize: 15
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    text: "User ID"
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Text {
                    objectName: "accountUid"
                    width: parent.width
                    elide: Text.ElideMiddle
                    text: Accounts.signedInUid
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextColor
                }
            }
        }

        Rectangle {
            width: parent.width
            height: security.implicitHeight + 32
            radius: 12
            color: AppFrame.palette.roziCardColor
            border.color: AppFrame.palette.roziCardBorderColor
            Column {
                id: security
                x: 16; y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    text: "Account security"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppFrame.palette.roziTextColor
                }
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: "Sign out everywhere your account is signed in, including this device."
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                Button {
                    objectName: "signOutAllDevices"
                    text: "Sign out of all devices"
                    onClicked: Accounts.signOutAllDevices()
                }
            }
        }

        RoziPrimaryButton {
            objectName: "accountSignOut"
            label: "Sign out"
            onClicked: Accounts.signOut()
        }
    }
}
