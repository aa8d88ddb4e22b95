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
        visible: root.hasCards
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: ComponentTheme.divider
        clip: true
        implicitHeight: list.implicitHeight + 2
        ColumnLayout {
            id: list
            x: 1
            y: 1
            width: parent.width - 2
            spacing: 0
        }
    }
}
