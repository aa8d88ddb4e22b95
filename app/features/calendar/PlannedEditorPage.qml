import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The plan editor's page: the header (back, heading, time line, prepared mark, topic chip, close),
// the title, the time fields, the notes, and the footer (delete or "Save and add another", "Saved",
// start). Thin over PlannedSessionEditor, which saves by itself.
Rectangle {
    id: root
    objectName: "planned-editor"
    // The PlannedSessionEditor.
    property var editor: null
    // In the drawer of a wide window the header has its own close button.
    property bool hosted: false
    readonly property bool narrowHeader: header.width <= 500
    color: ComponentTheme.background
    // The keyboard starts in the title as the page opens.
    Component.onCompleted: titleField.inputItem.forceActiveFocus()

    Connections {
        target: root.editor
        function onFocusTitleRequested() { titleField.inputItem.forceActiveFocus() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        ColumnLayout {
            id: header
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                PlannedBackArrow {
                    objectName: "planned-editor-back"
                    onClicked: if (root.editor) root.editor.closeAndSave(false)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "planned-editor-heading"
                        Layout.fillWidth: true
                        text: root.editor ? root.editor.heading : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: ComponentTheme.text
                        Accessible.role: Accessible.Heading
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        AbstractButton {
                            id: timeLine
                            objectName: root.editor && !root.editor.fromCalendar ? "planned-editor-edit-time" : "planned-editor-time-line"
                            enabled: !!root.editor && !root.editor.fromCalendar
                            implicitHeight: timeRow.implicitHeight + 4
                            implicitWidth: timeRow.implicitWidth + 8
                            Accessible.role: Accessible.Button
                            Accessible.name: root.editor ? root.editor.timeText : ""
                            ToolTip.visible: hovered && !!root.editor && root.editor.fromCalendar
                            ToolTip.text: L10n.t.plannedTimeFromCalendar
                            onClicked: root.editor.timeFieldsOpen = !root.editor.timeFieldsOpen
                            background: Rectangle { radius: 6; color: timeLine.hovered && timeLine.enabled ? ComponentTheme.secondaryBackgroundHover : "transparent" }
                            contentItem: Row {
                                id: timeRow
                                spacing: 6
                                leftPadding: 4
                                Text {
                                    text: !root.editor ? "" : (root.editor.fromCalendar ? "\uE063" : (root.editor.time === null ? "\uE13D" : "\uE087"))
                                    textFormat: Text.PlainText
                                    opacity: root.editor && root.editor.fromCalendar ? 0.6 : 1
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 13
                                    color: ComponentTheme.textSecondary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: root.editor ? root.editor.timeText : ""
                                    textFormat: Text.PlainText
                                    font.pixelSize: 13
                                    color: ComponentTheme.textSecondary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    visible: !!root.editor && !root.editor.fromCalendar
                                    text: root.editor && root.editor.timeFieldsOpen ? "\uE070" : "\uE06D"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 13
                                    color: ComponentTheme.textSecondary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                        }
                        Text {
                            objectName: "planned-editor-prepped"
                            visible: !!root.editor && root.editor.prepped
                            text: "• " + L10n.t.plannedPrepped
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.dark ? "#FDBA74" : "#C05410"
                            topPadding: 2
                        }
                    }
                }
                PlanTopicChip {
                    id: wideTopic
                    visible: !root.narrowHeader && !!root.editor && root.editor.topicRows.length > 0
                }
                ToolButton {
                    objectName: "planned-editor-close"
                    visible: root.hosted
                    implicitWidth: 44
                    implicitHeight: 44
                    Accessible.name: L10n.t.close
                    ToolTip.visible: hovered
                    ToolTip.text: L10n.t.close
                    contentItem: Text {
                        text: "\uE1B2"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 18
                        color: ComponentTheme.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: if (root.editor) root.editor.closeAndSave(true)
                }
            }
            PlanTopicChip {
                visible: root.narrowHeader && !!root.editor && root.editor.topicRows.length > 0
                Layout.leftMargin: 52
            }
            PlanTimeFields {
                visible: !!root.editor && root.editor.timeFieldsOpen && !root.editor.fromCalendar
                Layout.fillWidth: true
                Layout.leftMargin: 52
                time: root.editor ? root.editor.time : null
                onTimeChosen: t => root.editor.time = t
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                height: 1
                color: ComponentTheme.cardBorder
            }
        }

        // Body.
        Flickable {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: bodyColumn.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: bodyColumn
                x: 20
                y: 16
                width: body.width - 40
                spacing: 16
                RoziTextField {
                    id: titleField
                    objectName: "planned-editor-title"
                    Layout.fillWidth: true
                    label: L10n.t.planTitleLabel
                    hintText: L10n.t.planTitleHint
                    maxLength: 120
                    text: root.editor ? root.editor.title : ""
                    onEdited: t => { if (root.editor) root.editor.title = t }
                }
                SessionConfigurationSelector {
                    objectName: "planned-editor-session-settings"
                    Layout.fillWidth: true
                    namePrefix: "plannedEditor"
                    model: root.editor ? root.editor.sessionSettings : null
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            text: L10n.t.planNotesLabel
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        Item { Layout.fillWidth: true }
                        Row {
                            objectName: "planned-editor-notes-formats"
                            spacing: 0
                            NotesFormatButton { objectName: "planned-editor-bold"; controller: root.editor; textArea: notesArea; revision: root.editor ? root.editor.notesRevision : 0; attribute: 0; label: "B" }
                            NotesFormatButton { objectName: "planned-editor-italic"; controller: root.editor; textArea: notesArea; revision: root.editor ? root.editor.notesRevision : 0; attribute: 1; label: "I" }
                            NotesFormatButton { objectName: "planned-editor-underline"; controller: root.editor; textArea: notesArea; revision: root.editor ? root.editor.notesRevision : 0; attribute: 2; label: "U" }
                            NotesFormatButton { objectName: "planned-editor-bulleted"; controller: root.editor; textArea: notesArea; revision: root.editor ? root.editor.notesRevision : 0; attribute: 3; label: "\u2022" }
                            NotesFormatButton { objectName: "planned-editor-numbered"; controller: root.editor; textArea: notesArea; revision: root.editor ? root.editor.notesRevision : 0; attribute: 4; label: "1." }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(280, notesArea.implicitHeight)
                        radius: 8
                        color: ComponentTheme.card
                        border.width: 1
                        border.color: ComponentTheme.cardBorder
                        // A tap outside the text puts the caret at the end.
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                notesArea.cursorPosition = notesArea.length
                                notesArea.forceActiveFocus()
                            }
                        }
                        TextArea {
                            id: notesArea
                            objectName: "planned-editor-notes"
                            Accessible.name: L10n.t.planNotesLabel
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            padding: 16
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.RichText
                            selectByMouse: true
                            persistentSelection: true
                            font.pixelSize: 15
                            color: ComponentTheme.text
                            selectionColor: Qt.rgba(ComponentTheme.primary.r, ComponentTheme.primary.g, ComponentTheme.primary.b, 0.3)
                            background: Item {}
                            // Pasted text arrives as plain text.
                            Keys.onPressed: event => {
                                if (event.matches(StandardKey.Paste)) {
                                    notesArea.cursorPosition = notesBinding.pastePlainText(notesArea.selectionStart, notesArea.selectionEnd)
                                    event.accepted = true
                                }
                            }
                            // A middle-click pastes the window system's selection, as plain text too.
                            MouseArea {
                                objectName: "planned-editor-notes-middle-paste"
                                anchors.fill: parent
                                acceptedButtons: Qt.MiddleButton
                                cursorShape: Qt.IBeamCursor
                                onClicked: mouse => {
                                    const at = notesArea.positionAt(mouse.x, mouse.y)
                                    notesArea.cursorPosition = notesBinding.pastePlainText(at, at, true)
                                }
                            }
                            Text {
                                objectName: "planned-editor-notes-hint"
                                x: notesArea.leftPadding
                                y: notesArea.topPadding
                                visible: !!root.editor && root.editor.notesBlank && notesArea.preeditText.length === 0
                                text: L10n.t.planNotesHint
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                color: ComponentTheme.onSurfaceVariant
                            }
                        }
                        PlannedNotesBinding {
                            id: notesBinding
                            editor: root.editor
                            textDocument: notesArea.textDocument
                        }
                    }
                }
                SessionConfigurationSelector {
                    objectName: "planned-editor-audio-settings"
                    Layout.fillWidth: true
                    namePrefix: "plannedEditorAudio"
                    model: root.editor ? root.editor.audioSettings : null
                }
            }
        }

        // Footer.
        Rectangle {
            objectName: "planned-editor-footer"
            readonly property bool hasContent: !!root.editor && (root.editor.showDelete || root.editor.offersAddAnother
                                                                 || root.editor.showSaved || root.editor.showStart)
            visible: hasContent
            Layout.fillWidth: true
            implicitHeight: footerRow.implicitHeight + 24
            color: ComponentTheme.background
            Rectangle { width: parent.width; height: 1; color: ComponentTheme.cardBorder }
            RowLayout {
                id: footerRow
                anchors.fill: parent
                anchors.margins: 12
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 8
                Button {
                    objectName: "planned-editor-delete"
                    visible: !!root.editor && root.editor.showDelete
                    enabled: !!root.editor && !root.editor.saving
                    flat: true
                    implicitHeight: 44
                    contentItem: Text {
                        text: L10n.t.delete
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: ComponentTheme.errorRed
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: deleteDialog.open()
                }
                Button {
                    objectName: "planned-editor-save-another"
                    visible: !!root.editor && root.editor.offersAddAnother
                    enabled: !!root.editor && root.editor.hasTitle && !root.editor.saving
                    flat: true
                    implicitHeight: 44
                    text: L10n.t.planSaveAndAddAnother
                    onClicked: root.editor.saveAndAddAnother()
                }
                Row {
                    objectName: "planned-editor-saved"
                    visible: !!root.editor && root.editor.showSaved
                    spacing: 4
                    Text {
                        text: "\uE06C"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        text: L10n.t.saved
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    id: startButton
                    objectName: "planned-editor-start"
                    readonly property bool ready: !!root.editor && root.editor.readyToStart
                    visible: !!root.editor && root.editor.showStart
                    enabled: !!root.editor && !root.editor.saving
                    implicitHeight: 40
                    contentItem: Row {
                        spacing: 6
                        Text {
                            text: "\uE13C"
                            textFormat: Text.PlainText
                            font.family: ComponentTheme.iconFontFamily
                            font.pixelSize: 14
                            color: startButton.ready ? "white" : ComponentTheme.text
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: L10n.t.startSession
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: startButton.ready ? "white" : ComponentTheme.text
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    background: Rectangle {
                        implicitWidth: 120
                        radius: 8
                        color: startButton.ready ? (startButton.hovered ? ComponentTheme.accentFillHover : ComponentTheme.accentFill)
                                                 : (startButton.hovered ? ComponentTheme.secondaryBackgroundHover : ComponentTheme.secondaryBackground)
                        border.width: startButton.ready ? 0 : 1
                        border.color: ComponentTheme.secondaryBorder
                    }
                    onClicked: root.editor.startSession()
                }
            }
        }
    }

    PlanDeleteDialog {
        id: deleteDialog
        onConfirmed: if (root.editor) root.editor.deleteConfirmed()
    }
    // The plan's topic: the own topics, "No topic" and "Create new topic" (the new topic becomes
    // the plan's).
    component PlanTopicChip: TopicFilterChip {
        objectName: "planned-editor-topic"
        topics: root.editor ? root.editor.topicRows : []
        selectedKey: root.editor ? root.editor.shownTopicKey : ""
        showCreateOptions: true
        canCreate: true
        onTopicSelected: (key) => { if (root.editor) root.editor.topicKey = key }
        onCreateNewTopicRequested: if (root.editor) root.editor.createTopic()
    }
}
