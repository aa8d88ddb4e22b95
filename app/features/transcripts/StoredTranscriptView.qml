import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Stands in for the stored transcript view until its own screen lands: the session's turns
// (speaker and text), or its flat transcript, read-only under the given header. It takes the whole
// set of inputs of the real view so that its hosts need no change when it is replaced; find, the
// original/cleaned switch, turn playback, copy, download and every editor are left out.
Item {
    id: root
    objectName: "storedTranscriptView"
    // The session map shown (a copy).
    property var session: ({})
    // The flat transcript.
    property string transcript: ""
    // The stored turns as {"speaker", "text"}; empty shows the flat transcript.
    property var turns: []
    property bool readOnly: false
    property bool showCopyDownloadButtons: true
    property bool transcriptSyncError: false
    // Which of the host's callbacks are given (edit, clean up, rename speaker / update speaker map).
    property bool canEdit: false
    property bool canCleanUp: false
    property bool canEditSpeakers: false
    property Component header: null
    property real bottomInset: 0
    property string audioPath: ""
    signal editRequested()
    signal cleanUpRequested()

    Flickable {
        id: flick
        objectName: "storedTranscriptScroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32 + root.bottomInset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 48
            spacing: 16

            Loader {
                Layout.fillWidth: true
                active: root.header !== null
                sourceComponent: root.header
            }
            Repeater {
                model: root.turns
                delegate: Column {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        visible: text.length > 0
                        text: modelData.speaker
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: ComponentTheme.text
                    }
                    TextEdit {
                        objectName: "storedTranscriptTurnText"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        text: modelData.text
                        font.pixelSize: 16
                        color: ComponentTheme.text
                    }
                }
            }
            TextEdit {
                objectName: "storedTranscriptFlatText"
                visible: root.turns.length === 0
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: root.transcript.length > 0 ? root.transcript : L10n.t.noTranscriptAvailable
                font.pixelSize: 16
                color: root.transcript.length > 0 ? ComponentTheme.text : ComponentTheme.textSecondary
            }
        }
    }
}
