import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Shown when a paused session cannot be resumed: try again, or clear the pause and start anew.
ResponsiveDialog {
    id: root
    objectName: "resumeErrorDialog"
    property var session: AppShell.session
    barrierDismissible: false

    Connections {
        target: root.session
        ignoreUnknownSignals: true
        function onResumeErrorRequested() { root.open() }
    }

    RoziModal {
        headline: "Error Resuming Session"
        size: RoziModalSize.small
        closeEnabled: false
        ColumnLayout {
            width: parent.width
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: "Failed to resume the paused session. Would you like to clear the paused session state and start a new session?"
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 14
                color: AppFrame.palette.roziTextSecondaryColor
            }
            RoziPrimaryButton {
                objectName: "resumeErrorRetryButton"
                Layout.fillWidth: true
                label: L10n.t.tryAgain
                onClicked: {
                    root.close()
                    root.session.retryResume()
                }
            }
            RoziPrimaryButton {
                objectName: "resumeErrorClearButton"
                Layout.fillWidth: true
                label: "Clear Session"
                onClicked: {
                    root.close()
                    root.session.forceClearPausedSession()
                }
            }
        }
    }
}
