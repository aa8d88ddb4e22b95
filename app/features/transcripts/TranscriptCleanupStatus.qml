import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The line a transcript view shows while the clean-up of its session runs in the background: the
// running text, the progress (without a value until the first part is done) and, for a clean-up in
// several parts, the part at work. A tap opens the progress dialog again.
AbstractButton {
    id: root
    objectName: "transcript-cleanup-status"
    // The shown session ("id", "firestore_id").
    property var session: ({})

    TranscriptCleanupState {
        id: cleanup
        session: root.session
    }

    visible: cleanup.cleaningSession
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true
    onClicked: cleanup.showProgress()
    background: Rectangle {
        color: root.hovered ? ComponentTheme.surfaceContainerHighest : "transparent"
    }
    contentItem: ColumnLayout {
        spacing: 4
        Text {
            objectName: "transcriptCleanupStatusText"
            Layout.fillWidth: true
            text: L10n.t.transcriptCleanupInProgress
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ComponentTheme.text
        }
        ProgressBar {
            objectName: "transcriptCleanupStatusProgress"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: cleanup.progress
            indeterminate: cleanup.progress === 0
        }
        Text {
            objectName: "transcriptCleanupStatusPart"
            Layout.fillWidth: true
            visible: cleanup.totalParts > 1
            text: L10n.m.get("transcriptCleanupPartProgress", [cleanup.currentPart, cleanup.totalParts])
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
    }
}
