import QtQuick
import QtQuick.Layouts
import Rozi

// "View only": shared content that can only be read.
Rectangle {
    objectName: "viewOnlyChip"
    implicitWidth: chipRow.implicitWidth + 16
    implicitHeight: chipRow.implicitHeight + 8
    radius: 8
    color: ComponentTheme.accentFill
    RowLayout {
        id: chipRow
        anchors.centerIn: parent
        spacing: 4
        Text {
            text: "\uE0BA"  // eye
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 14
            color: ComponentTheme.accentText
        }
        Text {
            text: L10n.t.viewOnly
            font.pixelSize: 12
            font.weight: Font.Medium
            color: ComponentTheme.accentText
        }
    }
}
