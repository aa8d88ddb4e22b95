import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The Details tab: the processing and shared banners, then the recap under "Summary" (its update
// button while there is none, its actions once there is one), the to-dos under "Your To-Dos" and the
// detailed notes, on one scrolling page. Everything it shows and does comes from the overlay's
// details model.
Item {
    id: root
    objectName: "sessionDetailsTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var details: overlay ? overlay.detailsTab : null
    readonly property int sideMargin: Math.max(0, (width - 792) / 2)
    // The read-aloud ids' session part: the cloud id, else the local id.
    readonly property string speechKey: details ? details.readAloudKey : ""
    // The to-do and notes sections, their to-do rows and the stored detailed notes are built at once
    // when they may start on screen, else just after the first frame that shows the tab with them:
    // below the fold, 40 rows or long notes cost that frame far more than all it shows, and the
    // sections' own headers and buttons are not seen in it either. Where a section starts is bounded
    // from below by what comes first: the recap once laid out, then the rows' least height.
    property bool tailReleased: false
    property bool todosReleased: false
    property bool notesReleased: false
    readonly property bool todosWaiting: !todosReleased && details !== null && details.todoCount > 0
    readonly property bool notesWaiting: !notesReleased && details !== null && details.hasMinutes
    readonly property bool recapLaidOut: !recapBox.visible || recapEdit.length > 0
    function releaseShownSections() {
        if ((tailReleased && !todosWaiting && !notesWaiting) || !recapLaidOut || scroller.height <= 0) return
        const viewBottom = scroller.contentY + scroller.height
        const todosTop = recapBox.visible ? recapEdit.height : 0
        if (todosTop < viewBottom) tailReleased = true
        if (todosWaiting && todosTop < viewBottom) todosReleased = true
        if (notesWaiting && todosTop + details.todoCount * 36 < viewBottom) notesReleased = true
    }
    onTodosWaitingChanged: releaseShownSections()
    onNotesWaitingChanged: releaseShownSections()
    onRecapLaidOutChanged: releaseShownSections()
    Component.onCompleted: releaseShownSections()

    // A section: its header stays pinned at the top while the section scrolls under it.
    component StickyGroup: Item {
        id: group
        property string title
        property alias actions: header.trailing
        default property alias content: body.data
        property alias spacing: body.spacing
        property real bottomGap: 24
        // Where the group's parent starts in the page's column (a group made inside a Loader).
        property real offsetY: 0
        Layout.fillWidth: true
        implicitHeight: header.height + 16 + body.implicitHeight + bottomGap
        ColumnLayout {
            id: body
            objectName: group.objectName + "Section"
            x: 16
            y: header.height + 16
            width: group.width - 32
        }
        SectionStickyHeader {
            id: header
            objectName: group.objectName + "Header"
            width: group.width
            z: 1
            title: group.title
            y: Math.max(0, Math.min(scroller.contentY - group.y - group.offsetY, group.height - height))
        }
    }

    // A part made only while it is shown: most are hidden on most sessions and each costs the
    // tab's first frame.
    component ShownOnly: Loader {
        property bool shown: false
        active: shown
        visible: shown
    }
    // A busy indicator made only while it turns.
    component Spinner: ShownOnly {
        sourceComponent: Component { BusyIndicator { running: true } }
    }

    // After the frame's other handlers: its own work has ended when they run.
    Connections {
        target: root.Window.window
        enabled: !root.tailReleased || root.todosWaiting || root.notesWaiting
        function onFrameSwapped() { Qt.callLater(root.releaseAllSections) }
    }
    function releaseAllSections() {
        tailReleased = true
        if (todosWaiting) todosReleased = true
        if (notesWaiting) notesReleased = true
    }

    Rectangle {
        anchors.fill: parent
        color: ComponentTheme.background
    }

    Flickable {
        id: scroller
        objectName: "sessionDetailsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        onHeightChanged: root.releaseShownSections()
        ScrollBar.vertical: ScrollBar { objectName: "sessionDetailsScrollBar" }

        ColumnLayout {
            id: column
            x: root.sideMargin
            // The same as the width less both side margins, from the one width it follows: the recap
            // is laid out for its final width only.
            width: Math.min(scroller.width, 792)
            spacing: 0

            // Banners.
            Text {
                objectName: "sessionProcessingBanner"
                Layout.fillWidth: true
                Layout.margins: 16
                visible: root.details !== null && root.details.processingBanner !== ""
                text: root.details ? root.details.processingBanner : ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            Rectangle {
                objectName: "sessionSharedBanner"
                Layout.fillWidth: true
                visible: root.details !== null && root.details.sharedBanner !== ""
                implicitHeight: sharedText.implicitHeight + 16
                color: ComponentTheme.background
                Text {
                    id: sharedText
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    verticalAlignment: Text.AlignVCenter
                    text: root.details ? root.details.sharedBanner : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: 500
                    color: "#1E88E5"
                    elide: Text.ElideRight
                }
            }

            // The status card in place of the recap, to-dos and notes.
            ShownOnly {
                Layout.fillWidth: true
                Layout.margins: 16
                shown: root.details !== null && root.details.recoveryCard.heading !== undefined
                sourceComponent: Component {
                    SessionRecoveryCard {
                        objectName: "sessionRecoveryCard"
                        title: root.details.recoveryCard.heading
                        message: root.details.recoveryCard.body
                        actionLabel: root.details.recoveryCard.actionLabel
                        action: root.details.recoveryCard.actionLabel !== "" ? function() { root.details.retryProcessing() } : null
                    }
                }
            }
            ShownOnly {
                Layout.fillWidth: true
                Layout.margins: 16
                shown: root.details !== null && root.details.showLiveCard
                sourceComponent: Component {
                    SessionLiveExpectationsCard {
                        objectName: "sessionLiveCard"
                        heading: L10n.t.sessionLiveExpectationsHeading
                        body: L10n.t.sessionLiveExpectationsBody
                        chips: root.details ? root.details.liveCardChips : []
                    }
                }
            }

            // The recap.
            StickyGroup {
                objectName: "sessionSummary"
                visible: root.details !== null && root.details.showRecapGroup
                title: L10n.t.summary
                bottomGap: 24
                spacing: 12
                actions: Row {
                    spacing: 2
                    visible: root.details !== null && root.details.showRecapActions
                    Spinner {
                        objectName: "sessionSummaryProgress"
                        shown: root.details !== null && (root.details.summaryGenerating || root.details.recapInProgress)
                        width: 24
                        height: 24
                    }
                    Row {
                        spacing: 2
                        visible: root.details !== null && !root.details.summaryGenerating && !root.details.recapInProgress
                        MiniIconButton {
                            objectName: "session-summary-edit"
                            visible: root.details !== null && !root.details.isReadOnly
                            iconText: "\uE1F9"
                            tooltip: L10n.t.editSummary
                            onClicked: textEditor.openFor("recap", root.details.recapText)
                        }
                        MiniIconButton {
                            objectName: "session-summary-share"
                            iconText: "\uE09E"
                            tooltip: L10n.t.copySummary
                            onClicked: formatSheet.openFor("recap", false)
                        }
                        MiniIconButton {
                            objectName: "session-summary-download"
                            iconText: "\uE0B2"
                            tooltip: L10n.t.downloadSummary
                            onClicked: formatSheet.openFor("recap", true)
                        }
                        // The recap's text is read only when asked for: it stays out of the open.
                        ReadAloudButton {
                            objectName: "session-summary-read-aloud"
                            textProvider: () => root.details ? root.details.recapText : ""
                            itemId: "recap-" + root.speechKey
                            label: L10n.t.readSummaryAloud
                            failureTitle: L10n.t.readSummaryAloudFailed
                        }
                        MiniIconButton {
                            objectName: "session-summary-regenerate"
                            visible: root.details !== null && root.details.canRegenerateSummary
                            iconText: "\uE145"
                            tooltip: L10n.t.regenerateSummary
                            onClicked: root.details.requestSummary()
                        }
                    }
                }
                ShownOnly {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 36
                    shown: root.details !== null && root.details.showUpdateSummaryButton
                    sourceComponent: Component {
                        Button {
                            objectName: "sessionUpdateSummaryButton"
                            enabled: root.details !== null && !root.details.summaryGenerating
                            text: root.details && root.details.summaryGenerating ? L10n.t.updatingSummary : L10n.t.updateSummary
                            onClicked: root.details.requestSummary()
                        }
                    }
                }
                // The recap takes the section's width and is laid out once it has one, at that width
                // (inside the column it would first be laid out for a natural width, then again for
                // the one the column gives).
                Item {
                    id: recapBox
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    implicitHeight: recapEdit.height
                    visible: root.details !== null && root.details.hasRecapText
                    TextEdit {
                        id: recapEdit
                        objectName: "sessionRecapText"
                        width: recapBox.parent ? recapBox.parent.width : 0
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 14
                        color: ComponentTheme.text
                        onLinkActivated: link => root.details.openLink(link)
                        onHeightChanged: root.releaseShownSections()
                        RichMarkdownFill {
                            document: recapEdit.textDocument
                            recap: true
                            ready: recapEdit.width > 0
                            source: root.details
                            sourceProperty: "recapText"
                        }
                    }
                }
                Text {
                    objectName: "sessionRecapEmpty"
                    Layout.fillWidth: true
                    visible: root.details !== null && !root.details.hasRecapText
                    text: root.details ? root.details.recapEmptyText : ""
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: ComponentTheme.textSecondary
                }
                // The session's read files and photos, with the way to its notes' file list; made with
                // the to-dos, so the tab's first frame does not wait for its store reads.
                ShownOnly {
                    objectName: "sessionRecapAttachments"
                    Layout.fillWidth: true
                    shown: root.tailReleased && root.details !== null && root.details.recapAttachmentsSessionId !== ""
                    visible: shown && item !== null && item.shown
                    sourceComponent: Component {
                        SessionAttachmentsRecapStrip {
                            sessionId: root.details ? root.details.recapAttachmentsSessionId : ""
                            manageInNotes: () => { if (root.overlay) root.overlay.openNotesFiles() }
                        }
                    }
                }
            }

            // The to-dos and the detailed notes, made with the tab's first frame when they may start
            // on screen, else just after it.
            Loader {
                id: tail
                objectName: "sessionTodosAndNotes"
                Layout.fillWidth: true
                active: root.tailReleased
                sourceComponent: Component {
                    ColumnLayout {
                        spacing: 0
                        // The to-dos.
                        StickyGroup {
                            objectName: "sessionTodos"
                            offsetY: tail.y
                            visible: root.details !== null && root.details.showTodosAndNotes
                            title: L10n.t.yourTodos
                            bottomGap: 24
                            spacing: 4
                            actions: Row {
                                spacing: 2
                                MiniIconButton {
                                    objectName: "sessionTodosShare"
                                    visible: root.details !== null && root.details.todoCount > 0
                                    iconText: "\uE155"
                                    tooltip: L10n.t.share
                                    onClicked: formatSheet.openFor("todos", false)
                                }
                                ReadAloudButton {
                                    id: todosReadAloud
                                    readonly property string speech: root.details ? ReadAloud.speakableTodos(root.details.todos) : ""
                                    objectName: "session-todos-read-aloud"
                                    visible: shown && speech.length > 0
                                    text: speech
                                    itemId: "todos-" + root.speechKey
                                    label: L10n.t.readTodosAloud
                                    failureTitle: L10n.t.readTodosAloudFailed
                                }
                                Spinner {
                                    objectName: "sessionTodosRegenerating"
                                    shown: root.details !== null && root.details.canRegenerateTodos && root.details.isRegeneratingTodos
                                    width: 26
                                    height: 26
                                }
                                MiniIconButton {
                                    objectName: "sessionTodosRegenerate"
                                    visible: root.details !== null && root.details.canRegenerateTodos && !root.details.isRegeneratingTodos
                                    iconText: "\uE145"
                                    tooltip: L10n.t.regenerateTodosTooltip
                                    onClicked: root.details.regenerateTodos()
                                }
                            }
                            Text {
                                objectName: "sessionTodosEmpty"
                                visible: root.details !== null && root.details.todoCount === 0
                                text: L10n.t.noSessionTodos
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: ComponentTheme.textSecondary
                            }
                            // The rows stand in a list view of their own, as tall as its content: the
                            // section's layout holds only the view, so it never reads a row freed when a
                            // to-do is ticked, edited or deleted (each gives a new list).
                            ListView {
                                objectName: "sessionTodoRows"
                                Layout.fillWidth: true
                                implicitHeight: contentHeight
                                interactive: false
                                visible: count > 0
                                spacing: 4
                                model: root.details && root.todosReleased ? root.details.todos : []
                                delegate: TodoItem {
                                    required property var modelData
                                    required property int index
                                    objectName: "todoItem_" + index
                                    width: parent ? parent.width : 0
                                    todo: modelData
                                    isReadOnly: root.details.isReadOnly
                                    validateText: text => root.details.todoTextError(text)
                                    onToggleRequested: (todoId, completed) => root.details.toggleTodo(todoId, completed)
                                    onUpdateRequested: (todoId, text, dueDate) => root.details.updateTodo(todoId, text, dueDate)
                                    onDeleteRequested: todoId => root.details.deleteTodo(todoId)
                                    showExport: modelData.canExport === true
                                    onExportRequested: todoId => root.details.exportTodo(todoId)
                                }
                            }
                        }

                        // The detailed notes.
                        StickyGroup {
                            objectName: "sessionNotes"
                            offsetY: tail.y
                            visible: root.details !== null && root.details.showTodosAndNotes
                            title: L10n.t.detailedNotes
                            bottomGap: 0
                            spacing: 12
                            actions: Row {
                                spacing: 2
                                Spinner {
                                    objectName: "sessionNotesProgress"
                                    shown: root.details !== null && (root.details.minutesGenerationActive || root.details.isStreamingMinutes)
                                    width: 24
                                    height: 24
                                }
                                Row {
                                    spacing: 2
                                    visible: root.details !== null && root.details.hasMinutes && !root.details.minutesGenerationActive
                                             && !root.details.isStreamingMinutes
                                    MiniIconButton {
                                        objectName: "session-notes-edit"
                                        visible: root.details !== null && !root.details.isReadOnly
                                        iconText: "\uE1F9"
                                        tooltip: L10n.t.editNotes
                                        onClicked: textEditor.openFor("meeting_minutes", root.details.storedMinutesText())
                                    }
                                    MiniIconButton {
                                        objectName: "session-notes-share"
                                        iconText: "\uE09E"
                                        tooltip: L10n.t.copyDetailedNotes
                                        onClicked: formatSheet.openFor("detailed-notes", false)
                                    }
                                    MiniIconButton {
                                        objectName: "session-notes-download"
                                        iconText: "\uE0B2"
                                        tooltip: L10n.t.downloadDetailedNotes
                                        onClicked: formatSheet.openFor("detailed-notes", true)
                                    }
                                    ReadAloudButton {
                                        objectName: "session-notes-read-aloud"
                                        // The notes are read only when asked for, as the recap's are.
                                        textProvider: () => root.details ? root.details.storedMinutesText() : ""
                                        itemId: "notes-" + root.speechKey
                                        label: L10n.t.readDetailedNotesAloud
                                        failureTitle: L10n.t.readDetailedNotesAloudFailed
                                    }
                                    MiniIconButton {
                                        objectName: "sessionNotesRegenerate"
                                        visible: root.details !== null && root.details.canRegenerateMinutes
                                        iconText: "\uE145"
                                        tooltip: L10n.t.regenerateDetailedNotes
                                        onClicked: root.details.requestMinutes()
                                    }
                                }
                            }
                            Text {
                                objectName: "sessionNotesStreamingEmpty"
                                visible: root.details !== null && root.details.isStreamingMinutes && !root.details.hasStreamingMinutesText
                                text: L10n.t.generatingNotes
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: ComponentTheme.textSecondary
                            }
                            ShownOnly {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                shown: root.details !== null && root.details.isStreamingMinutes && root.details.hasStreamingMinutesText
                                sourceComponent: Component {
                                    TextEdit {
                                        id: streamingEdit
                                        objectName: "sessionNotesStreaming"
                                        readOnly: true
                                        textFormat: TextEdit.RichText
                                        wrapMode: TextEdit.Wrap
                                        font.pixelSize: 14
                                        color: ComponentTheme.text
                                        RichMarkdownFill {
                                            document: streamingEdit.textDocument
                                            ready: streamingEdit.width > 0
                                            source: root.details
                                            sourceProperty: "streamingMinutesText"
                                        }
                                    }
                                }
                            }
                            Text {
                                objectName: "sessionNotesUnavailable"
                                visible: root.details !== null && root.details.showMinutesUnavailable
                                text: L10n.t.noSummaryAvailable
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: ComponentTheme.textSecondary
                            }
                            ShownOnly {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 36
                                shown: root.details !== null && root.details.showGenerateMinutesButton
                                sourceComponent: Component {
                                    Button {
                                        objectName: "sessionGenerateNotesButton"
                                        enabled: root.details !== null && !root.details.minutesGenerationActive
                                        text: root.details && root.details.minutesGenerationActive ? L10n.t.generatingNotes : L10n.t.generateDetailedNotes
                                        onClicked: root.details.requestMinutes()
                                    }
                                }
                            }
                            TextEdit {
                                id: notesEdit
                                objectName: "sessionNotesText"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                visible: root.details !== null && !root.details.isStreamingMinutes && root.details.hasMinutes
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.RichText
                                wrapMode: TextEdit.Wrap
                                font.pixelSize: 14
                                color: ComponentTheme.text
                                onLinkActivated: link => root.details.openLink(link)
                                RichMarkdownFill {
                                    document: notesEdit.textDocument
                                    ready: root.notesReleased && notesEdit.width > 0
                                    source: root.details
                                    sourceProperty: "minutesText"
                                }
                            }
                        }
                    }
                }
            }
            // Room at the end for the floating player over the tab's bottom, so that nothing ends
            // under it.
            Item { Layout.preferredHeight: root.overlay && root.overlay.showAudioClearance ? 104 : 24 }
        }
    }

    // The sheets are built after the tab's first frame (or when asked for first).
    DeferredLoader {
        id: formatSheet
        function openFor(kind, download) { ensure().openFor(kind, download) }
        sourceComponent: Component {
            SessionArtifactFormatSheet {
                model: root.details
                onFormatChosen: (kind, download, format) => {
                    if (kind === "todos") root.details.copyTodos(format === "markdown")
                    else root.details.deliverDocument(kind, download, format)
                }
            }
        }
    }

    // The recap and detailed-notes editors over the whole window; a saved text is shown at once,
    // leaving without saving changes nothing.
    DeferredLoader {
        id: textEditor
        function openFor(kind, text) { ensure().openFor(kind, text) }
        sourceComponent: Component {
            Popup {
                id: editorPopup
                objectName: "sessionTextEditorPopup"
                property string field: ""
                property string initialText: ""
                // The session the editor was opened on: the overlay may show another one when it saves.
                property var localId: null
                property string cloudId: ""
                function openFor(kind, text) {
                    field = kind
                    initialText = text
                    localId = root.overlay ? root.overlay.shownLocalId : null
                    cloudId = root.overlay ? root.overlay.shownCloudId : ""
                    open()
                }
                function finish(result) {
                    close()
                    if (result !== null && result !== undefined) root.overlay.applyEditedText(field, result, localId, cloudId)
                }
                parent: Overlay.overlay
                width: parent ? parent.width : 0
                height: parent ? parent.height : 0
                modal: true
                padding: 0
                closePolicy: Popup.NoAutoClose
                contentItem: Loader {
                    active: editorPopup.opened
                    sourceComponent: editorPopup.field === "recap" ? summaryEditor : notesEditor
                }
                Component {
                    id: summaryEditor
                    SummaryEditScreen {
                        recap: editorPopup.initialText
                        localId: editorPopup.localId
                        cloudId: editorPopup.cloudId
                        onFinished: result => editorPopup.finish(result)
                    }
                }
                Component {
                    id: notesEditor
                    NotesEditScreen {
                        meetingMinutes: editorPopup.initialText
                        localId: editorPopup.localId
                        firestoreId: editorPopup.cloudId
                        onFinished: result => editorPopup.finish(result)
                    }
                }
            }
        }
    }
}
