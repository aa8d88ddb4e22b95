import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Elevated button by default (primary fill, text on primary), text button when flat (primary text,
// no frame), outlined button with `ButtonStyle.outlined: true` (primary text, 1.5-px primary border).
T.Button {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    readonly property bool outlined: control.ButtonStyle.outlined
    readonly property bool textOnly: control.flat && !outlined
    readonly property color contentColor: !control.enabled ? pal.disabledContent
                                        : (textOnly || outlined) ? pal.primary : pal.onPrimary

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    horizontalPadding: textOnly ? 8 : 16
    verticalPadding: textOnly ? 4 : 8
    spacing: 6
    hoverEnabled: true
    font.pixelSize: 13
    font.weight: Font.Medium
    icon.width: 18
    icon.height: 18
    icon.color: contentColor

    // The label is plain text: a control's text may be a session title or a name someone else
    // wrote, and the Controls' own icon label draws markup in it (an image in it even crashes that
    // label, which has no QML context to resolve the address in). The App's controls carry no icons.
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.contentColor
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "buttonBackground"
        implicitWidth: 64
        implicitHeight: control.textOnly ? 28 : 36
        radius: 8
        readonly property color overlay: control.down ? Qt.rgba(control.contentColor.r, control.contentColor.g, control.contentColor.b, 0.12)
                                        : control.hovered ? Qt.rgba(control.contentColor.r, control.contentColor.g, control.contentColor.b, 0.08)
                                        : "transparent"
        color: (control.textOnly || control.outlined)
               ? overlay
               : !control.enabled ? control.pal.disabledFill
               : Qt.tint(control.pal.primary, overlay)
        border.width: control.outlined ? 1.5 : 0
        border.color: control.enabled ? control.pal.primary : control.contentColor
        // The keyboard's focus: a ring in the theme's focus colour, 2 pixels clear of the fill so
        // that it reads beside a filled button of the same hue.
        FocusFrame { objectName: "buttonFocusRing"; visible: control.visualFocus; anchors.margins: -4; radius: parent.radius + 4 }
    }

    HoverHandler { cursorShape: RoziStyle.clickCursor(control.enabled) }
}
