import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Multi-line text input with the look of the single-line one.
T.TextArea {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding,
                            implicitBackgroundWidth + leftInset + rightInset,
                            placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding,
                             implicitBackgroundHeight + topInset + bottomInset,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: 13

    color: control.enabled ? pal.onSurface : Qt.rgba(pal.onSurface.r, pal.onSurface.g, pal.onSurface.b, 0.38)
    selectionColor: Qt.rgba(pal.primary.r, pal.primary.g, pal.primary.b, 0.25)
    selectedTextColor: pal.onSurface
    placeholderTextColor: pal.inputHint

    PlaceholderText {
        id: placeholder
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        visible: !control.length && !control.preeditText && (!control.activeFocus || control.horizontalAlignment !== Qt.AlignHCenter)
        elide: Text.ElideRight
        renderType: control.renderType
    }

    background: Rectangle {
        objectName: "inputBackground"
        implicitWidth: 200
        implicitHeight: 36
        radius: 8
        color: control.pal.inputFill
        border.width: 1
        border.color: control.activeFocus ? control.pal.primary : control.pal.inputBorder
    }
}
