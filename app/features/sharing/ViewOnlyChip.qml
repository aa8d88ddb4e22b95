import QtQuick
import QtQuick.Layouts
import Rozi

// "View only": shared content that can only be read. The primary container's fill (the primary
// colour in this theme) under its on-colour.
Rectangle {
    objectName: "viewOnlyChip"
    implicitWidth: chipRow.implicitWidth + 16
    implicitHeight: chipRow.implicitHeight + 8
    radius: 8
    color: ComponentTheme.primary
    RowLayout {
        id: chipRow
        anchors.centerIn: parent
        spacing: 4
        Text {
            text: "\uE0BA"  // eye
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 14
            color: ComponentTheme.onPrimary
        }
        Text {
            objectName: "viewOnlyChipText"
            text: L10n.t.viewOnly
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: ComponentTheme.onPrimary
        }
    }
}
