import QtQuick
import QtQuick.Controls
import Rozi

// A top-bar button that opens a popover of chips, one per option, for choosing one value of a
// short set (a grouping, a sort order). It keeps no choice of its own: the host passes `selected`
// and receives `chosen`, also when the already selected chip is picked again.
Item {
    id: root
    // The choices in display order, and the label of each.
    property var options: []
    property var selected
    property var labelFor: function(option) { return String(option) }
    signal chosen(var option)
    readonly property alias popoverOpen: popover.visible

    implicitWidth: face.implicitWidth
    implicitHeight: face.implicitHeight

    ToolbarActionButton {
        id: face
        objectName: "sortFilterButtonFace"
        anchors.fill: parent
        iconText: "\uE29A"
        label: L10n.t.sessionFilterButton
        tooltip: L10n.t.sessionFilterButtonTooltip
        onPressed: popover.visible ? popover.close() : popover.open()
    }

    Popup {
        id: popover
        objectName: "sortFilterPopover"
        y: root.height + 6
        x: Math.min(0, root.width - width)
        width: 300
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            radius: 10
            color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
            border.width: 1
            border.color: ComponentTheme.dark ? "#3A3A3A" : "#E5E0D8"
            Rectangle {
                z: -1
                anchors.fill: parent
                anchors.topMargin: 3
                anchors.bottomMargin: -3
                radius: 10
                color: ComponentTheme.dark ? Qt.rgba(0, 0, 0, 0.32) : Qt.rgba(0, 0, 0, 0.08)
            }
        }
        contentItem: Column {
            spacing: 8
            Text {
                text: L10n.t.sessionFilterSortSection.toUpperCase()
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.6
                color: ComponentTheme.textSecondary
            }
            Flow {
                width: popover.availableWidth
                spacing: 6
                Repeater {
                    model: root.options
                    delegate: AbstractButton {
                        id: chip
                        required property var modelData
                        required property int index
                        readonly property bool isSelected: modelData === root.selected
                        objectName: "sortFilterChip_" + index
                        hoverEnabled: true
                        implicitWidth: chipLabel.implicitWidth + 20
                        implicitHeight: chipLabel.implicitHeight + 12
                        HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: chipLabel.text
                        Accessible.checked: isSelected
                        background: Rectangle {
                            radius: 8
                            color: !chip.isSelected ? "transparent"
                                 : ComponentTheme.dark ? Qt.rgba(0x2B / 255, 0x27 / 255, 0x24 / 255, 0.18) : "#FEF3EC"
                            border.width: 1
                            border.color: chip.isSelected ? Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.35)
                                        : ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0xC4 / 255, 0xBD / 255, 0xB2 / 255, 0.6)
                        }
                        contentItem: Text {
                            id: chipLabel
                            text: root.labelFor(chip.modelData)
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: chip.isSelected ? Font.DemiBold : Font.Medium
                            color: chip.isSelected ? ComponentTheme.primary : ComponentTheme.onSurface
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: {
                            popover.close()
                            root.chosen(chip.modelData)
                        }
                    }
                }
            }
        }
    }
}
