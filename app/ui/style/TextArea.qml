import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Multi-line text input with the look of the single-line one, floating label included: at rest
// the label sits on the first line.
T.TextArea {
    id: control
    textFormat: TextEdit.PlainText
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    readonly property string floatingLabelText: control.InputStyle.label
    readonly property bool labelFloats: floatingLabelText.length > 0
                                        && (control.activeFocus || control.length > 0 || control.preeditText.length > 0)

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding,
                            implicitBackgroundWidth + leftInset + rightInset,
                            placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding,
                             implicitBackgroundHeight + topInset + bottomInset,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    // Room above the border for half of a floated label.
    topInset: floatingLabelText.length > 0 ? Math.ceil(floatedLabelMetrics.height / 2) : 0
    leftPadding: 16
    rightPadding: 16
    topPadding: 8 + topInset
    bottomPadding: 8
    font.pixelSize: 13

    color: control.enabled ? pal.onSurface : Qt.rgba(pal.onSurface.r, pal.onSurface.g, pal.onSurface.b, 0.38)
    selectionColor: Qt.rgba(pal.primary.r, pal.primary.g, pal.primary.b, 0.25)
    selectedTextColor: pal.onSurface
    placeholderTextColor: pal.inputHint
    // Assistive technology names the field by its label.
    Accessible.name: floatingLabelText

    // Tab and Shift+Tab move the focus on as in every other field; Ctrl+Tab types a tab.
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab) return
        event.accepted = true
        if (event.modifiers & Qt.ControlModifier) {
            if (!control.readOnly) control.insert(control.cursorPosition, "\t")
            return
        }
        const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
        const next = control.nextItemInFocusChain(forward)
        if (next && next !== control) next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    FontMetrics {
        id: floatedLabelMetrics
        font.family: control.font.family
        font.pixelSize: 11
    }

    PlaceholderText {
        id: placeholder
        objectName: "inputHint"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        visible: !control.length && !control.preeditText
                 && (control.floatingLabelText.length > 0
                     ? control.labelFloats
                     : (!control.activeFocus || control.horizontalAlignment !== Qt.AlignHCenter))
        elide: Text.ElideRight
        renderType: control.renderType
    }

    Text {
        id: floatingLabel
        objectName: "inputLabel"
        visible: control.floatingLabelText.length > 0
        text: control.floatingLabelText
        textFormat: Text.PlainText
        font.family: control.font.family
        font.pixelSize: control.labelFloats ? floatedLabelMetrics.font.pixelSize : control.font.pixelSize
        color: control.enabled ? control.pal.inputLabel
                               : Qt.rgba(control.pal.inputLabel.r, control.pal.inputLabel.g, control.pal.inputLabel.b, 0.38)
        elide: Text.ElideRight
        renderType: control.renderType
        width: Math.min(implicitWidth, control.width - (control.leftPadding + control.rightPadding))
        x: control.LayoutMirroring.enabled ? control.width - control.rightPadding - width : control.leftPadding
        y: control.labelFloats ? control.topInset - height / 2 : control.topPadding
    }

    background: Rectangle {
        objectName: "inputBackground"
        implicitWidth: 200
        implicitHeight: 36
        radius: 8
        color: control.pal.inputFill
        border.width: 1
        border.color: control.activeFocus ? control.pal.primary : control.pal.inputBorder

        // The floated label sits in a gap of the top border.
        Rectangle {
            visible: control.labelFloats
            x: floatingLabel.x - control.leftInset - 4
            width: floatingLabel.width + 8
            height: parent.border.width
            color: parent.color
        }
    }
}
