import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Dense list tile: padding 16 horizontal and 4 vertical, the leading icon area at least 24 wide.
T.ItemDelegate {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    horizontalPadding: 16
    verticalPadding: 4
    // The text starts 16 after a leading area of at least 24.
    spacing: 16 + Math.max(0, 24 - icon.width)
    hoverEnabled: true
    // A row takes Tab like any button (the Controls' delegates take none by default).
    focusPolicy: Qt.StrongFocus
    // Enter and Return press it as Space does. The general handler runs only when no key-specific
    // one took the key, so an owner's own Keys.onReturnPressed still has Enter to itself.
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
        event.accepted = true
        if (event.isAutoRepeat) return
        if (control.checkable) control.toggle()
        control.clicked()
    }
    font.pixelSize: 13
    icon.width: 20
    icon.height: 20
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
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "listTileBackground"
        implicitWidth: 100
        implicitHeight: 40
        color: control.highlighted ? Qt.rgba(control.pal.primary.r, control.pal.primary.g, control.pal.primary.b, 0.12)
             : control.enabled && (control.down || control.hovered || control.visualFocus) ? control.pal.iconButtonOverlay
             : "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: ComponentTheme.focusAccent
    }

    HoverHandler { cursorShape: RoziStyle.clickCursor(control.enabled) }
}
