import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Rozi

// Text input: filled, corner radius 8, content padding 16 × 8, a 1-px border that turns primary
// while focused. `InputStyle.label` adds a floating label: in the field in the label colour while it
// is empty and unfocused, on the top edge (smaller, cutting the border) once it has focus or text,
// always at the start of the layout direction. `placeholderText` is the hint in the hint colour;
// with a label it shows only while the label floats over an empty field.
T.TextField {
    id: control
    readonly property var pal: RoziStyle.palette(AppFrame.dark)
    readonly property string floatingLabelText: control.InputStyle.label
    readonly property bool labelFloats: floatingLabelText.length > 0
                                        && (control.activeFocus || control.length > 0 || control.preeditText.length > 0)

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    // A label floating on the top edge reaches half its height above the border: the field makes
    // room for it so it never draws over what lies above.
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
    verticalAlignment: TextInput.AlignVCenter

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
        y: control.labelFloats
           ? control.topInset - height / 2
           : control.topPadding + (control.height - control.topPadding - control.bottomPadding - height) / 2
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
