import QtQuick
import QtQuick.Layouts
import Rozi

// One kind of content the Markdown export may include: icon, label and switch in a dense row; the
// icon in the accent colour while on. Every row but the last has a thin bottom line.
Item {
    id: root
    property string icon
    property string label
    property bool value: false
    property bool isLast: false
    signal toggled(bool value)
    implicitHeight: tile.implicitHeight + 4
    RoziSwitchListTile {
        id: tile
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        dense: true
        title: root.label
        value: root.value
        onToggled: function(value) { root.toggled(value) }
        Text {
            text: root.icon
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: root.value ? ComponentTheme.accent : ComponentTheme.textSecondary
        }
    }
    Rectangle {
        objectName: "exportContentToggleLine"
        visible: !root.isLast
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 0.5
        color: Qt.rgba(ComponentTheme.divider.r, ComponentTheme.divider.g, ComponentTheme.divider.b, 0.3)
    }
}
