import QtQuick
import Rozi

// A stand-in under a route whose screen is not built yet (language choice, share links, session
// details, the wearable link).
Rectangle {
    objectName: "routeStandInScreen"
    color: AppFrame.palette.background
    StandInPage {
        anchors.fill: parent
        title: Accounts.currentArguments.title !== undefined ? Accounts.currentArguments.title : Accounts.currentRoute
    }
    RoziPrimaryButton {
        objectName: "standInContinue"
        visible: Accounts.currentRoute === "/RoziLanguageSelectionScreen"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        label: "Continue"
        onClicked: Accounts.continueFromStandIn()
    }
}
