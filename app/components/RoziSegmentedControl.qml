import QtQuick
import QtQuick.Layouts
import Rozi

// Equally wide segments, one selected; a tap reports the segment's value (the selected one too).
Rectangle {
    id: root
    // [{value: …, label: "…"}, …]
    property var segments: []
    property var selected
    signal activated(var value)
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
                readonly property bool isSelected: modelData.value === root.selected
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                radius: 7
                color: isSelected ? ComponentTheme.card : "transparent"
                border.width: 1
                border.color: isSelected ? ComponentTheme.cardBorder : "transparent"
                Behavior on color { ColorAnimation { duration: 140; easing.type: Easing.OutQuad } }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: isSelected
                SegmentLabel {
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
                MouseArea {
                    anchors.fill: parent
                    cursorShape: RoziStyle.clickCursor(root.enabled)
                    onClicked: root.activated(seg.modelData.value)
                }
            }
        }
    }
}
