import QtQuick
import QtQuick.Templates as T
import Rozi

// Switch: the thumb is primary when on, darker while hovered off; the track is primary at half
// opacity when on; the track outline shows only when off.
T.Switch {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    readonly property color thumbColor: control.checked ? pal.primary
                                      : control.hovered ? pal.switchThumbOffHovered : pal.switchThumbOff
    readonly property color trackColor: control.checked ? Qt.rgba(pal.primary.r, pal.primary.g, pal.primary.b, 0.5)
                                                        : pal.switchTrackOff
    readonly property color outlineColor: control.checked ? "transparent" : pal.switchOutlineOff

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    padding: 4
    spacing: 8
    hoverEnabled: true
    opacity: enabled ? 1 : 0.38
    font.pixelSize: 13

    // The keyboard's focus: a ring in the theme's focus colour around the box and its label.
    background: Item {
        FocusFrame { objectName: "buttonFocusRing"; visible: control.visualFocus; radius: 6 }
    }

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 40
        implicitHeight: 22
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.trackColor
        border.width: 1
        border.color: control.outlineColor

        Rectangle {
            objectName: "switchThumb"
            readonly property real size: control.checked ? 16 : 12
            width: size
            height: size
            radius: size / 2
            y: (parent.height - height) / 2
            x: Math.max(3, Math.min(parent.width - width - 3,
                                    control.visualPosition * parent.width - width / 2))
            color: control.thumbColor
            Behavior on x {
                enabled: !control.down
                NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.pal.onSurface
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    HoverHandler { cursorShape: RoziStyle.clickCursor(control.enabled) }
}
