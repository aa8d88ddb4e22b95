import QtQuick
import QtQuick.Controls
import Rozi

// A small text chip with a glyph (share, delete); the destructive one is red. Grey, or light red,
// while the pointer is over it.
AbstractButton {
    id: root
    property string iconText
    property string label
    property bool destructive: false
    hoverEnabled: true
    implicitWidth: row.implicitWidth + 20
    implicitHeight: 28
    Accessible.role: Accessible.Button
    Accessible.name: label
    readonly property color tint: destructive ? ComponentTheme.errorRed : ComponentTheme.onSurfaceVariant
    background: Rectangle {
        radius: 6
        color: !root.hovered ? "transparent"
             : root.destructive ? Qt.rgba(ComponentTheme.errorRed.r, ComponentTheme.errorRed.g, ComponentTheme.errorRed.b, 0.1)
             : (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06))
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            Text {
                text: root.iconText
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 13
                color: root.tint
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: root.label
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: root.tint
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
