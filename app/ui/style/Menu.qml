import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Rozi

// Popup menu on the surface colour with a 1-px outline and corner radius 8.
T.Menu {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    // Closing hands the keyboard back to what had it before, not to the window.
    readonly property PopupFocusReturn focusReturn: PopupFocusReturn { popup: control }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    margins: 4
    verticalPadding: 4
    overlap: 1

    delegate: MenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
    }

    background: Rectangle {
        implicitWidth: 180
        implicitHeight: 36
        radius: 8
        color: control.pal.surface
        border.width: 1
        border.color: control.pal.outline
    }

    T.Overlay.modal: Rectangle { color: "#52000000" }
    T.Overlay.modeless: Rectangle { color: "transparent" }
}
