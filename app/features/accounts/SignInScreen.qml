import QtQuick
import QtQuick.Controls
import Rozi

// A returning user signs in with e-mail and password, Google or Apple; the screen leads on to the
// forgotten-password screen, back to the start of onboarding, and to support. It only starts the
// sign-in: the account start-up chooses the next screen. The form is checked on submit only.
Rectangle {
    id: screen
    objectName: "signInScreen"
    color: AppFrame.palette.background

    property alias model: signIn
    // The compact layout follows the window's height (the page lies below the title bar).
    readonly property real windowHeight: Window.window ? Window.window.height : height
    readonly property bool compact: windowHeight > 0 && windowHeight < 700

    SignInModel { id: signIn }

    Component.onCompleted: {
        signIn.start()
        emailField.inputItem.forceActiveFocus()
    }
    function leave() {
        if (screen.StackView.view && screen.StackView.index > 0) screen.StackView.view.pop()
    }
    Keys.onEscapePressed: screen.leave()

    ToolButton {
        objectName: "signInBack"
        z: 1
        visible: screen.StackView.index > 0
        x: 12
        y: 12
        text: L10n.t.back
        flat: true
        contentItem: Text {
            text: parent.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.text
        }
        onClicked: screen.leave()
    }

    // A text link of this screen: stays usable while a sign-in runs.
    component TextLink: AbstractButton {
        id: link
        property color color: ComponentTheme.accentText
        property int pixelSize: 13
        implicitWidth: linkText.implicitWidth
        implicitHeight: linkText.implicitHeight + 8
        Accessible.name: text
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        contentItem: Text {
            id: linkText
            text: link.text
            textFormat: Text.PlainText
            font.pixelSize: link.pixelSize
            font.weight: 500
            font.underline: link.hovered
            color: link.color
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: Math.min(520, screen.width - 2 * (screen.compact ? 20 : 24))
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0

            Item { width: 1; height: screen.compact ? 40 : 72 }
            LogoShimmer {
                id: logo
                objectName: "signInLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                height: screen.compact ? 40 : 52
                width: height * 192 / 84
                duration: 5000
                source: ComponentTheme.dark ? "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable-dark.png"
                                            : "qrc:/Rozi/assets/images/rozi-glasses-logo-lovable.png"
                Component.onCompleted: play()
            }
            Item { width: 1; height: screen.compact ? 16 : 24 }
            Text {
                objectName: "signInTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.t.welcomeBack
                textFormat: Text.PlainText
                font.pixelSize: screen.compact ? 22 : 26
                color: AppFrame.palette.roziTextColor
            }
            Item { width: 1; height: screen.compact ? 20 : 28 }
            RoziTextField {
                id: emailField
                objectName: "signInEmail"
                width: parent.width
                label: L10n.t.emailAddress
                hintText: L10n.t.emailAddressHint
                text: signIn.email
                errorText: signIn.emailError
                fieldEnabled: !signIn.busy
                inputItem.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onEdited: text => signIn.email = text
                Connections {
                    target: emailField.inputItem
                    function onAccepted() { passwordField.inputItem.forceActiveFocus() }
                }
            }
            Item { width: 1; height: 16 }
            RoziTextField {
                id: passwordField
                objectName: "signInPassword"
                width: parent.width
                label: L10n.t.password
                hintText: L10n.t.passwordHint
                obscureText: true
                text: signIn.password
                errorText: signIn.passwordError
                fieldEnabled: !signIn.busy
                inputItem.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onEdited: text => signIn.password = text
                Connections {
                    target: passwordField.inputItem
                    function onAccepted() { signIn.signIn() }
                }
            }
            Item { width: 1; height: 24 }
            AbstractButton {
                id: login
                objectName: "signInLogin"
                width: parent.width
                implicitHeight: 48
                enabled: !signIn.busy
                text: L10n.t.login
                Accessible.name: L10n.t.login
                HoverHandler { cursorShape: RoziStyle.clickCursor(login.enabled) }
                background: Rectangle {
                    radius: 8
                    color: login.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill
                    opacity: login.enabled ? 1 : 0.6
                    // A dark border only while the button has the keyboard focus.
                    border.width: login.visualFocus ? 2 : 0
                    border.color: "#1A1A1A"
                }
                contentItem: Item {
                    Text {
                        visible: !signIn.loginSpinner
                        anchors.centerIn: parent
                        text: login.text
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: 600
                        color: "white"
                    }
                    BusyIndicator {
                        objectName: "signInLoginSpinner"
                        visible: signIn.loginSpinner
                        running: signIn.loginSpinner
                        width: 20
                        height: 20
                        anchors.centerIn: parent
                    }
                }
                onClicked: signIn.signIn()
            }
            Item { width: 1; height: 8 }
            TextLink {
                objectName: "signInForgotPassword"
                anchors.horizontalCenter: parent.horizontalCenter
                text: L10n.t.forgotPassword
                onClicked: signIn.forgotPassword()
            }
            Item { width: 1; height: screen.compact ? 12 : 20 }
            Row {
                width: parent.width
                spacing: 12
                Rectangle { width: (parent.width - orText.width) / 2 - 12; height: 1; color: ComponentTheme.cardBorder; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    id: orText
                    text: L10n.t.or
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                Rectangle { width: (parent.width - orText.width) / 2 - 12; height: 1; color: ComponentTheme.cardBorder; anchors.verticalCenter: parent.verticalCenter }
            }
            Item { width: 1; height: screen.compact ? 12 : 20 }
            Column {
                width: parent.width
                spacing: 10
                SocialSignInButton {
                    objectName: "signInWithGoogle"
                    width: parent.width
                    label: L10n.t.continueWithGoogle
                    iconSource: "qrc:/Rozi/assets/images/google-icon-logo.svg"
                    isLoading: signIn.loadingProvider === "google"
                    hasAction: !signIn.busy
                    onClicked: signIn.continueWithGoogle()
                }
                SocialSignInButton {
                    objectName: "signInWithApple"
                    visible: signIn.appleAvailable
                    width: parent.width
                    label: L10n.t.continueWithApple
                    iconSource: ComponentTheme.dark ? "qrc:/Rozi/assets/images/apple-logo-dark.svg"
                                                    : "qrc:/Rozi/assets/images/apple-logo.svg"
                    iconSize: 20
                    isLoading: signIn.loadingProvider === "apple"
                    hasAction: !signIn.busy
                    onClicked: signIn.continueWithApple()
                }
            }
            Item { width: 1; height: signIn.browserLink.length > 0 ? 12 : 0 }
            BrowserLinkNotice {
                objectName: "signInBrowserLink"
                width: parent.width
                link: signIn.browserLink
                copied: signIn.browserLinkCopied
                onCopyRequested: signIn.copyBrowserLink()
            }
            Item { width: 1; height: 16 }
            Text {
                objectName: "signInLastSignedInAs"
                visible: signIn.lastSignedInEmail.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: L10n.m.get("lastSignedInAs", [signIn.lastSignedInEmail])
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
            Item { width: 1; height: screen.compact ? 12 : 20 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Text {
                    text: L10n.t.dontHaveAccount
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                TextLink {
                    objectName: "signInSignUp"
                    text: L10n.t.signUp
                    onClicked: signIn.signUp()
                }
            }
            Item { width: 1; height: 4 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Text {
                    text: L10n.t.havingIssues
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                TextLink {
                    objectName: "signInContactSupport"
                    text: L10n.t.contactSupport
                    pixelSize: 12
                    color: ComponentTheme.textSecondary
                    onClicked: signIn.contactSupport()
                }
            }
        }
    }
}
