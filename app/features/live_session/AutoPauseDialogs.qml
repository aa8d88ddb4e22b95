import QtQuick
import QtQuick.Controls
import Rozi

// The auto-pause questions of the App's dialog host, shown over the window that holds this item:
// while it exists the host has a place to ask them.
Item {
    id: root
    objectName: "autoPauseDialogs"
    Component.onCompleted: InactivityDialogHost.attachView()
    Component.onDestruction: InactivityDialogHost.detachView()

    Connections {
        target: InactivityDialogHost
        function onVadQuestionRequested() { vad.open() }
        function onVadQuestionWithdrawn() { vad.close() }
        function onAutoPausedDialogRequested() {
            paused.pausedAt = InactivityDialogHost.pausedAt
            paused.minutes = InactivityDialogHost.minutes
            paused.open()
        }
        function onAutoPausedDialogWithdrawn() { paused.answered = true; paused.close() }
    }

    AutoPauseRequiresVadDialog {
        id: vad
        parent: Overlay.overlay
        onEnableRequested: { close(); InactivityDialogHost.answerVad(true) }
        onNotNowRequested: { close(); InactivityDialogHost.answerVad(false) }
    }
    SessionAutoPausedDialog {
        id: paused
        parent: Overlay.overlay
        onResumeRequested: InactivityDialogHost.answerAutoPaused("resume")
        onEndRequested: InactivityDialogHost.answerAutoPaused("end")
        onDismissed: InactivityDialogHost.answerAutoPaused("dismissed")
    }
}
