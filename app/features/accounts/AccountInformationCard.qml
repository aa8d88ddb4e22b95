import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Who is signed in and how: the e-mail with the sign-in method chip and the uid, both to copy, and
// for password accounts the password reset and the e-mail change (the screen opens their dialogs).
Rectangle {
    id: card
    objectName: "accountInformation"
    property var settings
    signal changePasswordRequested()
    signal changeEmailRequested()
    height: info.implicitHeight + 32
    radius: 12
    color: AppFrame.palette.roziCardColor
    border.color: AppFrame.palette.roziCardBorderColor
    ColumnLayout {
        id: info
        x: 16; y: 16
        width: parent.width - 32
        spacing: 14
        Text {
            text: L10n.t.accountInformation
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: AppFrame.palette.roziTextColor
        }
        AccountReadOnlyField {
            objectName: "accountEmailField"
            Layout.fillWidth: true
            visible: Accounts.signedInUid.length > 0 && !!card.settings && card.settings.email.length > 0
            label: L10n.t.userEmail
            value: card.settings ? card.settings.email : ""
            // The sign-in method; a tap names it.
            AbstractButton {
                id: chip
                objectName: "signInMethodChip"
                readonly property string method: card.settings ? card.settings.signInMethod : ""
                implicitWidth: 24
                implicitHeight: 24
                Accessible.name: method === "google.com" ? "Google Logo" : (method === "apple.com" ? "Apple Logo" : "Email")
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                onClicked: if (card.settings) card.settings.showSignInMethod()
                background: Rectangle {
                    radius: 12
                    color: ComponentTheme.dark ? "#33FFFFFF" : "#14000000"
                }
                // The provider's mark (the Apple mark black on light, white on dark), else the
                // e-mail sign.
                contentItem: Item {
                    Image {
                        id: mark
                        objectName: "signInMethodMark"
                        anchors.centerIn: parent
                        visible: source.toString().length > 0
                        width: 14
                        height: 14
                        sourceSize: Qt.size(28, 28)
                        source: chip.method === "google.com" ? "qrc:/Rozi/assets/images/google-icon-logo.svg"
                              : chip.method !== "apple.com" ? ""
                              : ComponentTheme.dark ? "qrc:/Rozi/assets/images/apple-logo-dark.svg"
                              : "qrc:/Rozi/assets/images/apple-logo.svg"
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: !mark.visible
                        text: "\uE10F"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 13
                        color: AppFrame.palette.roziTextColor
                    }
                }
            }
        }
        AccountReadOnlyField {
            objectName: "accountUidField"
            Layout.fillWidth: true
            visible: Accounts.signedInUid.length > 0
            label: L10n.t.userID
            value: Accounts.signedInUid
        }
        Flow {
            Layout.fillWidth: true
            visible: !!card.settings && card.settings.emailPasswordUser
            spacing: 12
            RoziPrimaryButton {
                objectName: "changePasswordButton"
                label: L10n.t.changePassword
                onClicked: card.changePasswordRequested()
            }
            RoziPrimaryButton {
                objectName: "changeEmailButton"
                label: L10n.t.changeEmail
                onClicked: card.changeEmailRequested()
            }
        }
    }
}
