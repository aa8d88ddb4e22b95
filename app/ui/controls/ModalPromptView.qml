import QtQuick
import QtQuick.Controls
import Rozi

// Shows the prompt a service asks for (ModalPrompts.kind) and reports the user's choice. Closing a
// prompt without a choice answers an empty text.
Item {
    id: view
    objectName: "modalPromptView"
    readonly property string kind: ModalPrompts.kind
    property string pendingAnswer: ""
    Component.onCompleted: ModalPrompts.attachView()
    Component.onDestruction: ModalPrompts.detachView()

    function finish(answer) {
        view.pendingAnswer = answer
        deviceReset.close()
        engagement.close()
        deleteAudio.close()
        confirmAction.close()
        actionProgress.close()
    }

    onKindChanged: {
        view.pendingAnswer = ""
        if (kind === "deviceIdReset") deviceReset.open()
        else if (kind === "rating" || kind === "referral" || kind === "modelUpgrade") engagement.open()
        else if (kind === "deleteAudioFile") deleteAudio.open()
        else if (kind === "confirmAction") confirmAction.open()
        else if (kind === "actionProgress") actionProgress.open()
        else actionProgress.close()
    }

    // The review request and the referral invitation: a card at most 440 wide, or a bottom sheet on
    // the phone layout; a click outside closes it without a choice ("dismissed").
    ResponsiveDialog {
        id: engagement
        objectName: "engagementPromptDialog"
        parent: Overlay.overlay
        adaptive: true
        cornerRadius: 16
        width: asSheet ? (parent ? parent.width : 440) : Math.min(440, (parent ? parent.width : 488) - 48)
        Overlay.modal: Rectangle { color: "#8A000000" }
        onClosed: ModalPrompts.answer(view.pendingAnswer)
        Loader {
            width: parent.width
            active: engagement.opened || engagement.visible
            sourceComponent: view.kind === "referral" ? referralCard : view.kind === "modelUpgrade" ? upgradeCard : ratingCard
        }
    }
    Component {
        id: ratingCard
        RatingPromptDialog {
            ratedInStore: ModalPrompts.arguments.ratedInStore === true
            sessionCount: ModalPrompts.arguments.sessionCount || 0
            reduceMotion: ModalPrompts.reduceMotion
            onAnswered: (answer) => view.finish(answer)
        }
    }
    Component {
        id: referralCard
        ReferralPromptDialog {
            sessionCount: ModalPrompts.arguments.sessionCount || 0
            reduceMotion: ModalPrompts.reduceMotion
            onAnswered: (answer) => view.finish(answer)
        }
    }

    // The offer of a better speech model after a meeting: "download", "never", or closed without an answer.
    Component {
        id: upgradeCard
        ModelUpgradePromptDialog {
            model: ModalPrompts.arguments.model || "whisperLarge"
            showClose: !engagement.asSheet
            onAnswered: (answer) => view.finish(answer)
        }
    }

    ResponsiveDialog {
        id: deviceReset
        objectName: "deviceIdResetDialog"
        parent: Overlay.overlay
        onClosed: ModalPrompts.answer(view.pendingAnswer)
        RoziModal {
            headline: ModalPrompts.arguments.title || ""
            // Kept off the dialog's sides and bottom, in line with the headline.
            bodyPadding: 24
            onDismissed: view.finish("no")
            Column {
                width: parent.width
                spacing: 20
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: ModalPrompts.arguments.message || ""
                    textFormat: Text.PlainText
                    color: ComponentTheme.text
                    font.pixelSize: 14
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    Button {
                        objectName: "deviceIdResetCancel"
                        text: ModalPrompts.arguments.cancel || ""
                        flat: true
                        onClicked: view.finish("no")
                    }
                    RoziPrimaryButton {
                        objectName: "deviceIdResetConfirm"
                        label: ModalPrompts.arguments.reset || ""
                        onClicked: view.finish("yes")
                    }
                }
            }
        }
    }

    // Deleting sessions that own a recording: keep the audio files or delete them too. Closing the
    // dialog any other way keeps them.
    ResponsiveDialog {
        id: deleteAudio
        objectName: "deleteAudioFileDialog"
        parent: Overlay.overlay
        onClosed: ModalPrompts.answer(view.pendingAnswer)
        RoziModal {
            headline: ModalPrompts.arguments.title || ""
            // Kept off the dialog's sides and bottom, in line with the headline.
            bodyPadding: 24
            onDismissed: view.finish("keep")
            Column {
                width: parent.width
                spacing: 20
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: ModalPrompts.arguments.message || ""
                    textFormat: Text.PlainText
                    color: ComponentTheme.text
                    font.pixelSize: 14
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    Button {
                        objectName: "deleteAudioFileKeep"
                        text: ModalPrompts.arguments.keep || ""
                        flat: true
                        onClicked: view.finish("keep")
                    }
                    Button {
                        objectName: "deleteAudioFileDelete"
                        text: ModalPrompts.arguments["delete"] || ""
                        flat: true
                        onClicked: view.finish("delete")
                    }
                }
            }
        }
    }

    // An alert before an action: "confirm" from its confirming button (red when destructive);
    // "Cancel" or a click outside closes it without a choice.
    ResponsiveDialog {
        id: confirmAction
        objectName: "confirmActionDialog"
        parent: Overlay.overlay
        onClosed: ModalPrompts.answer(view.pendingAnswer)
        RoziModal {
            headline: ModalPrompts.arguments.title || ""
            // Kept off the dialog's sides and bottom, in line with the headline.
            bodyPadding: 24
            onDismissed: view.finish("")
            Column {
                width: parent.width
                spacing: 20
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: ModalPrompts.arguments.message || ""
                    textFormat: Text.PlainText
                    color: ComponentTheme.text
                    font.pixelSize: 14
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    Button {
                        objectName: "confirmActionCancel"
                        text: ModalPrompts.arguments.cancel || ""
                        flat: true
                        onClicked: view.finish("")
                    }
                    Button {
                        id: confirmButton
                        objectName: "confirmActionConfirm"
                        text: ModalPrompts.arguments.confirm || ""
                        flat: true
                        onClicked: view.finish("confirm")
                        contentItem: Text {
                            text: confirmButton.text
                            textFormat: Text.PlainText
                            font: confirmButton.font
                            color: ModalPrompts.arguments.destructive === false ? ComponentTheme.text : ComponentTheme.errorRed
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }

    // The progress of a long action: a circular indicator over its status text. Not dismissible;
    // the action closes it.
    Popup {
        id: actionProgress
        objectName: "actionProgressDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 24
        Overlay.modal: Rectangle { color: "#8A000000" }
        onClosed: if (ModalPrompts.kind === "actionProgress") ModalPrompts.answer("")
        background: Rectangle { radius: 12; color: ComponentTheme.surfaceContainerHighest }
        contentItem: Column {
            spacing: 16
            width: Math.min(360, progressText.implicitWidth)
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: actionProgress.visible
                implicitWidth: 40
                implicitHeight: 40
            }
            Text {
                id: progressText
                objectName: "actionProgressText"
                width: Math.min(360, implicitWidth)
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: ModalPrompts.arguments.message || ""
                textFormat: Text.PlainText
                color: ComponentTheme.text
                font.pixelSize: 14
            }
        }
    }
}
