import QtQuick
import QtQuick.Controls
import Rozi

// A square 32-pixel toolbar icon button with a tooltip and an optional active look.
AbstractButton {
    id: root
    HoverHandler { cursorShape: RoziStyle.clickCursor(root.enabled) }
    property string iconText
    property string tooltip
    property bool isActive: false
    property bool hasAction: true
    enabled: hasAction
    implicitWidth: 32
    implicitHeight: 32
    width: 32
    height: 32
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.checkable: isActive
    Accessible.checked: isActive
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    background: Rectangle {
        radius: 8
        color: root.isActive ? (ComponentTheme.dark ? "#3E3E3E" : "#ECE8E3")
             : root.hovered ? (ComponentTheme.dark ? "#343434" : "#F3F0EC")
             : (ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF")
        border.width: 1
        border.color: (root.hovered && root.enabled) ? (ComponentTheme.dark ? "#4A4A4A" : "#D8D3CC")
                    : (ComponentTheme.dark ? "#3A3A3A" : "#E8E3DC")
        // The keyboard's focus outside the frame, on the page, where the theme's focus colour reads.
        FocusFrame { objectName: "buttonFocusRing"; visible: root.visualFocus; radius: parent.radius + 2 }
    }
    contentItem: Text {
        text: root.iconText
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 16
        color: !root.enabled ? (ComponentTheme.dark ? "#61FFFFFF" : "#42000000") : (ComponentTheme.dark ? "white" : "#2B2724")
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
