import QtQuick
import Rozi

// The start button's place on the desktop frame: the live controls while a session runs, the
// paused pill while it is paused, else the start control. The recording-only banner goes above,
// and while the capture is interrupted the interruption banner stands above the controls.
RecordingOnlyFloorBannerSlot {
    id: root
    objectName: "liveSessionControlSlot"
    property bool wide: false
    property var dashboard: AppShell.dashboard
    readonly property LiveSessionControlsModel model: controls
    readonly property string mode: controls.mode
    floor: controls.recordingOnlyFloor && mode !== "start"

    LiveSessionControlsModel { id: controls }

    // Made only while the capture is interrupted.
    Loader {
        width: root.width
        active: controls.captureInterrupted && root.mode !== "start"
        visible: active
        sourceComponent: Component {
            SessionInterruptionBanner {
                objectName: "controlSlotInterruptionBanner"
                message: root.mode === "paused" ? L10n.t.sessionInterruptedTapToResume : L10n.t.sessionInterrupted
                action: root.mode === "paused" ? function() { controls.resumeInterruptedSession() } : null
            }
        }
    }
    Loader {
        id: control
        objectName: "liveSessionControlLoader"
        width: root.width
        sourceComponent: root.mode === "controls" ? liveControls : root.mode === "paused" ? pausedPill : startControl
    }
    Component {
        id: liveControls
        DesktopSessionControls { model: controls; wide: root.wide }
    }
    Component {
        id: pausedPill
        PausedSessionPill { model: controls; wide: root.wide }
    }
    Component {
        id: startControl
        SessionActionControl { model: controls; wide: root.wide }
    }
}
