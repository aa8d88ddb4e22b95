import QtQuick
import Rozi.Root

// The logo on the start-up background; a progress indicator and the notice once start-up is slow.
Rectangle {
    objectName: "splashScreen"
    color: AppRoot.splashDark ? "#1A1A1A" : "#FBFAF9"

    Column {
        anchors.centerIn: parent
        spacing: 16

        Text {
            objectName: "splashLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppFrame.title
            textFormat: Text.PlainText
            font.family: "Playfair Display"
            font.pixelSize: 40
            color: AppRoot.splashDark ? "#FFFFFF" : "#26231A"
        }
        // Built only once start-up is slow, from its own file, so the splash's first frame waits
        // neither for it nor for the Controls it needs.
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: AppRoot.slowNotice.length > 0
            visible: active
            source: "qrc:/Rozi/SplashProgress.qml"
        }
        Text {
            objectName: "splashMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: AppRoot.slowNotice.length > 0
            text: AppRoot.slowNotice
            textFormat: Text.PlainText
            // The application's font is set once the splash has shown: follow it.
            font.family: Qt.application.font.family
            color: AppRoot.splashDark ? "#C6C6C6" : "#6F6F6F"
        }
    }
}
