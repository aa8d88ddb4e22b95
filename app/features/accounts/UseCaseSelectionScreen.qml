import QtQuick
import QtQuick.Controls
import Rozi

// The two use-case questions: what Rozi is for (four use cases), then the challenge (four of that
// use case). In the onboarding flow the flow chooses the stage and takes each answer; for a
// returning user (mode "returningUser", a first screen of the start-up) the screen asks both and
// stores them for the account, then the start-up leads on.
Rectangle {
    id: screen
    objectName: "useCaseSelectionScreen"
    color: AppFrame.palette.background
    property string mode: Accounts.currentArguments.mode === "returningUser" ? "returningUser" : "onboarding"
    property string stage: "useCase"
    property string useCase
    property string challenge
    property string displayName
    property bool saving: false
    property string errorText
    readonly property bool compact: height > 0 && height < 700
    readonly property bool choosingUseCase: stage === "useCase"
    readonly property var useCases: ["professional", "learning", "personal", "content"]
    readonly property var choices: choosingUseCase ? useCases : Accounts.challengesFor(useCase)
    signal useCaseChosen(string name)
    signal challengeChosen(string name)

    function capitalised(name) { return name.charAt(0).toUpperCase() + name.slice(1) }
    function titleOf(name) {
        return L10n.t[(choosingUseCase ? "onboardingUsecase" : "onboardingChallenge") + capitalised(name)]
    }
    function choose(name) {
        if (saving) return
        if (choosingUseCase) {
            if (mode === "returningUser") {
                useCase = name
                stage = "challenge"
            } else {
                useCaseChosen(name)
            }
            return
        }
        if (mode === "returningUser") {
            challenge = name
            saving = true
            errorText = ""
            Accounts.completeUseCaseQuestions(useCase, name)
        } else {
            challengeChosen(name)
        }
    }
    // A returning user steps back from the challenge to the use case; the use case must be answered.
    Keys.onEscapePressed: function(event) {
        if (mode === "returningUser" && !choosingUseCase && !saving) stage = "useCase"
        event.accepted = mode === "returningUser"
    }

    Connections {
        target: Accounts
        enabled: screen.mode === "returningUser"
        function onUseCaseAnswersFailed() {
            screen.saving = false
            screen.errorText = L10n.t.unexpectedError
        }
    }

    ToolButton {
        objectName: "useCaseBack"
        z: 1
        visible: screen.mode === "returningUser" && !screen.choosingUseCase
        enabled: !screen.saving
        x: 12
        y: 12
        text: L10n.t.back
        flat: true
        onClicked: screen.stage = "useCase"
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 64
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: Math.min(520, screen.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: screen.compact ? 24 : 48
            spacing: 12

            Text {
                objectName: "useCaseHeading"
                textFormat: Text.PlainText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                // Without a name the heading is the hint itself (shown once).
                text: screen.choosingUseCase
                      ? (screen.displayName.length > 0 ? L10n.m.get("onboardingUseCaseHeaderPersonalized", [screen.displayName])
                                                       : L10n.t.onboardingUseCaseSubheader)
                      : L10n.t["onboardingChallenge" + screen.capitalised(screen.useCase) + "Header"]
                font.pixelSize: screen.compact ? 22 : 25
                color: ComponentTheme.text
            }
            Text {
                width: parent.width
                visible: screen.choosingUseCase && screen.displayName.length > 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: L10n.t.onboardingUseCaseSubheader
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            Item { width: 1; height: 8 }

            Repeater {
                model: screen.choices
                delegate: Rectangle {
                    id: card
                    required property string modelData
                    readonly property bool chosen: modelData === (screen.choosingUseCase ? screen.useCase : screen.challenge)
                    objectName: (screen.choosingUseCase ? "useCase-" : "challenge-") + modelData
                    width: content.width
                    height: cardText.implicitHeight + 28
                    radius: 14
                    color: hover.hovered ? Qt.darker(ComponentTheme.card, ComponentTheme.dark ? 0.9 : 1.03) : ComponentTheme.card
                    border.width: card.chosen ? 2 : 1
                    border.color: card.chosen ? ComponentTheme.primary : ComponentTheme.cardBorder
                    opacity: screen.saving && !card.chosen ? 0.5 : 1
                    Accessible.role: Accessible.Button
                    Accessible.name: screen.titleOf(modelData)
                    activeFocusOnTab: true
                    Keys.onReturnPressed: screen.choose(modelData)
                    Keys.onSpacePressed: screen.choose(modelData)
                    HoverHandler { id: hover; cursorShape: RoziStyle.clickCursor(true) }
                    TapHandler { onTapped: screen.choose(card.modelData) }
                    signal clicked()
                    onClicked: screen.choose(modelData)

                    Column {
                        id: cardText
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 18
                        anchors.rightMargin: 18
                        spacing: 4
                        Text {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: screen.titleOf(card.modelData)
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: ComponentTheme.text
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.t[(screen.choosingUseCase ? "onboardingUsecase" : "onboardingChallenge")
                                         + screen.capitalised(card.modelData) + "Desc"]
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                    }
                }
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: screen.saving
                running: screen.saving
            }
            Text {
                objectName: "useCaseError"
                width: parent.width
                visible: screen.errorText.length > 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: screen.errorText
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ComponentTheme.errorRed
            }
        }
    }
}
