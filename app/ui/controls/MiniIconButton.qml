import QtQuick
import QtQuick.Controls
import Rozi

// A 26-pixel icon button with a tooltip after 400 ms of rest.
AbstractButton {
    id: root
    HoverHandler { cursorShape: RoziStyle.clickCursor(root.enabled) }
    property string iconText
    property string tooltip
    implicitWidth: 26
    implicitHeight: 26
    width: 26
    height: 26
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 400
    ToolTip.text: tooltip
    background: Rectangle {
        radius: 6
        color: (root.hovered || root.visualFocus) ? (ComponentTheme.dark ? "#14FFFFFF" : "#0D000000") : "transparent"
        // The tint alone cannot be told from the page: the keyboard's focus is a ring.
        FocusFrame { objectName: "buttonFocusRing"; visible: root.visualFocus; radius: parent.radius + 2 }
    }
    contentItem: Text {
        text: root.iconText
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 15
        color: ComponentTheme.onSurfaceVariant
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
