import QtQuick
import Rozi

// One chat chip: a leading icon and a label in a rounded, bordered box. Follow-up questions wrap
// their label; suggested prompts keep at most two lines, ended with an ellipsis.
Rectangle {
    id: root
    property string label
    property string iconText: "\uE412"
    property color iconColor: "#F7D35A"
    property bool wrapLabel: false
    property real minHeight: 0
    // Upper bound of the label size; 0 for none.
    property real maxFontSize: 0
    // False while an entrance animation is still bringing the chip in.
    property bool tapEnabled: true
    readonly property real baseLabelSize: 14.5 * ComponentTheme.textScale - 1.5
    readonly property real labelSize: maxFontSize > 0 ? Math.min(baseLabelSize, maxFontSize) : baseLabelSize
    readonly property bool highlighted: hover.hovered || activeFocus
    signal tapped()

    activeFocusOnTab: true
    implicitWidth: 10 + icon.implicitWidth + 4 + labelText.implicitWidth + 14 + 2
    implicitHeight: Math.max(minHeight, Math.max(icon.implicitHeight, labelText.implicitHeight) + 12 + 2)
    radius: 16
    border.width: 1
    color: highlighted ? ComponentTheme.surfaceContainerHighest : ComponentTheme.card
    border.color: highlighted ? ComponentTheme.outline : ComponentTheme.cardBorder
    Accessible.role: Accessible.Button
    Accessible.name: label

    Text {
        id: icon
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        text: root.iconText
        textFormat: Text.PlainText
        font.family: ComponentTheme.iconFontFamily
        font.pixelSize: root.labelSize
        color: root.iconColor
    }
    Text {
        id: labelText
        anchors { left: icon.right; leftMargin: 4; right: parent.right; rightMargin: 15; verticalCenter: parent.verticalCenter }
        text: root.label
        textFormat: Text.PlainText
        font.pixelSize: root.labelSize
        color: ComponentTheme.text
        wrapMode: Text.Wrap
        maximumLineCount: root.wrapLabel ? 1000 : 2
        elide: root.wrapLabel ? Text.ElideNone : Text.ElideRight
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: if (root.tapEnabled) root.tapped() }
    Keys.onReturnPressed: if (root.tapEnabled) root.tapped()
    Keys.onSpacePressed: if (root.tapEnabled) root.tapped()
}
