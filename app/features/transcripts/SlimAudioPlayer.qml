import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The one-row player of a session recording: play and pause (again from the start after the end),
// the seek slider with the time, the speed pill and its sheet, and a menu with "Show in folder"
// and the deletion, which asks first (with the file's size) and then hands the delete to the host.
// While the host's speaker playback runs on the recording, previous and next turn buttons flank
// play and the speaker's name and turn replace the time. Loading, a recording that will not load,
// a deletion under way and a deleted one show their state instead.
Rectangle {
    id: root
    objectName: "slimAudioPlayer"
    property string audioFilePath: ""
    // The playback owner and the speaker-turn playback the player shares with the transcript.
    property var playbackOwner: null
    property var speakerPlayback: null
    // Docked under the tab pages: a hairline on the top edge.
    property bool docked: false
    property string title: ""
    property var date: null
    // The user confirmed the deletion: the host deletes the recording and answers deletionFinished.
    signal deleteRequested()
    function deletionFinished(succeeded, failureText) { player.finishDeletion(succeeded, failureText) }

    implicitHeight: 64
    color: ComponentTheme.surface

    SlimAudioPlayerView {
        id: player
        audioFilePath: root.audioFilePath
        playbackOwner: root.playbackOwner
        speakerPlayback: root.speakerPlayback
        availableWidth: root.width
        onDeletionConfirmationRequested: sizeText => {
            confirm.sizeText = sizeText
            confirm.open()
        }
        onAudioDeleted: root.deleteRequested()
    }

    Rectangle {
        objectName: "slimAudioPlayerHairline"
        visible: root.docked
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: ComponentTheme.divider
        z: 1
    }

    // ---- deleted, loading, failed
    Text {
        objectName: "slimAudioPlayerStatus"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        visible: player.deleted || player.hasError
        text: player.deleted ? L10n.t.audioPlayerDeleted : player.errorText
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 12
        color: ComponentTheme.textSecondary
    }
    BusyIndicator {
        objectName: "slimAudioPlayerLoading"
        anchors.centerIn: parent
        visible: !player.deleted && !player.hasError && (player.loading || player.deleting)
        running: visible
        width: 28
        height: 28
    }

    // ---- the player row
    RowLayout {
        objectName: "slimAudioPlayerRow"
        visible: !player.deleted && !player.hasError && !player.loading && !player.deleting
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8

        component SkipButton: AbstractButton {
            id: skip
            property string iconText: ""
            property string tip: ""
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 44
            implicitHeight: 44
            opacity: enabled ? 1.0 : 0.38
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: tip
            Accessible.name: tip
            background: null
            contentItem: Text {
                text: skip.iconText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 18
                color: ComponentTheme.secondaryForeground
            }
        }

        SkipButton {
            objectName: "speaker-playback-previous"
            visible: player.speakerAttached
            iconText: "\uE15F"
            tip: L10n.t.speakerPlaybackPrevious
            onClicked: player.previousTurn()
        }

        AbstractButton {
            id: transport
            objectName: "slim-audio-player-transport"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 40
            implicitHeight: 40
            enabled: player.ready && !player.buffering
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: player.playing ? L10n.t.pause : L10n.t.play
            Accessible.name: player.playing ? L10n.t.pause : L10n.t.play
            onClicked: player.togglePlay()
            background: Rectangle {
                anchors.centerIn: parent
                width: 38
                height: 38
                radius: 19
                visible: !player.buffering
                color: transport.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground
                border.width: 1
                border.color: ComponentTheme.secondaryBorder
                Behavior on color { ColorAnimation { duration: 120 } }
            }
            contentItem: Item {
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: player.buffering
                    running: visible
                    width: 20
                    height: 20
                }
                Text {
                    anchors.centerIn: parent
                    visible: !player.buffering
                    text: player.playing ? "\uE12E" : "\uE13C"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.secondaryForeground
                }
            }
        }

        SkipButton {
            objectName: "speaker-playback-next"
            visible: player.speakerAttached
            enabled: player.hasNextTurn
            iconText: "\uE160"
            tip: L10n.t.speakerPlaybackNext
            onClicked: player.nextTurn()
        }

        ColumnLayout {
            id: progress
            objectName: "slim-audio-player-progress"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0
            Slider {
                id: slider
                objectName: "slim-audio-player-slider"
                Accessible.name: L10n.t.tutorialSeek
                Layout.fillWidth: true
                from: 0
                to: Math.max(0, player.durationMs)
                enabled: player.ready
                // Follows the player except while the thumb is held.
                Binding on value {
                    when: !slider.pressed
                    value: player.positionMs
                    restoreMode: Binding.RestoreNone
                }
                onPressedChanged: {
                    if (pressed) player.beginScrub()
                    else player.endScrub(value)
                }
                onMoved: if (pressed) player.scrubTo(value)
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 2
                    color: Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.24)
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        color: ComponentTheme.primary
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 12
                    height: 12
                    radius: 6
                    color: ComponentTheme.primary
                }
            }
            Row {
                objectName: "speaker-playback-position"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: parent.width
                visible: player.speakerAttached
                spacing: 6
                Rectangle {
                    objectName: "speaker-playback-dot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: player.speakerColor
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "speaker-playback-name"
                        width: Math.min(implicitWidth, Math.max(0, progress.width - countText.implicitWidth - 14))
                        text: player.speakerName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        id: countText
                        objectName: "speaker-playback-count"
                        text: player.speakerCountText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ComponentTheme.textSecondary
                    }
                }
            }
            Text {
                objectName: "slimAudioPlayerTime"
                Layout.alignment: Qt.AlignHCenter
                visible: !player.speakerAttached
                text: player.timeText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: ComponentTheme.textSecondary
            }
        }

        AbstractButton {
            id: speedPill
            objectName: "slim-audio-player-speed"
            Layout.alignment: Qt.AlignVCenter
            visible: player.showSpeed
            enabled: player.canChangeSpeed
            readonly property bool tinted: player.speed !== 1.0
            implicitWidth: speedText.implicitWidth + 16
            implicitHeight: 28
            Accessible.name: L10n.t.playbackSpeed + " " + player.speedLabel
            onClicked: speedSheet.open()
            background: Rectangle {
                radius: 8
                color: speedPill.tinted ? Qt.rgba(0x2B / 255, 0x27 / 255, 0x24 / 255, 0.10)
                                        : (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0.5, 0.5, 0.5, 0.10))
                Behavior on color { ColorAnimation { duration: 200 } }
            }
            contentItem: Text {
                id: speedText
                objectName: "slimAudioPlayerSpeedLabel"
                text: player.speedLabel
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 13
                font.weight: Font.Medium
                color: !speedPill.enabled ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.3) : "grey")
                     : speedPill.tinted ? ComponentTheme.primary
                     : (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.7) : "#26231A")
            }
        }

        MiniIconButton {
            objectName: "slimAudioPlayerMenuButton"
            Layout.alignment: Qt.AlignVCenter
            iconText: "\uE0B7"
            tooltip: L10n.t.more
            onClicked: menu.popup()
            Menu {
                id: menu
                objectName: "slimAudioPlayerMenu"
                MenuItem {
                    objectName: "slimAudioPlayerShowInFolder"
                    height: 44
                    text: L10n.t.audioPlayerShowInFolder
                    onTriggered: player.showInFolder()
                }
                MenuItem {
                    id: deleteItem
                    objectName: "slim-audio-player-delete"
                    height: 44
                    text: L10n.t.deleteAudioRecording
                    onTriggered: player.requestDeletion()
                    // Red, in the entries' own font and place (the item's padding already sets it in).
                    contentItem: Text {
                        text: deleteItem.text
                        textFormat: Text.PlainText
                        font: deleteItem.font
                        color: ComponentTheme.errorRed
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }

    // The speed choice.
    Popup {
        id: speedSheet
        objectName: "slimAudioPlayerSpeedSheet"
        parent: Overlay.overlay
        modal: true
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height : 0
        width: parent ? Math.min(parent.width, 420) : 420
        padding: 0
        background: Rectangle {
            color: ComponentTheme.card
            radius: 8
        }
        contentItem: Column {
            bottomPadding: 8
            Text {
                width: parent.width
                padding: 16
                text: L10n.t.playbackSpeed
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            Rectangle { width: parent.width; height: 1; color: ComponentTheme.divider }
            Repeater {
                model: player.speedOptions
                RadioDelegate {
                    required property var modelData
                    objectName: "slimAudioPlayerSpeed_" + modelData.label
                    width: parent.width
                    text: modelData.label
                    checked: Math.abs(player.speed - modelData.speed) < 1e-6
                    font.bold: checked
                    onClicked: {
                        player.setSpeed(modelData.speed)
                        speedSheet.close()
                    }
                }
            }
        }
    }

    // Only "Delete" deletes; any other way out keeps the recording (its playback stays stopped).
    ResponsiveDialog {
        id: confirm
        objectName: "deleteAudioDialog"
        property string sizeText: ""
        parent: Overlay.overlay
        z: 10
        RoziModal {
            headline: L10n.t.deleteAudioRecording
            onDismissed: confirm.close()
            ColumnLayout {
                x: 24
                width: parent.width - 48
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: L10n.t.deleteAudioConfirmation
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                Rectangle {
                    objectName: "deleteAudioFileSize"
                    visible: confirm.sizeText.length > 0
                    Layout.fillWidth: true
                    implicitHeight: sizeRow.implicitHeight + 16
                    radius: 8
                    color: ComponentTheme.surfaceContainerHighest
                    Row {
                        id: sizeRow
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            text: "\uE0D7"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 16
                            color: ComponentTheme.textSecondary
                        }
                        Text {
                            text: L10n.m.get("audioPlayerFileSize", [confirm.sizeText])
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.text
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "deleteAudioCancel"
                        flat: true
                        text: L10n.t.cancel
                        onClicked: confirm.close()
                    }
                    Button {
                        objectName: "deleteAudioConfirm"
                        text: L10n.t.delete
                        onClicked: {
                            confirm.close()
                            player.confirmDeletion()
                        }
                    }
                }
            }
        }
    }
}
