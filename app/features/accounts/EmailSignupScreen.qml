import QtQuick
import QtQuick.Controls
import Rozi

// Creating an account with an e-mail address and a password. The form checks its fields on submit;
// the shared sign-up form keeps what was typed, and the account start-up leads on once created.
Rectangle {
    id: screen
    objectName: "emailSignupScreen"
    color: AppFrame.palette.background

    readonly property var form: Accounts.signUpController()
    readonly property bool compact: height > 0 && height < 700

    Component.onCompleted: emailField.inputItem.forceActiveFocus()
    function leave() {
        if (screen.StackView.view && screen.StackView.index > 0) screen.StackView.view.pop()
    }
    Keys.onEscapePressed: screen.leave()

    ToolButton {
        objectName: "emailSignupBack"
        z: 1
        visible: screen.StackView.index > 0
        x: 12
        y: 12
        text: L10n.t.back
        flat: true
        onClicked: screen.leave()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: Math.min(500, screen.width - 2 * (screen.compact ? 20 : 24))
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0

            Item { width: 1; height: screen.compact ? 72 : 112 }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.t.emailSignupHeader
                textFormat: Text.PlainText
                font.pixelSize: screen.compact ? 22 : 25
                color: AppFrame.palette.roziTextColor
            }
            Item { width: 1; height: 8 }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.t.emailSignupSubheader
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: AppFrame.palette.roziTextSecondaryColor
            }
            Item { width: 1; height: screen.compact ? 20 : 28 }
            RoziTextField {
                id: emailField
                objectName: "signupEmail"
                width: parent.width
                label: L10n.t.emailAddress
                hintText: L10n.t.emailAddressHint
                text: screen.form ? screen.form.email : ""
                errorText: screen.form ? screen.form.emailError : ""
                fieldEnabled: !(screen.form && screen.form.isLoading)
                inputItem.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onEdited: text => { if (screen.form) screen.form.email = text }
                Connections {
                    target: emailField.inputItem
                    function onAccepted() { passwordField.inputItem.forceActiveFocus() }
                }
            }
            Item { width: 1; height: 16 }
            RoziTextField {
                id: passwordField
                objectName: "signupPassword"
                width: parent.width
                label: L10n.t.password
                hintText: L10n.t.passwordHint
                obscureText: true
                text: screen.form ? screen.form.password : ""
                errorText: screen.form ? screen.form.passwordError : ""
                fieldEnabled: !(screen.form && screen.form.isLoading)
                inputItem.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onEdited: text => { if (screen.form) screen.form.password = text }
                Connections {
                    target: passwordField.inputItem
                    function onAccepted() { if (screen.form) screen.form.submit() }
                }
            }
            Item { width: 1; height: 24 }
            AbstractButton {
                id: submit
                objectName: "signupSubmit"
                width: parent.width
                implicitHeight: 48
                readonly property bool busy: screen.form ? screen.form.busy : false
                enabled: !busy
                text: L10n.t.signUp
                Accessible.name: L10n.t.signUp
                HoverHandler { cursorShape: RoziStyle.clickCursor(submit.enabled) }
                background: Rectangle {
                    radius: 8
                    color: submit.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill
                    opacity: submit.enabled ? 1 : 0.6
                }
                contentItem: Item {
                    Text {
                        visible: !submit.busy
                        anchors.centerIn: parent
                        text: submit.text
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: 600
                        color: "white"
                    }
                    BusyIndicator {
                        objectName: "signupSubmitSpinner"
                        visible: submit.busy
                        running: submit.busy
                        width: 20
                        height: 20
                        anchors.centerIn: parent
                    }
                }
                onClicked: if (screen.form) screen.form.submit()
            }
            Item { width: 1; height: 20 }
            SignupAgreementText {
                objectName: "emailSignupAgreement"
                width: parent.width
            }
        }
    }
}
