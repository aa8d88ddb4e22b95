import QtQuick
import QtQuick.Controls
import Rozi

// A new user's first-run questions, one step at a time as the onboarding flow moves on: the app
// language, the name, the meeting language, the use case, the challenge and the data region; at the
// last step the sign-up method screen opens over it. Back (the bar's control or Escape) steps the
// flow back; from the first step it leads back to the welcome choice.
Rectangle {
    id: screen
    objectName: "onboardingFlowScreen"
    color: AppFrame.palette.background
    readonly property var flow: Accounts.onboarding
    readonly property int step: flow ? flow.currentStep : 0
    readonly property var stepNames: ["", "rozi_language", "name", "meeting_language", "use_case", "challenge",
                                      "data_residency", "data_residency"]

    function back() {
        if (!flow || step <= 1) {
            if (flow) flow.handleSystemBack(Math.max(1, step))
            Accounts.leaveOnboarding()
            return
        }
        flow.handleSystemBack(step)
    }
    Keys.onEscapePressed: screen.back()
    Component.onCompleted: forceActiveFocus()

    OnboardingBackground {
        anchors.fill: parent
        stepName: screen.stepNames[Math.max(0, Math.min(screen.step, screen.stepNames.length - 1))]
        active: screen.StackView.status === StackView.Active && screen.step > 0
        showThemeToggle: true

        OnboardingProgressBar {
            id: progress
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            step: screen.step
            stepCount: screen.flow ? screen.flow.stepCount : 7
            onBack: screen.back()
        }
        Loader {
            id: stepLoader
            objectName: "onboardingStep"
            anchors.top: progress.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            sourceComponent: screen.step <= 1 ? languageStep
                           : screen.step === 2 ? nameStep
                           : screen.step === 3 ? meetingLanguageStep
                           : screen.step === 4 ? useCaseStep
                           : screen.step === 5 ? challengeStep
                           : residencyStep
        }
    }

    Component {
        id: languageStep
        LanguageSelectionFrame {
            objectName: "roziLanguageSelectionScreen"
            heading: L10n.t.onboardingRoziLanguageHeader
            Component.onCompleted: model.mode = "app"
        }
    }
    Component {
        id: nameStep
        Item {
            id: nameRoot
            objectName: "onboardingNameStep"
            // The name may stay empty: the account is then named from its e-mail address.
            function submit() { if (screen.flow) screen.flow.submitName(nameField.text) }
            Column {
                width: Math.min(420, parent.width - 48)
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height < 700 ? 24 : 48
                spacing: 16
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: L10n.t.onboardingNamePrompt
                    textFormat: Text.PlainText
                    font.pixelSize: 25
                    color: ComponentTheme.text
                }
                RoziTextField {
                    id: nameField
                    objectName: "onboardingNameField"
                    width: parent.width
                    hintText: L10n.t.onboardingNamePlaceholder
                    maxLength: 80
                    text: screen.flow ? screen.flow.firstName : ""
                    Component.onCompleted: inputItem.forceActiveFocus()
                    // Return goes on; leaving the field alone (a click elsewhere) does not.
                    Connections {
                        target: nameField.inputItem
                        function onAccepted() { nameRoot.submit() }
                    }
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: L10n.t.onboardingNameHelp
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                RoziPrimaryButton {
                    objectName: "onboardingNameContinue"
                    width: parent.width
                    label: L10n.t.continueButton
                    onClicked: nameRoot.submit()
                }
            }
        }
    }
    Component {
        id: meetingLanguageStep
        MeetingLanguageSelectionScreen {
            displayName: screen.flow ? screen.flow.firstName : ""
        }
    }
    Component {
        id: useCaseStep
        UseCaseSelectionScreen {
            color: "transparent"
            mode: "onboarding"
            stage: "useCase"
            useCase: screen.flow ? screen.flow.useCase : ""
            displayName: screen.flow ? screen.flow.firstName : ""
            onUseCaseChosen: function(name) { screen.flow.selectUseCase(name) }
        }
    }
    Component {
        id: challengeStep
        UseCaseSelectionScreen {
            color: "transparent"
            mode: "onboarding"
            stage: "challenge"
            useCase: screen.flow ? screen.flow.useCase : ""
            challenge: screen.flow ? screen.flow.challenge : ""
            onChallengeChosen: function(name) { screen.flow.selectChallenge(name) }
        }
    }
    Component {
        id: residencyStep
        DataResidencySelectionScreen {
            color: "transparent"
            Component.onCompleted: model.start()
            Connections {
                target: model
                function onRegionChosen(region) { if (screen.flow) screen.flow.selectDataResidencyNamed(region) }
            }
        }
    }
}
