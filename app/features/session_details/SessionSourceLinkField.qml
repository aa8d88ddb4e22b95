import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The read-only link of the web page a session was made from: the label "Source" over an outlined
// box with the link (scheme and "www." left out, the whole link in its tooltip) that opens it.
ColumnLayout {
    id: root
    objectName: "sessionSourceLinkField"
    // The whole link and the text the box shows (the settings tab's model checks the link).
    property string link
    property string displayText
    property color backgroundColor: ComponentTheme.inputBackground
    property color borderColor: ComponentTheme.cardBorder
    property int labelFontSize: 13
    signal activated()
    spacing: 8
    visible: link.length > 0

    Text {
        text: L10n.t.sessionSourceLabel
        textFormat: Text.PlainText
        font.family: ComponentTheme.fontFamily
        font.pixelSize: root.labelFontSize
        font.weight: 500
        color: ComponentTheme.textSecondary
    }
    AbstractButton {
        id: box
        objectName: "sessionSourceLinkBox"
        Layout.fillWidth: true
        implicitHeight: 46
        hoverEnabled: true
        Accessible.role: Accessible.Link
        Accessible.name: L10n.t.sessionSourceLabel + ": " + root.displayText
        ToolTip.visible: hovered && root.link.length > 0
        ToolTip.text: root.link
        ToolTip.delay: 500
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onClicked: root.activated()
        background: Rectangle {
            radius: 8
            color: root.backgroundColor
            border.width: 1
            border.color: root.borderColor
        }
        contentItem: RowLayout {
            spacing: 10
            Text {
                Layout.leftMargin: 12
                text: "\uE102"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
            Text {
                objectName: "sessionSourceLinkText"
                Layout.fillWidth: true
                text: root.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: ComponentTheme.fontFamily
                font.pixelSize: 14
                color: ComponentTheme.primary
            }
            Text {
                Layout.rightMargin: 12
                text: "\uE0B9"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 16
                color: ComponentTheme.textSecondary
            }
        }
    }
}
