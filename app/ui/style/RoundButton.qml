import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Icon button (the round button of this style is the same square icon button): 18-px icon,
// padding 6, at least 32 × 32, corner radius 6, a light overlay on hover and press.
T.RoundButton {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(32, implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(32, implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    padding: 6
    radius: 6
    spacing: 6
    hoverEnabled: true
    font.pixelSize: 13
    icon.width: 18
    icon.height: 18
    icon.color: control.enabled ? pal.icon : Qt.rgba(pal.onSurface.r, pal.onSurface.g, pal.onSurface.b, 0.38)

    // The label is plain text: a control's text may be a session title or a name someone else
    // wrote, and the Controls' own icon label draws markup in it (an image in it even crashes that
    // label, which has no QML context to resolve the address in). The App's controls carry no icons.
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? control.pal.onSurface : control.icon.color
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "iconButtonBackground"
        implicitWidth: 32
        implicitHeight: 32
        radius: control.radius
        color: control.enabled && (control.down || control.hovered || control.checked) ? control.pal.iconButtonOverlay : "transparent"
        FocusFrame { objectName: "buttonFocusRing"; visible: control.visualFocus; radius: parent.radius + 2 }
    }

    HoverHandler { cursorShape: RoziStyle.clickCursor(control.enabled) }
}
