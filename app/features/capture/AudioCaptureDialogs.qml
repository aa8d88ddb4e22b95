import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The capture's modal dialogs (AudioDialogs.kind): Screen Recording permission, capture failure,
// microphone permission, no microphone and failed recovery. None closes by a click outside; each
// closes only through one of its buttons, which answer the service.
Item {
    id: view
    objectName: "audioCaptureDialogs"
    readonly property string kind: AudioDialogs.kind
    readonly property var args: AudioDialogs.arguments
    Component.onCompleted: AudioDialogs.attachView()
    Component.onDestruction: AudioDialogs.detachView()

    function choose(answer) {
        dialog.close()
        AudioDialogs.answer(answer)
    }

    onKindChanged: {
        if (kind.length > 0) dialog.open()
        else dialog.close()
    }

    ResponsiveDialog {
        id: dialog
        objectName: "audioCaptureDialog"
        parent: Overlay.overlay
        barrierDismissible: false
        width: Math.min(400, (parent ? parent.width : 448) - 48)
        Overlay.modal: Rectangle { color: "#8A000000" }

        RoziModal {
            headline: view.args.title || ""
            size: RoziModalSize.small
            closeEnabled: false
            ColumnLayout {
                width: parent.width
                spacing: 0
                Text {
                    objectName: "audioDialogMessage"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    text: view.args.message || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: ComponentTheme.text
                }
                // The capture failure's second line, the waiting row and the error line of Screen
                // Recording, and the no-microphone dialog's good news.
                Text {
                    objectName: "audioDialogDetail"
                    visible: view.kind === "captureFailure"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.topMargin: 12
                    text: view.args.detail || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: ComponentTheme.text
                }
                RowLayout {
                    objectName: "audioDialogWaiting"
                    visible: view.kind === "screenRecording" && view.args.waitingForSettings === true
                    Layout.leftMargin: 24
                    Layout.topMargin: 12
                    spacing: 8
                    BusyIndicator { implicitWidth: 18; implicitHeight: 18; running: parent.visible }
                    Text { text: view.args.waitingText || ""; font.pixelSize: 14; color: ComponentTheme.text; textFormat: Text.PlainText }
                }
                Text {
                    objectName: "audioDialogError"
                    visible: view.kind === "screenRecording" && (view.args.dialogError || "").length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.topMargin: 8
                    text: view.args.dialogError || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ComponentTheme.errorRed
                }
                Text {
                    objectName: "audioDialogMicrophoneFound"
                    visible: view.kind === "noMicrophone" && view.args.hasMicrophone === true
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.topMargin: 16
                    text: view.args.availableText || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: ComponentTheme.successText
                }
                Flow {
                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 20
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    spacing: 8
                    Repeater {
                        model: view.buttons
                        delegate: Button {
                            required property var modelData
                            objectName: "audioDialogButton_" + modelData.answer
                            text: modelData.label
                            flat: true
                            enabled: modelData.enabled !== false
                            onClicked: {
                                if (modelData.action) AudioDialogs.requestAction(modelData.answer)
                                else view.choose(modelData.answer)
                            }
                        }
                    }
                }
            }
        }
    }

    // The buttons of the shown dialog, in order; an action does not close the dialog.
    readonly property var buttons: {
        const a = view.args
        switch (view.kind) {
        case "screenRecording": {
            const list = [{ answer: "cancelled", label: a.cancel || "" }]
            if (a.allowMicOnly === true) list.push({ answer: "micOnly", label: a.microphone || "" })
            list.push({ answer: "openSettings", label: a.openSettings || "", action: true, enabled: a.waitingForSettings !== true })
            return list
        }
        case "captureFailure":
            return [{ answer: "cancelled", label: a.cancel || "" }, { answer: "micOnly", label: a.microphone || "" },
                    { answer: "retry", label: a.retry || "" }]
        case "microphonePermission":
            return a.canOpenSettings === true
                ? [{ answer: "cancelled", label: a.cancel || "" }, { answer: "openSettings", label: a.openSettings || "" }]
                : [{ answer: "ok", label: a.ok || "" }]
        case "noMicrophone":
            return a.hasMicrophone === true
                ? [{ answer: "cancelled", label: a.cancel || "" }, { answer: "retry", label: a.retry || "" }]
                : [{ answer: "cancelled", label: a.cancel || "" }]
        case "audioRecoveryFailed":
            return [{ answer: "endSession", label: a.endSession || "" }, { answer: "dismiss", label: a.dismiss || "" }]
        }
        return []
    }
}
