import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Transcript tab of the session details overlay. A live session (here or on another device)
// shows its live transcript as selectable text that follows new speech, with copy, auto-scroll
// and jump-to-end buttons floating at the lower right; a stored session hosts the stored
// transcript view; an error and "no session" show their text on a card. The transcript
// disclaimer heads both transcripts until the user closes it.
Item {
    id: root
    objectName: "sessionTranscriptTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var sessionState: overlay ? overlay.sessionState : null
    // NoSession 0, LocalActive 1, RemoteActive 2, Completed 3, Error 4.
    readonly property int kind: sessionState ? sessionState.stateKind : 0
    readonly property bool live: kind === 1 || kind === 2
    readonly property real clearance: overlay && overlay.showTranscriptAudioClearance ? 104 : 0

    Component.onCompleted: if (overlay) overlay.checkAudioAvailability()

    Component {
        id: disclaimer
        Rectangle {
            objectName: "transcriptDisclaimer"
            visible: root.overlay ? root.overlay.showTranscriptDisclaimer : false
            width: parent ? parent.width : 0
            implicitHeight: visible ? disclaimerRow.implicitHeight + 24 : 0
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: ComponentTheme.cardBorder
            RowLayout {
                id: disclaimerRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "\uE0F9"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 16
                    color: ComponentTheme.primary
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.transcriptDisclaimer
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                MiniIconButton {
                    objectName: "transcriptDisclaimerClose"
                    Layout.alignment: Qt.AlignTop
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: root.overlay.dismissTranscriptDisclaimer()
                }
            }
        }
    }

    // ---- error and no session
    Rectangle {
        objectName: "transcriptStateCard"
        visible: root.kind === 0 || root.kind === 4
        anchors.fill: parent
        anchors.margins: 16
        radius: 12
        color: ComponentTheme.surfaceContainerHighest
        border.width: 1
        border.color: ComponentTheme.cardBorder
        Text {
            objectName: "transcriptStateText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 32)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: root.kind === 4 ? L10n.m.get("sessionDetailsStateError", [root.sessionState.errorMessage])
                                  : L10n.t.sessionDetailsNoSessionData
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: ComponentTheme.textSecondary
        }
    }

    // ---- live
    Rectangle {
        visible: root.live
        anchors.fill: parent
        anchors.margins: 16
        radius: 12
        color: ComponentTheme.surfaceContainerHighest
        border.width: 1
        border.color: ComponentTheme.cardBorder
        clip: true

        Flickable {
            id: liveScroll
            objectName: "liveTranscriptScroll"
            anchors.fill: parent
            contentHeight: liveColumn.implicitHeight + 16 + (root.clearance > 0 ? root.clearance : 32)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            readonly property real maxExtent: Math.max(0, contentHeight - height)
            function report() {
                if (root.overlay && root.live) root.overlay.reportTranscriptScroll(contentY, maxExtent, moving)
            }
            function jumpToEnd() { contentY = maxExtent }
            onContentYChanged: report()
            onMovingChanged: report()
            onMaxExtentChanged: {
                if (root.overlay && root.overlay.autoScrollTranscript) jumpToEnd()
                report()
            }

            Column {
                id: liveColumn
                x: 16
                y: 16
                width: liveScroll.width - 48
                spacing: 16
                Loader {
                    width: parent.width
                    active: root.live
                    sourceComponent: disclaimer
                }
                TextEdit {
                    id: liveText
                    objectName: "liveTranscriptText"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.RichText
                    wrapMode: TextEdit.Wrap
                    text: root.overlay ? root.overlay.liveTranscriptHtml : ""
                    font.pixelSize: 16
                    color: ComponentTheme.onSurface
                    Component.onCompleted: if (root.overlay) root.overlay.liveTextColor = ComponentTheme.onSurface
                    Connections {
                        target: ComponentTheme
                        function onDarkChanged() { if (root.overlay) root.overlay.liveTextColor = ComponentTheme.onSurface }
                    }
                    TextLineHeight {
                        document: liveText.textDocument
                        factor: 1.5
                    }
                }
            }
        }
        Connections {
            target: root.overlay
            function onScrollTranscriptToEndRequested() { Qt.callLater(liveScroll.jumpToEnd) }
        }
    }

    // ---- stored
    StoredTranscriptView {
        id: storedView
        objectName: "sessionStoredTranscript"
        visible: root.kind === 3
        anchors.fill: parent
        model: root.overlay ? root.overlay.storedTranscript : null
        showCopyDownloadButtons: true
        canEdit: root.overlay ? root.overlay.transcriptEditAvailable : false
        canCleanUp: true
        header: disclaimer
        bottomInset: root.clearance
    }

    // The transcript editor over the whole window; it saves its edit itself, the saved edit is
    // then shown here, and closing without a result changes nothing. The ids are those of the
    // session it was opened on: the overlay may show another one when the save ends.
    Popup {
        id: editor
        objectName: "transcriptEditPopup"
        property var sessionLocalId: null
        property string sessionCloudId: ""
        function openForShownSession() {
            sessionLocalId = root.overlay ? root.overlay.shownLocalId : null
            sessionCloudId = root.overlay ? root.overlay.shownCloudId : ""
            open()
        }
        parent: Overlay.overlay
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        contentItem: Loader {
            active: editor.opened
            sourceComponent: TranscriptEditScreen {
                transcript: root.overlay ? root.overlay.completedTranscript : ""
                localId: editor.sessionLocalId
                cloudId: editor.sessionCloudId
                transcriptSegments: root.overlay ? root.overlay.shownTranscriptSegments : ""
                speakerMap: root.overlay ? root.overlay.shownSpeakerMap : null
                onFinished: result => {
                    editor.close()
                    if (result !== null && result !== undefined) root.overlay.applyTranscriptEdit(result, localId, cloudId)
                }
            }
        }
    }
    Connections {
        target: storedView
        function onEditRequested() { editor.openForShownSession() }
        function onCleanUpRequested() { root.overlay.requestTranscriptCleanup() }
    }
    Connections {
        target: root.overlay
        function onCleanupDisclaimerRequested() { cleanupDisclaimer.open() }
        function onTranscriptNotesQuestionRequested(title, message, keep, regenerate) {
            notesQuestion.headline = title
            notesQuestion.body = message
            notesQuestion.keepLabel = keep
            notesQuestion.confirmLabel = regenerate
            notesQuestion.open()
        }
    }
    // "Update your notes?" after an edit that removed turns or moved speakers.
    EditQuestionDialog {
        id: notesQuestion
        objectName: "transcriptNotesQuestion"
        onConfirmed: root.overlay.answerTranscriptNotesQuestion(true)
    }
    TranscriptCleanupDisclaimerDialog {
        id: cleanupDisclaimer
        onConfirmed: root.overlay.confirmTranscriptCleanup()
    }

    // ---- live tools
    Column {
        visible: root.live
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16 + 16
        anchors.bottomMargin: (root.clearance > 0 ? root.clearance : 16) + 16
        spacing: 8
        MiniIconButton {
            objectName: "transcriptCopyButton"
            iconText: "\uE09E"
            tooltip: L10n.t.tooltipCopyTranscript
            onClicked: root.overlay.copyLiveTranscript()
        }
        MiniIconButton {
            objectName: "transcriptAutoScrollButton"
            readonly property bool on: root.overlay ? root.overlay.autoScrollTranscript : false
            iconText: on ? "\uE071" : "\uE042"
            tooltip: on ? L10n.t.tooltipDisableAutoScroll : L10n.t.tooltipEnableAutoScroll
            onClicked: root.overlay.toggleTranscriptAutoScroll()
            Rectangle {
                anchors.fill: parent
                z: -1
                radius: 6
                visible: parent.on
                color: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.15)
            }
        }
        MiniIconButton {
            objectName: "transcriptScrollToBottomButton"
            visible: root.overlay ? root.overlay.showScrollToBottom : false
            iconText: "\uE455"
            tooltip: L10n.t.tooltipScrollToBottom
            onClicked: root.overlay.resumeTranscriptFollowing()
        }
    }
}
