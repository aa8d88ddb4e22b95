import QtQuick
import Rozi

// The start button's place on the desktop frame: the live controls while a session runs, the
// paused pill while it is paused, else the start control. The recording-only banner goes above.
// While the capture is interrupted the interruption banner stands above the controls, 8 apart,
// or alone when no session runs; a session that starts or resumes shows only its spinner.
RecordingOnlyFloorBannerSlot {
    id: root
    objectName: "liveSessionControlSlot"
    property bool wide: false
    property var dashboard: AppShell.dashboard
    readonly property LiveSessionControlsModel model: controls
    readonly property string mode: controls.mode
    property bool interrupted: controls.captureInterrupted
    floor: controls.recordingOnlyFloor && mode !== "start"
    spacing: floor || interruption.active ? 8 : 0

    LiveSessionControlsModel { id: controls }

    // Made only while the capture is interrupted.
    Loader {
        id: interruption
        width: root.width
        active: root.interrupted && !controls.starting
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
        active: !(interruption.active && root.mode === "start")
        visible: active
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
