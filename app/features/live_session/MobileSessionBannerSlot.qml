import QtQuick
import Rozi

// The narrow layout's banner place near the bottom of the window: the recording-only banner with
// the interruption banner under it, the interruption banner alone, or nothing (no room at all).
Column {
    id: root
    objectName: "mobileSessionBannerSlot"
    property bool floor: false
    property bool interrupted: false
    // The interruption banner's text and tap action.
    property string interruptionMessage
    property var interruptionAction: null
    readonly property bool shown: floor || interrupted
    visible: shown
    spacing: 8
    SessionRecordingOnlyFloorBanner {
        width: root.width
        visible: root.floor
    }
    SessionInterruptionBanner {
        objectName: "mobileInterruptionBanner"
        width: root.width
        visible: root.interrupted
        message: root.interruptionMessage
        action: root.interruptionAction
    }
}
