import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One sort-order chip: icon and label centred in a rounded tile; the selected one in the accent
// colour with a 2-pixel accent border.
AbstractButton {
    id: root
    property string label
    property string glyph
    property bool selected: false
    signal tapped()
    implicitHeight: row.implicitHeight + 24
    onClicked: root.tapped()
    HoverHandler { cursorShape: RoziStyle.clickCursor(true) }
    background: Rectangle {
        radius: 10
        border.width: root.selected ? 2 : 1
        border.color: root.selected ? ComponentTheme.accent
                                    : Qt.rgba(ComponentTheme.divider.r, ComponentTheme.divider.g, ComponentTheme.divider.b, 0.5)
        color: root.selected ? Qt.rgba(0x2B / 255, 0x27 / 255, 0x24 / 255, ComponentTheme.dark ? 0.2 : 0.1)
                             : ComponentTheme.surfaceContainerHighest
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    contentItem: Item {
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: root.glyph
                textFormat: Text.PlainText
                font.pixelSize: 18
                color: root.selected ? ComponentTheme.accent : ComponentTheme.icon
            }
            Text {
                text: root.label
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: root.selected ? 600 : 500
                color: root.selected ? ComponentTheme.accentText : ComponentTheme.text
            }
        }
    }
}
