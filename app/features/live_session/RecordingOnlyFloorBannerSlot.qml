import QtQuick
import Rozi

// Its content alone, or, while `floor` is on, the recording-only banner above it at full width.
// The content stays the same item either way, so it keeps its state.
Column {
    id: root
    objectName: "recordingOnlyFloorBannerSlot"
    property bool floor: false
    spacing: floor ? 8 : 0
    SessionRecordingOnlyFloorBanner {
        objectName: "floorSlotBanner"
        width: root.width
        visible: root.floor
    }
}
