import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Who can see a team topic: the whole team or only the people chosen. The two choices lie side by
// side from 480 pixels (times the text scale) and one above the other below that; without a
// handler (`enabled` false) the choice only shows.
ColumnLayout {
    id: root
    objectName: "shared-topic-access-choice"
    property string value: "everyone"
    property bool showHeading: true
    signal chosen(string value)
    spacing: 8

    Text {
        visible: root.showHeading
        Layout.fillWidth: true
        text: L10n.t.sharedTopicWhoCanSee
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ComponentTheme.text
    }
    GridLayout {
        Layout.fillWidth: true
        columns: root.width >= 480 * ComponentTheme.textScale ? 2 : 1
        columnSpacing: 8
        rowSpacing: 8
        Repeater {
            model: [{ value: "everyone", icon: "\uE1A4", label: L10n.t.sharedTopicWholeTeam },
                    { value: "restricted", icon: "\uE10B", label: L10n.t.sharedTopicChosenPeople }]
            delegate: Rectangle {
                id: segment
                required property var modelData
                readonly property bool selected: root.value === modelData.value
                objectName: "shared-topic-access-" + modelData.value
                Layout.fillWidth: true
                implicitHeight: Math.max(44, segmentRow.implicitHeight + 16)
                radius: 10
                opacity: root.enabled ? 1 : 0.55
                color: selected ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.12) : "transparent"
                border.width: selected ? 1.5 : 1
                border.color: selected ? ComponentTheme.primary : ComponentTheme.cardBorder
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: selected
                RowLayout {
                    id: segmentRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Text {
                        text: segment.modelData.icon
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: segment.selected ? ComponentTheme.primary : ComponentTheme.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: segment.modelData.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        font.weight: segment.selected ? Font.DemiBold : Font.Normal
                        color: ComponentTheme.text
                    }
                }
                TapHandler {
                    enabled: root.enabled
                    onTapped: if (!segment.selected) root.chosen(segment.modelData.value)
                }
            }
        }
    }
}
