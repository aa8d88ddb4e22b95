import QtQuick
import Rozi

// Stub of the tab until its own file lands.
Item {
    id: root
    objectName: "sessionHighlightsTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    implicitHeight: 48

    Text {
        anchors.centerIn: parent
        text: L10n.t.highlights
        font.pixelSize: 15
        color: ComponentTheme.textSecondary
    }
}
