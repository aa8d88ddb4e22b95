import QtQuick
import QtQuick.Controls
import Rozi

// One section of a highlight's details: a glyph and a label over a tinted box of selectable text.
Column {
    id: root
    property string iconText
    property color iconColor: ComponentTheme.onSurfaceVariant
    property string label
    property string text
    property bool italic: false
    property color textColor: ComponentTheme.text
    // The reading body size.
    property real textSize: 14.5
    spacing: 8

    Row {
        spacing: 6
        Text {
            text: root.iconText
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 14
            color: root.iconColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: root.textSize
            font.weight: Font.DemiBold
            color: ComponentTheme.text
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Rectangle {
        width: root.width
        height: body.implicitHeight + 24
        radius: 8
        color: ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(0, 0, 0, 0.035)
        TextEdit {
            id: body
            objectName: "highlightSectionText"
            x: 12
            y: 12
            width: parent.width - 24
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.text
            font.pixelSize: root.textSize
            font.italic: root.italic
            color: root.textColor
            selectionColor: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.3)
            TextLineHeight {
                document: body.textDocument
                factor: 1.5
            }
        }
    }
}
