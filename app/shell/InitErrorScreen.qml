import QtQuick
import QtQuick.Controls
import Rozi

// The start-up error: the logo, the message and a retry.
Rectangle {
    objectName: "initErrorScreen"
    color: AppFrame.palette.background

    Column {
        anchors.centerIn: parent
        spacing: 16
        width: Math.min(parent.width - 48, 420)

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppFrame.title
            textFormat: Text.PlainText
            font.family: "Playfair Display"
            font.pixelSize: 40
            color: AppFrame.palette.roziTextColor
        }
        Text {
            objectName: "initErrorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: AppRoot.errorMessage
            textFormat: Text.PlainText
            color: AppFrame.palette.roziTextColor
        }
        Button {
            objectName: "initErrorRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppRoot.retryLabel
            onClicked: AppRoot.retry()
        }
    }
}
