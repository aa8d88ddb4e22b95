import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The transcript clean-up's dialogs over the window that holds this item: the question before
// cleaning a transcript again, and the progress dialog with the live preview, which escape sends
// to the background instead of closing.
Item {
    id: root
    objectName: "transcriptCleanupDialogs"

    TranscriptCleanupState { id: cleanup }

    ResponsiveDialog {
        id: again
        objectName: "transcriptCleanAgainDialog"
        parent: Overlay.overlay
        readonly property bool asked: cleanup.cleanAgainQuestionOpen
        property bool answered: false
        onAskedChanged: {
            if (asked) { answered = false; open() } else { answered = true; close() }
        }
        onClosed: if (!answered) cleanup.answerCleanAgain(false)
        RoziModal {
            headline: L10n.t.transcriptAlreadyCleanedTitle
            onDismissed: again.close()
            ColumnLayout {
                width: parent.width
                spacing: 20
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.transcriptAlreadyCleanedDescription
                    color: ComponentTheme.text
                    font.pixelSize: 14
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    Button {
                        objectName: "transcriptCleanAgainCancel"
                        text: L10n.t.cancel
                        flat: true
                        onClicked: { again.answered = true; again.close(); cleanup.answerCleanAgain(false) }
                    }
                    RoziPrimaryButton {
                        objectName: "transcriptCleanAgainConfirm"
                        label: L10n.t.cleanUp
                        onClicked: { again.answered = true; again.close(); cleanup.answerCleanAgain(true) }
                    }
                }
            }
        }
    }

    ResponsiveDialog {
        id: progress
        objectName: "transcriptCleanupProgressDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        readonly property bool shown: cleanup.progressDialogOpen
        onShownChanged: shown ? open() : close()
        Shortcut {
            sequence: StandardKey.Cancel
            enabled: progress.opened
            onActivated: cleanup.runInBackground()
        }
        RoziModal {
            headline: L10n.t.transcriptCleanupTitle
            size: RoziModalSize.medium
            onDismissed: cleanup.runInBackground()
            ColumnLayout {
                width: parent.width
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.transcriptCleanupInProgress
                        + (cleanup.totalParts > 1 ? "  " + cleanup.currentPart + " / " + cleanup.totalParts : "")
                    color: AppFrame.palette.roziTextSecondaryColor
                    font.pixelSize: 13
                }
                ProgressBar {
                    objectName: "transcriptCleanupProgress"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: cleanup.progress
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 240
                    clip: true
                    Text {
                        objectName: "transcriptCleanupPreview"
                        width: progress.width - 48
                        wrapMode: Text.Wrap
                        text: cleanup.previewText
                        textFormat: Text.PlainText
                        color: ComponentTheme.text
                        font.pixelSize: 13
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    Button {
                        objectName: "transcriptCleanupCancel"
                        text: L10n.t.transcriptCleanupCancel
                        flat: true
                        onClicked: cleanup.cancel()
                    }
                    RoziPrimaryButton {
                        objectName: "transcriptCleanupBackground"
                        label: L10n.t.transcriptCleanupBackground
                        onClicked: cleanup.runInBackground()
                    }
                }
            }
        }
    }
}
