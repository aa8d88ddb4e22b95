import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Tab of a tab bar: muted text, the primary colour and a 2-px underline when current.
T.TabButton {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    horizontalPadding: 16
    verticalPadding: 8
    spacing: 6
    hoverEnabled: true
    font.pixelSize: 13
    font.weight: control.checked ? Font.DemiBold : Font.Normal
    icon.width: 18
    icon.height: 18
    icon.color: !control.enabled ? Qt.rgba(pal.onSurface.r, pal.onSurface.g, pal.onSurface.b, 0.38)
              : control.checked ? pal.primary : pal.onSurfaceVariant

    // The label is plain text: a control's text may be a session title or a name someone else
    // wrote, and the Controls' own icon label draws markup in it (an image in it even crashes that
    // label, which has no QML context to resolve the address in). The App's controls carry no icons.
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.icon.color
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitHeight: 40
        color: control.enabled && (control.down || control.hovered) ? control.pal.iconButtonOverlay : "transparent"
        Rectangle {
            visible: control.checked
            width: parent.width
            height: 2
            y: parent.height - height
            color: control.pal.primary
        }
        // Inside the tab: the tabs stand edge to edge.
        FocusFrame { objectName: "buttonFocusRing"; visible: control.visualFocus; anchors.margins: 1; radius: 4 }
    }

    HoverHandler { cursorShape: RoziStyle.clickCursor(control.enabled) }
}
