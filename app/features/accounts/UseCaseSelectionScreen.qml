import QtQuick
import QtQuick.Controls
import Rozi

// The use-case question of a returning user (stand-in until the onboarding questions are built):
// continuing leads on as the start-up would have without it.
Rectangle {
    objectName: "useCaseSelectionScreen"
    color: AppFrame.palette.background
    StandInPage {
        anchors.fill: parent
        title: "What will you use Rozi for?"
    }
    RoziPrimaryButton {
        objectName: "useCaseContinue"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        label: "Continue"
        onClicked: Accounts.continueFromStandIn()
    }
}
