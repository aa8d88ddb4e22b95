import QtQuick
import QtQuick.Templates as T
import Rozi

// Bottom sheet (and side drawer): white / 0xFF2A2A2A, the corners away from the screen edge
// rounded 12 (the top corners of a bottom sheet).
T.Drawer {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    // Closing hands the keyboard back to what had it before, not to the window.
    readonly property PopupFocusReturn focusReturn: PopupFocusReturn { popup: control }

    parent: T.Overlay.overlay

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    edge: Qt.BottomEdge
    padding: 16

    enter: Transition { SmoothedAnimation { velocity: 5 } }
    exit: Transition { SmoothedAnimation { velocity: 5 } }

    background: Rectangle {
        objectName: "sheetBackground"
        radius: 12
        color: control.pal.dialog
        // Squares the corners on the screen edge.
        Rectangle {
            readonly property bool horizontal: control.edge === Qt.LeftEdge || control.edge === Qt.RightEdge
            width: horizontal ? parent.radius : parent.width
            height: horizontal ? parent.height : parent.radius
            x: control.edge === Qt.RightEdge ? parent.width - width : 0
            y: control.edge === Qt.BottomEdge ? parent.height - height : 0
            color: parent.color
        }
    }

    T.Overlay.modal: Rectangle { color: "#52000000" }
    T.Overlay.modeless: Rectangle { color: "transparent" }
}
