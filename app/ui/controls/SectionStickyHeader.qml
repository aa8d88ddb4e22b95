import QtQuick
import QtQuick.Layouts
import Rozi

// The pinned 48-pixel header of a section, with an optional trailing element.
Rectangle {
    id: root
    property string title
    property color borderColor: ComponentTheme.cardBorder
    default property alias trailing: trailingSlot.data
    color: ComponentTheme.background
    implicitHeight: 48
    height: 48
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        Text {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: 600
            color: ComponentTheme.text
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: root.borderColor
    }
}
