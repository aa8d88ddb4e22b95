import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The team topics' questions on the window: the small confirmation (Cancel, and the confirm
// button, the only answer yes) and the dialog that uploads sessions kept only on this device and
// adds them to a team topic (it cannot be closed while it uploads). Answers TeamTopicPromptsHost.
Item {
    id: root

    // The host's two questions, each opening its dialog.
    function confirm(request, title, body, confirmLabel) {
        confirmDialog.request = request
        confirmDialog.headline = title
        confirmDialog.body = body
        confirmDialog.confirmLabel = confirmLabel
        confirmDialog.answer = false
        confirmDialog.open()
    }
    function upload(request, headline, body) {
        uploadDialog.request = request
        uploadDialog.headline = headline
        uploadDialog.body = body
        uploadDialog.uploading = false
        uploadDialog.open()
    }

    Connections {
        target: TeamTopicPromptsHost
        function onConfirmRequested(request, title, body, confirmLabel) { root.confirm(request, title, body, confirmLabel) }
        function onUploadRequested(request, headline, body) { root.upload(request, headline, body) }
        function onUploadingChanged(request, uploading) {
            if (request === uploadDialog.request) uploadDialog.uploading = uploading
        }
        function onClosed(request) {
            if (request === confirmDialog.request) { confirmDialog.request = -1; confirmDialog.close() }
            if (request === uploadDialog.request) { uploadDialog.request = -1; uploadDialog.close() }
        }
    }

    component Prompt: ResponsiveDialog {
        id: prompt
        property int request: -1
        property string headline
        property string body
        parent: Overlay.overlay
        z: 30
        onClosed: if (prompt.request >= 0) TeamTopicPromptsHost.answer(prompt.request, false)
        Component.onDestruction: if (prompt.request >= 0) TeamTopicPromptsHost.answer(prompt.request, false)
    }

    Prompt {
        id: confirmDialog
        objectName: "teamTopicConfirm"
        property string confirmLabel
        property bool answer: false
        RoziModal {
            headline: confirmDialog.headline
            onDismissed: confirmDialog.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: confirmDialog.body
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "teamTopicConfirmCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: confirmDialog.close()
                    }
                    Button {
                        objectName: "teamTopicConfirmAccept"
                        highlighted: true
                        text: confirmDialog.confirmLabel
                        onClicked: {
                            const request = confirmDialog.request
                            confirmDialog.request = -1
                            TeamTopicPromptsHost.answer(request, true)
                            confirmDialog.close()
                        }
                    }
                }
            }
        }
    }

    Prompt {
        id: uploadDialog
        objectName: "teamTopicUploadDialog"
        property bool uploading: false
        barrierDismissible: !uploading
        RoziModal {
            headline: uploadDialog.headline
            closeEnabled: !uploadDialog.uploading
            onDismissed: if (!uploadDialog.uploading) uploadDialog.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    objectName: "teamTopicUploadBody"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: uploadDialog.body
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                Flow {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    layoutDirection: Qt.RightToLeft
                    spacing: 8
                    Button {
                        objectName: "teamTopicUploadConfirm"
                        highlighted: true
                        text: uploadDialog.uploading ? L10n.t.sessionCloudUploadProgress : L10n.t.teamTopicUploadConfirmAction
                        onClicked: if (!uploadDialog.uploading) TeamTopicPromptsHost.startUpload(uploadDialog.request)
                    }
                    Button {
                        objectName: "teamTopicUploadCancel"
                        flat: true
                        enabled: !uploadDialog.uploading
                        text: L10n.t.cancel
                        onClicked: uploadDialog.close()
                    }
                }
            }
        }
    }
}
