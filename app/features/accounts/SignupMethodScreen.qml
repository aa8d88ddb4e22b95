import QtQuick
import QtQuick.Controls
import Rozi

// How to create the account: Google, Apple or an e-mail address, with the way to the sign-in of an
// existing account. Pushed over the welcome choice.
Rectangle {
    id: screen
    objectName: "signupMethodScreen"
    color: AppFrame.palette.background

    property alias model: methods
    readonly property bool compact: height > 0 && height < 700

    SignupMethodModel { id: methods }

    Component.onCompleted: {
        methods.start()
        googleCard.forceActiveFocus()
        for (let i = 0; i < entrances.length; ++i) entrances[i].start()
    }
    // Back from this page (Escape or the back control): one step back in a running onboarding flow.
    function leave() {
        methods.back()
        if (screen.StackView.view && screen.StackView.index > 0) screen.StackView.view.pop()
    }
    Keys.onEscapePressed: screen.leave()

    // The cards grow in one after another, 80 ms apart.
    property list<Animation> entrances: [
        SequentialAnimation {
            NumberAnimation { target: googleCard; property: "entranceScale"; from: 0; to: 1; duration: 400; easing.type: Easing.OutBack }
        },
        SequentialAnimation {
            PauseAnimation { duration: 80 }
            NumberAnimation { target: appleCard; property: "entranceScale"; from: 0; to: 1; duration: 400; easing.type: Easing.OutBack }
        },
        SequentialAnimation {
            PauseAnimation { duration: 160 }
            NumberAnimation { target: emailCard; property: "entranceScale"; from: 0; to: 1; duration: 400; easing.type: Easing.OutBack }
        }
    ]

    // The onboarding backdrop, with the flow's progress bar while a first-run flow runs.
    OnboardingBackground {
        anchors.fill: parent
        stepName: "signup"
        flow: "combined"
        active: screen.StackView.status === StackView.Active
        showThemeToggle: true
    }
    OnboardingProgressBar {
        z: 1
        visible: Accounts.onboarding !== null
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        step: Accounts.onboarding ? Accounts.onboarding.currentStep : 0
        stepCount: Accounts.onboarding ? Accounts.onboarding.stepCount : 7
        showBack: screen.StackView.index > 0
        onBack: screen.leave()
    }

    ToolButton {
        objectName: "signupMethodBack"
        z: 1
        visible: screen.StackView.index > 0 && Accounts.onboarding === null
        x: 12
        y: 12
        text: L10n.t.back
        flat: true
        onClicked: screen.leave()
    }

    Flickable {
        id: scroller
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: agreement.top
        anchors.bottomMargin: 8
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: Math.min(500, screen.width - 2 * (screen.compact ? 20 : 24))
            anchors.horizontalCenter: parent.horizontalCenter

            Item { width: 1; height: screen.compact ? 96 : 128 }
            Text {
                id: header
                objectName: "signupHeader"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: methods.header
                textFormat: Text.PlainText
                font.pixelSize: screen.compact ? 22 : 25
                font.weight: 400
                color: AppFrame.palette.roziTextColor
                opacity: 0
                transform: Translate { id: headerRise; y: 15 }
                ParallelAnimation {
                    running: true
                    NumberAnimation { target: header; property: "opacity"; to: 1; duration: 600; easing.type: Easing.OutCubic }
                    NumberAnimation { target: headerRise; property: "y"; to: 0; duration: 600; easing.type: Easing.OutCubic }
                }
            }
            Item { width: 1; height: screen.compact ? 20 : 28 }
            Column {
                width: parent.width
                spacing: 8
                SignupMethodCard {
                    id: googleCard
                    objectName: "signupWithGoogle"
                    width: parent.width
                    title: L10n.t.continueWithGoogle
                    iconSource: "qrc:/Rozi/assets/images/google-icon-logo.svg"
                    iconSize: 24
                    entranceScale: 0
                    isLoading: methods.loadingMethod === "google"
                    hasAction: !methods.busy
                    onClicked: methods.continueWithGoogle()
                }
                SignupMethodCard {
                    id: appleCard
                    objectName: "signupWithApple"
                    width: parent.width
                    title: L10n.t.continueWithApple
                    iconSource: ComponentTheme.dark ? "qrc:/Rozi/assets/images/apple-logo-dark.svg"
                                                    : "qrc:/Rozi/assets/images/apple-logo.svg"
                    iconSize: 26
                    entranceScale: 0
                    isLoading: methods.loadingMethod === "apple"
                    hasAction: !methods.busy
                    onClicked: methods.continueWithApple()
                }
                SignupMethodCard {
                    id: emailCard
                    objectName: "signupWithEmail"
                    width: parent.width
                    title: L10n.t.signupWithEmail
                    iconText: "\uE10F"
                    iconSize: 22
                    iconColor: ComponentTheme.textSecondary
                    entranceScale: 0
                    hasAction: !methods.busy
                    onClicked: methods.signUpWithEmail()
                }
            }
            Item { width: 1; height: methods.browserLink.length > 0 ? 12 : 0 }
            BrowserLinkNotice {
                objectName: "signupBrowserLink"
                width: parent.width
                link: methods.browserLink
                copied: methods.browserLinkCopied
                onCopyRequested: methods.copyBrowserLink()
            }
            Item { width: 1; height: screen.compact ? 20 : 28 }
            Button {
                id: signInLink
                objectName: "signupMethodSignIn"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                text: L10n.t.alreadyHaveAccount + " " + L10n.t.signIn
                font.pixelSize: 14
                font.weight: 500
                contentItem: Text {
                    text: signInLink.text
                    textFormat: Text.PlainText
                    font: signInLink.font
                    color: ComponentTheme.accentText
                    horizontalAlignment: Text.AlignHCenter
                }
                opacity: 0
                NumberAnimation on opacity { to: 1; duration: 500 }
                onClicked: methods.signIn()
            }
            Item { width: 1; height: 24 }
        }
    }

    SignupAgreementText {
        id: agreement
        objectName: "signupMethodAgreement"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(500, screen.width - 48)
        opacity: 0.8
    }
}
