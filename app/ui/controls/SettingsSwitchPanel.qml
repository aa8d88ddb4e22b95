import QtQuick
import Rozi

// A switch row inside an inset panel.
SettingsInsetPanel {
    id: root
    property string tileKey
    property string title
    property string subtitle
    property bool value: false
    property bool interactive: true
    signal toggled(bool value)
    // The tile's own height as its subtitle wraps (the panel clips what lies beyond it).
    implicitHeight: tile.implicitHeight + 2 * verticalPadding
    RoziSwitchListTile {
        id: tile
        objectName: root.tileKey
        width: parent.width
        title: root.title
        subtitle: root.subtitle
        value: root.value
        interactive: root.interactive
        onToggled: (v) => root.toggled(v)
    }
}
