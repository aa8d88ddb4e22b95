import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Stands in for the compact audio player until its own control lands: the recording's file name
// and its delete action, which asks first and then hands the delete to the owner. It takes the
// inputs of the real player; playback, speed, turn skipping, share and the folder action are left
// out.
Rectangle {
    id: root
    objectName: "slimAudioPlayer"
    property string audioFilePath: ""
    // The playback owner and the speaker-turn playback the real player shares with the transcript.
    property var playbackOwner: null
    property var speakerTurnPlayback: null
    // Docked under the tab pages: a hairline on the top edge.
    property bool docked: false
    property string title: ""
    property var date: null
    signal deleteRequested()

    implicitHeight: 56
    color: ComponentTheme.card

    Rectangle {
        objectName: "slimAudioPlayerHairline"
        visible: root.docked
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: ComponentTheme.divider
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 10
        Text {
            text: "\uE13C"
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 18
            color: ComponentTheme.primary
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "slimAudioPlayerFileName"
            Layout.fillWidth: true
            text: root.audioFilePath.split("/").pop()
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.pixelSize: 13
            color: ComponentTheme.text
        }
        MiniIconButton {
            objectName: "slimAudioPlayerDelete"
            iconText: "\uE18E"
            tooltip: L10n.t.delete
            onClicked: confirm.show(L10n.t.deleteAudioRecording, L10n.t.deleteAudioConfirmation, L10n.t.delete, () => root.deleteRequested())
        }
    }

    // Only "Delete" deletes; any other way out keeps the recording.
    LocalAiConfirmDialog {
        id: confirm
        objectName: "deleteAudioDialog"
        parent: Overlay.overlay
        z: 10
    }
}
