import QtQuick
import QtQuick.Controls
import Rozi

// The static welcome page (page 4 of the main window).
Flickable {
    id: root
    objectName: "homeScreen"
    contentHeight: Math.max(height, column.implicitHeight + 48)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Column {
        id: column
        width: root.width
        y: Math.max(24, (root.height - implicitHeight) / 2)
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Rozi/assets/images/rozi-logo-image.svg"
            sourceSize: Qt.size(150, 150)
            width: 150; height: 150
        }
        Item { width: 1; height: 24 + 64 + 24 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\uE178"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 30
                color: ComponentTheme.accent
            }
            Text {
                text: "I'm here to make you the\nbrightest person in the room!"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: AppFrame.palette.roziTextColor
            }
        }
        Item { width: 1; height: 16 }
        Text {
            width: parent.width - 64
            x: 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Rozi is your AI-powered meeting coach.\nLet's make your conversations\nmore productive and insightful."
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: AppFrame.palette.roziTextSecondaryColor
        }
    }
}
