import QtQuick
import QtQuick.Layouts
import Rozi

// Above the chat of content someone shared with the user: its messages are not kept. The host
// places it with a margin of 8.
Rectangle {
    id: root
    objectName: "ephemeralChatNotice"
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: ComponentTheme.surfaceContainerHighest
    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 12 }
        spacing: 8
        Text {
            text: "\uE0F9"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: L10n.t.ephemeralChatNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
    }
}
