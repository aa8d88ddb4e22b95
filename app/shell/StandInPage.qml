import QtQuick
import Rozi

// A labelled stand-in where a screen that is not built yet will live.
Item {
    id: root
    property string title
    property string iconText: "\uE0CC"
    Column {
        anchors.centerIn: parent
        spacing: 12
        width: Math.min(root.width - 48, 420)
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 36
            color: AppFrame.palette.roziIconColor
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            font.family: "Playfair Display"
            font.pixelSize: 26
            color: AppFrame.palette.roziTextColor
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "standInNote"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "This screen is not available in this build yet."
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: AppFrame.palette.roziTextSecondaryColor
            wrapMode: Text.WordWrap
        }
    }
}
