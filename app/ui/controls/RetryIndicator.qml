import QtQuick
import QtQuick.Controls
import Rozi

// A spinner line under a chat message while its request is retried.
Rectangle {
    id: root
    property int attempt: 1
    property int maxAttempts: 3
    color: "#F5F5F5"
    radius: 8
    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 16
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator { width: 16; height: 16; running: root.visible }
        Text {
            text: "Retrying... (" + root.attempt + " of " + root.maxAttempts + ")"
            textFormat: Text.PlainText
            color: "#26231A"
            font.pixelSize: 14
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
