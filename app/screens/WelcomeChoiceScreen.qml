import QtQuick
import Rozi

// Stand-in for the welcome choice of a signed-out user until onboarding lands.
Rectangle {
    objectName: "welcomeChoiceScreen"
    color: AppFrame.palette.background

    Text {
        anchors.centerIn: parent
        text: AppFrame.title
        font.family: "PlayfairDisplay"
        font.pixelSize: 30
        color: AppFrame.palette.roziTextColor
    }
}
