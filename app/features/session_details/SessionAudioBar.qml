import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The audio bar of the session details overlay: the compact player while the recording is on this
// computer and playable, the iCloud download bar while only an iCloud copy exists, else nothing.
// Docked (narrow layout) it is the bare player with a hairline on top; floating it sits in a card.
// The checks, the download and the deletion are the overlay's.
Item {
    id: root
    objectName: "sessionAudioBar"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    property bool floating: layoutName !== "narrow"
    readonly property bool showsPlayer: overlay ? overlay.audioAvailable && overlay.audioFilePath.length > 0 : false
    readonly property bool showsICloud: overlay ? !showsPlayer && overlay.showsICloudAudioBar : false

    implicitHeight: showsPlayer || showsICloud ? 56 + (floating ? 2 : 0) : 0
    visible: implicitHeight > 0

    // Every new version of the shown session is checked again.
    readonly property int sessionRevision: overlay ? overlay.sessionDataRevision : -1
    onSessionRevisionChanged: if (overlay) overlay.checkAudioAvailability()
    Component.onCompleted: if (overlay) overlay.checkAudioAvailability()

    Rectangle {
        id: card
        objectName: "sessionAudioBarCard"
        anchors.fill: parent
        radius: root.floating ? 12 : 0
        color: ComponentTheme.card
        border.width: root.floating ? 1 : 0
        border.color: ComponentTheme.cardBorder
        clip: true

        // Each bar is made only while it is the one shown (most sessions show neither).
        Loader {
            id: playerLoader
            anchors.fill: parent
            anchors.margins: root.floating ? 1 : 0
            active: root.showsPlayer
            visible: active
            sourceComponent: Component {
                SlimAudioPlayer {
                    objectName: "sessionAudioPlayer"
                    audioFilePath: root.overlay ? root.overlay.audioFilePath : ""
                    docked: !root.floating
                    title: root.overlay ? root.overlay.audioTitle : ""
                    date: root.overlay ? root.overlay.audioDate : null
                    playbackOwner: root.overlay ? root.overlay.audioPlaybackOwner : null
                    speakerPlayback: root.overlay ? root.overlay.speakerPlayback : null
                    onDeleteRequested: root.overlay.deleteAudio()
                }
            }
        }
        Connections {
            target: root.overlay
            function onAudioDeletionFinished(succeeded) {
                if (playerLoader.item)
                    playerLoader.item.deletionFinished(succeeded, succeeded ? "" : L10n.t.failedToDeleteAudio)
            }
        }

        Loader {
            anchors.fill: parent
            anchors.margins: root.floating ? 1 : 0
            active: root.showsICloud
            visible: active
            sourceComponent: Component {
                ICloudAudioBar {
                    objectName: "sessionICloudAudioBar"
                    sizeBytes: root.overlay ? root.overlay.iCloudAudioSizeBytes : 0
                    downloading: root.overlay ? root.overlay.iCloudDownloadInProgress : false
                    onDownloadRequested: root.overlay.downloadICloudAudio()
                }
            }
        }
    }

    // The deletion cannot be dismissed while it runs; made when it starts.
    Loader {
        active: root.overlay ? root.overlay.audioDeletionInProgress : false
        sourceComponent: Component {
            Popup {
                objectName: "sessionAudioDeletionProgress"
                parent: Overlay.overlay
                visible: true
                modal: true
                closePolicy: Popup.NoAutoClose
                anchors.centerIn: parent
                background: Rectangle { radius: 12; color: ComponentTheme.card }
                contentItem: BusyIndicator { running: true }
            }
        }
    }
}
