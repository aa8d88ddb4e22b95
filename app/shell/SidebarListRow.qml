import QtQuick
import QtQuick.Controls
import Rozi

// A row of a sidebar list: one line of text that fades out at its end, with an optional leading dot.
AbstractButton {
    id: root
    property string label
    property bool isSelected: false
    property color dotColor: "transparent"
    property color backgroundColor: "transparent"
    property color textColor: "transparent"
    readonly property bool dark: AppFrame.dark
    hoverEnabled: true
    implicitHeight: 28
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checked: isSelected
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    background: Rectangle {
        x: 16
        width: root.width - 24
        height: root.height
        radius: 6
        color: root.backgroundColor.a > 0 ? root.backgroundColor
             : root.isSelected ? (root.dark ? "#14FFFFFF" : "#0D000000")
             : root.hovered ? (root.dark ? "#0DFFFFFF" : "#08000000") : "transparent"
    }
    contentItem: Row {
        leftPadding: 26
        spacing: 6
        Rectangle {
            objectName: "sidebarLiveSessionDot"
            visible: root.dotColor.a > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 8; height: 8; radius: 4
            color: root.dotColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: root.width - 60
            text: root.label
            textFormat: Text.PlainText
            clip: true
            font.pixelSize: 13
            font.weight: root.isSelected ? Font.Medium : Font.Normal
            color: root.textColor.a > 0 ? root.textColor
                 : root.isSelected ? AppFrame.palette.roziTextColor : AppFrame.palette.roziTextSecondaryColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
