import QtQuick
import QtQuick.Layouts
import Rozi

// A titled settings section with an optional help button and description.
Rectangle {
    id: root
    property string title
    property string description
    property bool hasHelp: false
    property string helpTooltip
    default property alias children_: slot.data
    signal helpRequested()
    radius: 8
    color: ComponentTheme.dark ? "#2A2A2A" : "#FFFFFF"
    implicitHeight: column.implicitHeight + 36
    implicitWidth: Math.max(titleRow.implicitWidth, slot.implicitWidth) + 36
    // A positioner rather than a layout around the slot: nested in another layout, the slot missed
    // its rows' heights changing as their texts rewrapped (an Auto-Export description was cut off).
    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 0
        RowLayout {
            id: titleRow
            width: parent.width
            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: 600
                color: ComponentTheme.text
                wrapMode: Text.Wrap
            }
            MiniIconButton {
                objectName: "settingsSectionHelp"
                visible: root.hasHelp
                iconText: "\uE082"
                tooltip: root.helpTooltip
                onClicked: root.helpRequested()
            }
        }
        Text {
            width: parent.width
            visible: root.description.length > 0
            text: root.description
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ComponentTheme.textSecondary
            wrapMode: Text.Wrap
        }
        Item {
            width: 1
            height: root.description.length > 0 && slot.children.length > 0 ? 16 : 0
        }
        ColumnLayout {
            id: slot
            width: parent.width
            visible: children.length > 0
        }
    }
}
