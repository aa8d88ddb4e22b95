import QtQuick
import QtQuick.Layouts
import Rozi

// The header of one day in the grouped sessions list: the day, and a chevron that points up while
// the day's sessions show. A tap opens or closes the day.
Item {
    id: root
    objectName: "sessionDateHeader"
    property string text
    property bool expanded: false
    signal toggled()
    implicitHeight: 36
    RowLayout {
        anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
        Text {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            elide: Text.ElideRight
            color: ComponentTheme.textSecondary
        }
        Text {
            text: root.expanded ? "\uE070" : "\uE06D"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: ComponentTheme.textSecondary
        }
    }
    TapHandler { onTapped: root.toggled() }
}
