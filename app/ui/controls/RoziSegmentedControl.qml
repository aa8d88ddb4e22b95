import QtQuick
import QtQuick.Layouts
import Rozi

// Equally wide segments, one selected; a tap reports the segment's value (the selected one too).
// With keyboard focus, Left and Right move over the segments and Space or Enter reports one.
Rectangle {
    id: root
    // [{value: …, label: "…"}, …]
    property var segments: []
    property var selected
    signal activated(var value)
    // The segment the keyboard is on; it starts at the selected one when focus arrives.
    property int focusIndex: -1
    activeFocusOnTab: enabled && segments.length > 0
    Accessible.role: Accessible.PageTabList
    Accessible.focusable: activeFocusOnTab
    onActiveFocusChanged: {
        if (!activeFocus) return
        const at = segments.findIndex(s => selection.sameValue(s.value, root.selected))
        focusIndex = at >= 0 ? at : 0
    }
    Keys.onPressed: (event) => {
        if (!root.enabled || root.segments.length === 0) return
        switch (event.key) {
        case Qt.Key_Left:
            root.focusIndex = Math.max(0, root.focusIndex - 1)
            break
        case Qt.Key_Right:
            root.focusIndex = Math.min(root.segments.length - 1, root.focusIndex + 1)
            break
        case Qt.Key_Space:
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (root.focusIndex >= 0 && root.focusIndex < root.segments.length)
                root.activated(root.segments[root.focusIndex].value)
            break
        default:
            return
        }
        event.accepted = true
    }
    // Segments compare with the selection by value, as the dropdown's items do.
    DropdownController { id: selection }
    radius: 10
    color: ComponentTheme.dark ? "#0DFFFFFF" : "#0A000000"
    implicitHeight: 36
    implicitWidth: 240

    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 0
        Repeater {
            model: root.segments
            delegate: Rectangle {
                id: seg
                required property var modelData
                required property int index
                readonly property bool isSelected: selection.sameValue(modelData.value, root.selected)
                readonly property bool hasKeyboard: root.activeFocus && root.focusIndex === index
                // Named after the control, so a segment can be found on its own.
                objectName: root.objectName.length > 0 ? root.objectName + "_" + index : ""
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                radius: 7
                color: isSelected ? ComponentTheme.card : "transparent"
                border.width: hasKeyboard ? 2 : 1
                border.color: hasKeyboard ? ComponentTheme.focusAccent : (isSelected ? ComponentTheme.cardBorder : "transparent")
                Behavior on color { ColorAnimation { duration: 140; easing.type: Easing.OutQuad } }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: isSelected
                SegmentLabel {
                    visible: !seg.modelData.icon
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.topMargin: 7
                    anchors.bottomMargin: 7
                    text: seg.modelData.label
                    font.pixelSize: 13
                    font.weight: seg.isSelected ? 600 : 400
                    color: seg.isSelected ? ComponentTheme.text : ComponentTheme.textSecondary
                }
                // A segment may lead with an icon-font glyph (`icon`) before its label.
                Row {
                    visible: !!seg.modelData.icon
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 16)
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: seg.modelData.icon || ""
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 14
                        color: seg.isSelected ? ComponentTheme.text : ComponentTheme.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: seg.modelData.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: seg.isSelected ? 600 : 400
                        color: seg.isSelected ? ComponentTheme.text : ComponentTheme.textSecondary
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: RoziStyle.clickCursor(root.enabled)
                    onClicked: root.activated(seg.modelData.value)
                }
            }
        }
    }
}
