import QtQuick
import QtQuick.Controls
import Rozi

// The first screen of a signed-out user: start as a new user (the first-run questions) or sign in
// to an existing account (the sign-in screen, on top).
Rectangle {
    id: screen
    objectName: "welcomeChoiceScreen"
    color: AppFrame.palette.background

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 64
        clip: true

        Column {
            id: content
            width: Math.min(420, screen.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: 56
            spacing: 16

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: AppFrame.title
                textFormat: Text.PlainText
                font.family: "Playfair Display"
                font.pixelSize: 34
                color: AppFrame.palette.roziTextColor
            }
            Text {
                objectName: "welcomeSubtitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.roziIntroDescription
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: AppFrame.palette.roziTextSecondaryColor
            }
            Item { width: 1; height: 8 }

            RoziPrimaryButton {
                objectName: "welcomeGetStarted"
                width: parent.width
                label: L10n.t.roziIntroLetsGetStarted
                onClicked: Accounts.startOnboarding()
            }
            Button {
                objectName: "welcomeSignIn"
                width: parent.width
                text: L10n.t.welcomeAlreadyHaveAccount
                flat: true
                onClicked: Accounts.openSignIn()
            }
        }
    }
}
