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

    // Each dialog is built after the window's next frame, or at once when the clean-up asks for it
    // first; it opens on a question or a progress that is up when it is built.
    DeferredLoader {
        needed: cleanup.cleanAgainQuestionOpen
        sourceComponent: Component {
            ResponsiveDialog {
                id: again
                objectName: "transcriptCleanAgainDialog"
                parent: Overlay.overlay
                readonly property bool asked: cleanup.cleanAgainQuestionOpen
                property bool answered: false
                onAskedChanged: {
                    if (asked) { answered = false; open() } else { answered = true; close() }
                }
                Component.onCompleted: if (asked) open()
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
                            textFormat: Text.PlainText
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
        }
    }

    DeferredLoader {
        needed: cleanup.progressDialogOpen
        sourceComponent: Component {
            ResponsiveDialog {
                id: progress
                objectName: "transcriptCleanupProgressDialog"
                parent: Overlay.overlay
                barrierDismissible: false
                readonly property bool shown: cleanup.progressDialogOpen
                onShownChanged: shown ? open() : close()
                Component.onCompleted: if (shown) open()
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
                        spacing: 16
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            // Runs without a value until the first part is done.
                            ProgressBar {
                                objectName: "transcriptCleanupProgress"
                                Layout.fillWidth: true
                                from: 0
                                to: 1
                                value: cleanup.progress
                                indeterminate: cleanup.progress === 0
                            }
                            Text {
                                objectName: "transcriptCleanupPartLine"
                                visible: cleanup.totalParts > 1
                                Layout.fillWidth: true
                                text: L10n.m.get("transcriptCleanupPartProgress", [cleanup.currentPart, cleanup.totalParts])
                                textFormat: Text.PlainText
                                color: AppFrame.palette.roziTextSecondaryColor
                                font.pixelSize: 13
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 240
                            radius: 8
                            color: ComponentTheme.surface
                            border.width: 1
                            border.color: ComponentTheme.cardBorder
                            Flickable {
                                id: previewScroll
                                anchors.fill: parent
                                clip: true
                                contentHeight: previewText.implicitHeight + 32
                                boundsBehavior: Flickable.StopAtBounds
                                ScrollBar.vertical: ScrollBar {}
                                // The newest text stays in view.
                                onContentHeightChanged: toEnd.restart()
                                NumberAnimation on contentY {
                                    id: toEnd
                                    running: false
                                    to: Math.max(0, previewScroll.contentHeight - previewScroll.height)
                                    duration: 300
                                    easing.type: Easing.OutCubic
                                }
                                Text {
                                    id: previewText
                                    objectName: "transcriptCleanupPreview"
                                    x: 16
                                    y: 16
                                    width: previewScroll.width - 32
                                    wrapMode: Text.Wrap
                                    text: cleanup.previewText
                                    textFormat: Text.PlainText
                                    color: ComponentTheme.text
                                    font.pixelSize: 16
                                    lineHeight: 1.5
                                }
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
    }
}
