import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The user's own rich-text notes of one session: the formatting toolbar (bold, italic, underline,
// bulleted and numbered lists, and the timestamp of a session recorded here), the save status and
// the character counter, and the editor. The notes save themselves two seconds after the last
// change, when the App is hidden and when the tab closes (SessionNotesEditor). Above them, the
// session's files and photos card (SessionAttachmentsCard).
Item {
    id: root
    objectName: "sessionNotesTab"
    property var session: ({})
    // Instead of `session`: an object whose `shownSession` map is read in C++ (SessionNotesEditor).
    property QtObject sessionSource: null
    property bool liveHere: false
    property bool savingAllowed: true
    property var cloudId: null
    property var ownerId: null
    property bool editable: true
    property bool live: false
    property bool notLiveHere: true
    property bool mobileLayout: false
    property int filesOpenRequests: 0
    // Set by openFiles(): the files card shows its file list.
    readonly property bool filesExpanded: filesCard.expanded
    readonly property bool shared: editor.readOnly
    // The notes were written into the shown session (the host mirrors them into its own map).
    signal notesMirrored(string notes)

    // Expands the files card's file list.
    function openFiles() { filesCard.openFiles() }
    // Saves pending notes now.
    function flush() { editor.flush() }
    // A paste into the focused editor: the clipboard's files become the session's files, and an
    // image on it the session's photo, each leaving its reference line at the caret once added.
    // False when there is nothing to take (plain text, an http link, no files for this session),
    // so the text is pasted.
    function pasteFiles() {
        if (!area.activeFocus || root.shared || !filesCard.shown) return false
        const paths = editor.clipboardFilePaths()
        if (paths.length === 0) return filesCard.pasteImage()
        filesCard.openFiles()
        return filesCard.addPastedFiles(paths)
    }

    // Whether the editor has the focus now, kept for the files the user starts adding through the
    // files card: each one added then leaves its reference line in the notes only when it had.
    function captureNotesFocus() {
        const hadFocus = area.activeFocus
        return name => root.insertAttachmentReference(name, hadFocus)
    }
    // One reference line "📎 name" at the end of the selection, the caret after its line.
    function insertAttachmentReference(name, hadFocus) {
        if (!hadFocus || root.shared || !filesCard.canEdit) return
        area.cursorPosition = editor.insertAttachmentReference(area.selectionEnd, name)
    }

    onFilesOpenRequestsChanged: if (filesOpenRequests > 0) openFiles()

    SessionNotesEditor {
        id: editor
        session: root.session
        sessionSource: root.sessionSource
        persistEdits: root.savingAllowed
        textDocument: area.textDocument
        onNotesMirrored: notes => root.notesMirrored(notes)
    }

    component FormatToggle: AbstractButton {
        id: toggle
        required property int format
        property string label: ""
        property string iconText: ""
        property string tip: ""
        readonly property bool active: editor.revision >= 0 && area.cursorPosition >= 0
                                       && editor.isFormatActive(format, area.selectionStart, area.selectionEnd)
        implicitWidth: 30
        implicitHeight: 30
        // Tab reaches it; a click leaves the keyboard in the notes.
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: active
        Accessible.name: tip.length > 0 ? tip : [L10n.t.notesFormatBold, L10n.t.notesFormatItalic, L10n.t.notesFormatUnderline,
                                                   L10n.t.notesFormatBulletedList, L10n.t.notesFormatNumberedList][format] ?? label
        hoverEnabled: true
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
        ToolTip.delay: 500
        onClicked: {
            editor.toggleFormat(format, area.selectionStart, area.selectionEnd)
            area.forceActiveFocus()
        }
        background: Rectangle {
            radius: 6
            color: toggle.active ? (ComponentTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.08)) : "transparent"
            border.width: toggle.visualFocus ? 2 : 0
            border.color: ComponentTheme.focusAccent
            Behavior on color { ColorAnimation { duration: 150 } }
        }
        contentItem: Text {
            text: toggle.iconText.length > 0 ? toggle.iconText : toggle.label
            textFormat: Text.PlainText
            font.family: toggle.iconText.length > 0 ? ComponentTheme.iconFontFamily : ComponentTheme.fontFamily
            font.pixelSize: 16
            font.bold: toggle.format === 0
            font.italic: toggle.format === 1
            font.underline: toggle.format === 2
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: toggle.active ? (ComponentTheme.dark ? "white" : "black") : ComponentTheme.textSecondary
        }
    }

    BusyIndicator {
        objectName: "sessionNotesLoading"
        anchors.centerIn: parent
        visible: !editor.ready
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
        visible: editor.ready

        SessionAttachmentsCard {
            id: filesCard
            objectName: "sessionFilesCard"
            Layout.fillWidth: true
            sessionId: typeof root.cloudId === "string" ? root.cloudId : ""
            ownerUserId: typeof root.ownerId === "string" ? root.ownerId : ""
            canEdit: root.editable && !root.shared
            notLiveHere: root.notLiveHere
            isLive: root.live
            openRequest: root.filesOpenRequests
            notesHook: () => root.captureNotesFocus()
            // A paste's "View": the editor gives up the focus and the file list opens.
            onViewFilesRequested: {
                area.focus = false
                root.openFiles()
            }
            onPastedFilesAdded: names => {
                for (const name of names)
                    root.insertAttachmentReference(name, true)
            }
        }

        Flow {
            id: toolbar
            objectName: "sessionNotesToolbar"
            Layout.fillWidth: true
            visible: !root.shared
            spacing: 8
            readonly property bool wraps: formats.implicitWidth + status.implicitWidth + 16 > width

            Row {
                id: formats
                spacing: 0
                FormatToggle { objectName: "sessionNotesBold"; format: 0; label: "B" }
                FormatToggle { objectName: "sessionNotesItalic"; format: 1; label: "I" }
                FormatToggle { objectName: "sessionNotesUnderline"; format: 2; label: "U" }
                Item { width: 2; height: 1 }
                FormatToggle { objectName: "sessionNotesBulletedList"; format: 3; label: "\u2022" }
                FormatToggle { objectName: "sessionNotesNumberedList"; format: 4; label: "1." }
                Item { width: 2; height: 1; visible: root.liveHere }
                MiniIconButton {
                    objectName: "sessionNotesInsertTimestamp"
                    visible: root.liveHere
                    width: Math.max(30, implicitWidth)
                    height: Math.max(30, implicitHeight)
                    iconText: "\uE087"
                    tooltip: L10n.t.sessionNotesInsertTimestamp
                    onClicked: {
                        area.cursorPosition = editor.insertTimestamp(area.cursorPosition)
                        area.forceActiveFocus()
                    }
                }
            }
            // Sits at the far end unless the row is too narrow for both groups.
            Item {
                width: toolbar.wraps ? 0 : Math.max(0, toolbar.width - formats.implicitWidth - status.implicitWidth - 16)
                height: 1
            }
            Row {
                id: status
                spacing: 8
                height: 30
                Text {
                    objectName: "sessionNotesSaveStatus"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    text: editor.saveStatus
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: editor.saveState === "failed" ? ComponentTheme.errorRed
                         : editor.saveState === "saved" ? ComponentTheme.successText : ComponentTheme.textSecondary
                }
                Text {
                    objectName: "sessionNotesCounter"
                    anchors.verticalCenter: parent.verticalCenter
                    text: editor.counterText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: editor.overAiLimit ? "#F57C00" : ComponentTheme.textSecondary
                }
            }
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            TextArea {
                id: area
                objectName: "sessionNotesEditor"
                Accessible.name: L10n.t.sessionNotes
                readOnly: root.shared
                selectByMouse: true
                persistentSelection: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                padding: 16
                font.pixelSize: 16
                color: ComponentTheme.text
                selectionColor: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.3)
                background: null
                // Files and images become the session's; text pastes as plain text (a rich clipboard
                // would bring its remote images and its links).
                Keys.onPressed: event => {
                    if (!event.matches(StandardKey.Paste) || root.shared) return
                    if (!root.pasteFiles()) area.cursorPosition = editor.pastePlainText(area.selectionStart, area.selectionEnd)
                    event.accepted = true
                }
                // A middle-click pastes the window system's selection: as plain text too, never
                // through the editor's own rich insertion.
                MouseArea {
                    objectName: "sessionNotesMiddlePaste"
                    anchors.fill: parent
                    acceptedButtons: Qt.MiddleButton
                    cursorShape: Qt.IBeamCursor
                    onClicked: mouse => {
                        if (root.shared) return
                        const at = area.positionAt(mouse.x, mouse.y)
                        area.cursorPosition = editor.pastePlainText(at, at, true)
                    }
                }
                Text {
                    objectName: "sessionNotesPlaceholder"
                    x: area.leftPadding
                    y: area.topPadding
                    visible: editor.plainTextLength === 0 && !root.shared && area.preeditText.length === 0
                    text: L10n.t.sessionNotesPlaceholder
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: ComponentTheme.textSecondary
                }
                // The space below the text moves the caret to the end.
                MouseArea {
                    y: area.contentHeight + area.topPadding
                    width: area.width
                    height: Math.max(0, scroller.height - y)
                    enabled: !root.shared
                    onClicked: {
                        area.cursorPosition = area.length
                        area.forceActiveFocus()
                    }
                }
            }
        }
    }
}
