import QtQuick
import QtQuick.Controls
import Rozi

// The first screen of a signed-out user: start as a new user (the sign-up method screen) or sign
// in: Google and Apple open the browser sign-in; e-mail and password sign in here. Pushed in
// "signin" mode over another page, its back control returns to that page.
Rectangle {
    id: screen
    objectName: "welcomeChoiceScreen"
    color: AppFrame.palette.background

    // "choice" (the two buttons) or "signin".
    property string mode: "choice"
    // Pushed as the sign-in screen (route argument "mode": "signin").
    Component.onCompleted: if (StackView.index > 0 && Accounts.currentArguments.mode === "signin") mode = "signin"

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
                font.family: "PlayfairDisplay"
                font.pixelSize: 34
                color: AppFrame.palette.roziTextColor
            }
            Text {
                objectName: "welcomeSubtitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: screen.mode === "signin" ? "Welcome back. Sign in to your account."
                                               : "Your meeting assistant. Record, transcribe and recap every conversation."
                font.pixelSize: 15
                color: AppFrame.palette.roziTextSecondaryColor
            }
            Item { width: 1; height: 8 }

            // The two choices.
            RoziPrimaryButton {
                objectName: "welcomeGetStarted"
                visible: screen.mode === "choice"
                width: parent.width
                label: "Get started"
                onClicked: Accounts.openSignupMethods()
            }
            Button {
                objectName: "welcomeSignIn"
                visible: screen.mode === "choice"
                width: parent.width
                text: "I already have an account"
                flat: true
                onClicked: screen.mode = "signin"
            }

            // The sign-in controls.
            SocialSignInButton {
                objectName: "continueWithGoogle"
                visible: screen.mode === "signin"
                width: parent.width
                label: L10n.t.continueWithGoogle
                iconSource: "qrc:/Rozi/assets/images/google-icon-logo.svg"
                onClicked: Accounts.continueWithGoogle()
            }
            SocialSignInButton {
                objectName: "continueWithApple"
                visible: screen.mode === "signin"
                width: parent.width
                label: L10n.t.continueWithApple
                iconSource: ComponentTheme.dark ? "qrc:/Rozi/assets/images/apple-logo-dark.svg"
                                                : "qrc:/Rozi/assets/images/apple-logo.svg"
                iconSize: 20
                onClicked: Accounts.continueWithApple()
            }
            Column {
                visible: screen.mode === "signin"
                width: parent.width
                spacing: 10
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "or sign in with e-mail"
                    font.pixelSize: 13
                    color: AppFrame.palette.roziTextSecondaryColor
                }
                RoziTextField {
                    id: emailField
                    objectName: "signInEmail"
                    width: parent.width
                    label: "E-mail"
                    hintText: "you@example.com"
                    text: Accounts.lastSignedInEmail
                }
                RoziTextField {
                    id: passwordField
                    objectName: "signInPassword"
                    width: parent.width
                    label: "Password"
                    obscureText: true
                }
                RoziPrimaryButton {
                    objectName: "signInWithEmail"
                    width: parent.width
                    label: Accounts.signingIn ? "Signing in…" : "Sign in"
                    hasAction: !Accounts.signingIn && emailField.text.length > 0 && passwordField.text.length > 0
                    onClicked: Accounts.signInWithEmail(emailField.text, passwordField.text)
                }
                Text {
                    objectName: "forgotPassword"
                    anchors.right: parent.right
                    text: "Forgot password?"
                    font.pixelSize: 12
                    font.underline: true
                    color: AppFrame.palette.primary
                    MouseArea {
                        anchors.fill: parent
                        enabled: emailField.text.length > 0
                        onClicked: Accounts.sendPasswordReset(emailField.text)
                    }
                }
                Text {
                    objectName: "lastSignedInAs"
                    visible: Accounts.lastSignedInEmail.length > 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Last signed in as " + Accounts.lastSignedInEmail
                    font.pixelSize: 12
                    color: AppFrame.palette.roziTextSecondaryColor
                }
            }
            Button {
                objectName: "welcomeBack"
                visible: screen.mode !== "choice"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Back"
                flat: true
                onClicked: {
                    if (screen.StackView.view && screen.StackView.index > 0) screen.StackView.view.pop()
                    else screen.mode = "choice"
                }
            }
        }
    }
}
