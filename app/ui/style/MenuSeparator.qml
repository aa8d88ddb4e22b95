import QtQuick
import QtQuick.Templates as T
import Rozi

// Divider: one pixel thick in the divider colour, one pixel of space.
T.MenuSeparator {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    padding: 0

    contentItem: Rectangle {
        objectName: "divider"
        implicitWidth: 180
        implicitHeight: 1
        color: control.pal.divider
    }
}
