import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Rozi

// The view of attaching a picked audio file to a session (SessionAudio.attachAudio): the system
// file picker, a cover the user cannot dismiss while the file is measured and stored, and the
// question when the file's length differs much from the session's.
Item {
    id: view
    objectName: "attachSessionAudioView"
    readonly property bool picking: SessionAudio.picking
    readonly property var question: SessionAudio.lengthQuestion
    readonly property bool asking: question.title !== undefined
    Component.onCompleted: SessionAudio.attachView()
    Component.onDestruction: SessionAudio.detachView()

    onPickingChanged: {
        if (picking) picker.open()
        else picker.close()
    }
    onAskingChanged: {
        if (asking) lengthDialog.open()
        else lengthDialog.close()
    }

    function answer(choice) {
        SessionAudio.answerLength(choice)
    }

    FileDialog {
        id: picker
        objectName: "attachAudioPicker"
        title: L10n.t.attachAudioFile
        currentFolder: PickerFolders.documents()
        fileMode: FileDialog.OpenFile
        onAccepted: SessionAudio.filePicked(selectedFile)
        onRejected: SessionAudio.pickCancelled()
    }

    Popup {
        id: cover
        objectName: "attachAudioBusyCover"
        parent: Overlay.overlay
        visible: SessionAudio.busy
        modal: true
        closePolicy: Popup.NoAutoClose
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        padding: 0
        background: Item {}
        Overlay.modal: Rectangle { color: "#8A000000" }
        BusyIndicator {
            objectName: "attachAudioBusyIndicator"
            running: cover.visible
        }
    }

    ResponsiveDialog {
        id: lengthDialog
        objectName: "attachAudioLengthDialog"
        parent: Overlay.overlay
        width: Math.min(400, (parent ? parent.width : 448) - 48)
        // Closing without a button (Escape, a click outside) answers cancel.
        onClosed: if (view.asking) view.answer("cancel")

        RoziModal {
            headline: view.question.title || ""
            size: RoziModalSize.small
            closeEnabled: false
            ColumnLayout {
                width: parent.width
                spacing: 16
                Text {
                    objectName: "attachAudioLengthBody"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    text: view.question.body || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    spacing: 8
                    Button {
                        id: anyway
                        objectName: "attachAudioAnyway"
                        flat: true
                        text: view.question.attachAnyway || ""
                        onClicked: view.answer("attachAnyway")
                        contentItem: Text {
                            text: anyway.text
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: ComponentTheme.primary
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Item { implicitHeight: 40 }
                    }
                    Button {
                        id: another
                        objectName: "attachAudioChooseAnother"
                        text: view.question.chooseAnother || ""
                        onClicked: view.answer("chooseAnother")
                        contentItem: Text {
                            text: another.text
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: "white"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitHeight: 40
                            implicitWidth: 120
                            radius: 8
                            color: ComponentTheme.primary
                        }
                    }
                }
            }
        }
    }
}
