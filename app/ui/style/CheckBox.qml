import QtQuick
import QtQuick.Templates as T
import Rozi

// Check box: an 18-px box with a 2-px border, filled with the primary colour when checked.
T.CheckBox {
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
        objectName: "checkBoxIndicator"
        implicitWidth: 18
        implicitHeight: 18
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 3
        color: control.checkState !== Qt.Unchecked ? control.pal.primary
             : control.hovered ? control.pal.iconButtonOverlay : "transparent"
        border.width: control.checkState !== Qt.Unchecked ? 0 : 2
        border.color: control.pal.onSurfaceVariant

        Text {
            anchors.centerIn: parent
            visible: control.checkState === Qt.Checked
            text: "\uE06C"
            textFormat: Text.PlainText
            color: control.pal.onPrimary
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 13
        }
        Rectangle {
            anchors.centerIn: parent
            visible: control.checkState === Qt.PartiallyChecked
            width: 10
            height: 2
            color: control.pal.onPrimary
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
