import QtQuick
import QtQuick.Templates as T
import Rozi

// Popup on the dialog surface (white / 0xFF2A2A2A), corner radius 12, no elevation.
T.Popup {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    // Closing hands the keyboard back to what had it before, not to the window.
    readonly property PopupFocusReturn focusReturn: PopupFocusReturn { popup: control }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    padding: 12
    // A modal popup takes the keys while open: Escape reaches its close policy and Tab stays in it.
    focus: modal

    background: Rectangle {
        objectName: "popupBackground"
        radius: 12
        color: control.pal.dialog
    }

    T.Overlay.modal: Rectangle { color: "#52000000" }
    T.Overlay.modeless: Rectangle { color: "transparent" }
}
