import QtQuick
import QtQuick.Controls
import Rozi

// The filled orange button with an icon before its label; disabled while no action is set.
AbstractButton {
    id: root
    HoverHandler { cursorShape: RoziStyle.clickCursor(root.enabled) }
    property string label
    property string iconText
    property bool hasAction: true
    enabled: hasAction
    hoverEnabled: true
    leftPadding: 20
    rightPadding: 20
    topPadding: 14
    bottomPadding: 14
    text: label
    Accessible.name: label
    background: Rectangle {
        radius: 8
        color: !root.enabled ? (ComponentTheme.dark ? "#1FFFFFFF" : "#1F000000")
                             : (root.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill)
        Behavior on color { ColorAnimation { duration: 150 } }
        // 2 pixels clear of the orange, where the theme's focus colour reads.
        FocusFrame { objectName: "buttonFocusRing"; visible: root.visualFocus; anchors.margins: -4; radius: 12 }
    }
    contentItem: Row {
        spacing: 8
        Text {
            visible: root.iconText.length > 0
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: root.enabled ? "#FFFFFF" : (ComponentTheme.dark ? "#61FFFFFF" : "#61000000")
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 500
            color: root.enabled ? "#FFFFFF" : (ComponentTheme.dark ? "#61FFFFFF" : "#61000000")
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
