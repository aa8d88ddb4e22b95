import QtQuick
import Rozi

// Its content alone, or, while `floor` is on, the recording-only banner above it at full width.
// The content stays the same item either way, so it keeps its state.
Column {
    id: root
    objectName: "recordingOnlyFloorBannerSlot"
    property bool floor: false
    spacing: floor ? 8 : 0
    // Made only while the floor is on.
    Loader {
        width: root.width
        active: root.floor
        visible: active
        sourceComponent: Component { SessionRecordingOnlyFloorBanner { objectName: "floorSlotBanner" } }
    }
}
