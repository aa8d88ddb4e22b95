import QtQuick
import QtQuick.Templates as T
import Rozi

// Radio button: a 20-px ring, primary with a primary dot when checked.
T.RadioButton {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    padding: 6
    spacing: 8
    hoverEnabled: true
    opacity: enabled ? 1 : 0.38
    font.pixelSize: 13

    // The keyboard's focus: a ring in the theme's focus colour around the box and its label.
    background: Item {
        FocusFrame { objectName: "buttonFocusRing"; visible: control.visualFocus; radius: 6 }
    }

    indicator: Rectangle {
        objectName: "radioIndicator"
        implicitWidth: 20
        implicitHeight: 20
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        color: control.hovered ? control.pal.iconButtonOverlay : "transparent"
        border.width: 2
        border.color: control.checked ? control.pal.primary : control.pal.onSurfaceVariant

        Rectangle {
            anchors.centerIn: parent
            visible: control.checked
            width: 10
            height: 10
            radius: 5
            color: control.pal.primary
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
