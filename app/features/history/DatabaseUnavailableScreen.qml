import QtQuick
import QtQuick.Controls
import Rozi

// Full-screen notice while the sessions database cannot be opened: a storage icon, the title,
// the message and a retry.
Rectangle {
    objectName: "databaseUnavailableScreen"
    color: AppFrame.palette.background

    // Swallows clicks meant for the screen underneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Column {
        anchors.centerIn: parent
        spacing: 16
        width: Math.min(parent.width - 48, 420)

        // Storage icon in outline style: a disk drawn as two stacked rounded outlines.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            Rectangle {
                anchors.centerIn: parent
                width: 52
                height: 40
                radius: 8
                color: "transparent"
                border.width: 3
                border.color: "grey"
            }
            Rectangle {
                x: 18
                y: 38
                width: 6
                height: 6
                radius: 3
                color: "grey"
            }
        }
        Text {
            objectName: "databaseUnavailableTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: DatabaseNotice.title
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: AppFrame.palette.roziTextColor
        }
        Text {
            objectName: "databaseUnavailableMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: DatabaseNotice.message
            textFormat: Text.PlainText
            color: AppFrame.palette.roziTextColor
        }
        Button {
            objectName: "databaseUnavailableRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: DatabaseNotice.retryLabel
            enabled: !DatabaseNotice.retrying
            onClicked: DatabaseNotice.retry()
        }
    }
}
