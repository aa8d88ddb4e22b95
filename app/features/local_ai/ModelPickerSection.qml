import QtQuick
import QtQuick.Layouts
import Rozi

// A titled stack of model cards in one bordered box, with an optional button in the header.
ColumnLayout {
    id: root
    objectName: "modelPickerSection"
    property string title
    property string subtitle
    default property alias cards: list.data
    property alias trailing: trailingSlot.data
    // The box stays visible (only flat) without cards: a hidden box would hide its cards too, and
    // they would never count as shown again.
    readonly property bool hasCards: list.visibleChildren.length > 0
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                color: ComponentTheme.text
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: root.subtitle.length > 0
                text: root.subtitle
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
    Rectangle {
        objectName: "model-picker-section-list"
        Layout.fillWidth: true
        Layout.topMargin: root.hasCards ? 0 : -root.spacing
        radius: 12
        color: "transparent"
        border.width: root.hasCards ? 1 : 0
        border.color: ComponentTheme.divider
        clip: true
        implicitHeight: root.hasCards ? list.implicitHeight + 2 : 0
        ColumnLayout {
            id: list
            x: 1
            y: 1
            width: parent.width - 2
            spacing: 0
        }
    }
}
