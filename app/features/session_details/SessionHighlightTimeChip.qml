import QtQuick
import Rozi

// The small tinted chip of a highlight's time: a clock glyph and the label in the primary colour.
Rectangle {
    id: root
    property string label
    property real textSize: 11.5
    implicitHeight: 22
    implicitWidth: row.implicitWidth + 14
    radius: 11
    color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.1)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            text: "\uE087"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: root.textSize
            color: ComponentTheme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "highlightTimeChipLabel"
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: root.textSize
            color: ComponentTheme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
