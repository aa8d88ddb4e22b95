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
        function onVadQuestionRequested() { vad.ensure().open() }
        function onVadQuestionWithdrawn() { if (vad.item) vad.item.close() }
        function onAutoPausedDialogRequested() {
            const dialog = paused.ensure()
            dialog.pausedAt = InactivityDialogHost.pausedAt
            dialog.minutes = InactivityDialogHost.minutes
            dialog.open()
        }
        function onAutoPausedDialogWithdrawn() {
            if (!paused.item) return
            paused.item.answered = true
            paused.item.close()
        }
    }

    // Both are closed until the host asks: built after the window's next frame, or at once on a
    // question that comes first.
    DeferredLoader {
        id: vad
        sourceComponent: Component {
            AutoPauseRequiresVadDialog {
                parent: Overlay.overlay
                onEnableRequested: { close(); InactivityDialogHost.answerVad(true) }
                onNotNowRequested: { close(); InactivityDialogHost.answerVad(false) }
            }
        }
    }
    DeferredLoader {
        id: paused
        sourceComponent: Component {
            SessionAutoPausedDialog {
                parent: Overlay.overlay
                onResumeRequested: InactivityDialogHost.answerAutoPaused("resume")
                onEndRequested: InactivityDialogHost.answerAutoPaused("end")
                onDismissed: InactivityDialogHost.answerAutoPaused("dismissed")
            }
        }
    }
}
