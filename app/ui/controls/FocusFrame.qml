import QtQuick
import Rozi

// The keyboard focus ring drawn 2 pixels around its parent, for items that draw no frame of their
// own (a text that takes a press); the parent decides when it shows.
Rectangle {
    anchors.fill: parent
    anchors.margins: -2
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: ComponentTheme.focusAccent
}
