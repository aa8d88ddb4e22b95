import QtQuick
import QtQuick.Templates as T
import Rozi

// Dialog: background white / 0xFF2A2A2A, corner radius 12, no elevation; title in the headline
// style, buttons in a right-aligned row of text buttons.
T.Dialog {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    // Closing hands the keyboard back to what had it before, not to the window.
    readonly property PopupFocusReturn focusReturn: PopupFocusReturn { popup: control }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth,
                            implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    padding: 24
    // A modal dialog takes the keys while open: Escape reaches its close policy and Tab stays in it.
    focus: modal
    topPadding: 16

    background: Rectangle {
        objectName: "dialogBackground"
        radius: 12
        color: control.pal.dialog
    }

    header: Text {
        text: control.title
        textFormat: Text.PlainText
        visible: control.title
        elide: Text.ElideRight
        font.pixelSize: 18
        font.weight: Font.DemiBold
        color: control.pal.onSurface
        padding: 24
        bottomPadding: 0
    }

    footer: DialogButtonBox {
        visible: count > 0
    }

    T.Overlay.modal: Rectangle { color: "#52000000" }
    T.Overlay.modeless: Rectangle { color: "transparent" }
}
