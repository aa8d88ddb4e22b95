import QtQuick
import Rozi

// Stub of the tab until its own file lands. Meanwhile it shows the selected session's recap,
// to-dos and detailed notes through the recap stand-in.
Item {
    id: root
    objectName: "sessionDetailsTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    implicitHeight: 48

    DeferredLoader {
        objectName: "sessionRecapStandInLoader"
        anchors { fill: parent; margins: 16 }
        sourceComponent: Component { SessionRecapStandIn {} }
    }
}
