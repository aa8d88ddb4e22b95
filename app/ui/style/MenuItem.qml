import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Entry of a popup menu: a dense row with an optional check mark and a submenu arrow.
T.MenuItem {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    horizontalPadding: 12
    verticalPadding: 4
    spacing: 12
    hoverEnabled: true
    font.pixelSize: 13
    icon.width: 18
    icon.height: 18
    icon.color: control.enabled ? pal.icon : Qt.rgba(pal.onSurface.r, pal.onSurface.g, pal.onSurface.b, 0.38)

    // The label is plain text: a control's text may be a session title or a name someone else
    // wrote, and the Controls' own icon label draws markup in it (an image in it even crashes that
    // label, which has no QML context to resolve the address in). The App's controls carry no icons.
    contentItem: Text {
        readonly property real arrowPadding: control.subMenu && control.arrow ? control.arrow.width + control.spacing : 0
        readonly property real indicatorPadding: control.checkable && control.indicator ? control.indicator.width + control.spacing : 0
        leftPadding: !control.mirrored ? indicatorPadding : arrowPadding
        rightPadding: control.mirrored ? indicatorPadding : arrowPadding
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? control.pal.onSurface : control.icon.color
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }

    indicator: Text {
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        visible: control.checkable
        text: control.checked ? "\uE06C" : ""
        textFormat: Text.PlainText
        width: 14
        color: control.pal.onSurface
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: 13
    }

    arrow: Text {
        x: control.mirrored ? control.leftPadding : control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        visible: control.subMenu
        text: control.mirrored ? "\u2039" : "\u203A"
        textFormat: Text.PlainText
        color: control.pal.onSurfaceVariant
        font.pixelSize: 15
    }

    background: Rectangle {
        implicitWidth: 180
        implicitHeight: 36
        radius: 6
        x: 4
        width: control.width - 8
        color: control.enabled && (control.down || control.highlighted || control.hovered) ? control.pal.iconButtonOverlay : "transparent"
    }

    HoverHandler { cursorShape: RoziStyle.clickCursor(control.enabled) }
}
