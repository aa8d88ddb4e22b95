import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The full-window editor of a stored session's transcript. With editable stored turns it edits
// them turn by turn (retype, select, change speaker or make a new one and name it, split at the
// cursor or before a word picked from the turn, delete, one undo step); otherwise one flat text with the find panel. Save writes the edit
// (TranscriptEditor) and ends the screen with the saved result; a failed write keeps the screen
// and its edits. Leaving with changes asks first.
Rectangle {
    id: root
    objectName: "transcriptEditScreen"
    property string transcript: ""
    property var localId: null
    property string cloudId: ""
    property string transcriptSegments: ""
    property var speakerMap: null
    // Emitted with the screen's result: the saved edit (TranscriptEditor.saved), or null.
    signal finished(var result)

    function requestClose() {
        if (editor.hasChanges) discard.open()
        else root.finished(null)
    }

    color: ComponentTheme.background
    focus: true
    Keys.onEscapePressed: requestClose()

    TranscriptEditor {
        id: editor
        transcript: root.transcript
        localId: root.localId
        cloudId: root.cloudId
        transcriptSegments: root.transcriptSegments
        speakerMap: root.speakerMap
        onSaved: result => root.finished(result)
        onSelectRequested: (start, end) => {
            if (start >= 0) {
                flatText.forceActiveFocus()
                flatText.select(start, end)
            } else {
                const base = flatText.selectionStart
                flatText.cursorPosition = base < 0 || base > flatText.length ? flatText.length : base
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- app bar
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 16
            color: ComponentTheme.background
            RowLayout {
                id: bar
                x: 8
                y: 8
                width: parent.width - 24
                spacing: 8
                MiniIconButton {
                    objectName: "transcriptEditClose"
                    iconText: "\uE1B2"
                    tooltip: L10n.t.close
                    onClicked: root.requestClose()
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.t.editTranscriptTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                }
                HelpLinkButton {
                    objectName: "transcriptEditHelp"
                    helpTooltip: L10n.t.learnMoreAboutEditingTranscripts
                    onClicked: editor.openHelp()
                }
                MiniIconButton {
                    objectName: "transcriptEditFindToggle"
                    visible: editor.ready && !editor.turnMode
                    iconText: findPanel.visible ? "\uE1B2" : "\uE151"
                    tooltip: L10n.t.searchAndReplaceTooltip
                    onClicked: {
                        if (findPanel.visible) {
                            findPanel.visible = false
                            findPanel.reset()
                            editor.closeFind()
                        } else {
                            findPanel.visible = true
                            Qt.callLater(findPanel.focusQuery)
                        }
                    }
                }
                Button {
                    objectName: "transcriptEditSave"
                    implicitHeight: 34
                    enabled: editor.canSave
                    text: L10n.t.save
                    onClicked: {
                        // A refused new speaker name holds the save back.
                        if (!nameField.commit()) {
                            if (nameField.fieldShown) nameField.focusRequested()
                            else editor.reportInvalidName()
                            return
                        }
                        editor.save()
                    }
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: ComponentTheme.divider
            }
        }

        // ---- flat mode
        EditorFindPanel {
            id: findPanel
            Layout.fillWidth: true
            visible: false
            finder: editor
            onDoneRequested: {
                visible = false
                reset()
                editor.closeFind()
            }
        }
        ScrollView {
            id: flatScroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: editor.ready && !editor.turnMode
            clip: true
            TextArea {
                id: flatText
                objectName: "transcriptEditText"
                text: root.transcript
                placeholderText: L10n.t.editTranscriptHintText
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                persistentSelection: true
                padding: 16
                font.pixelSize: 15
                color: ComponentTheme.text
                background: null
                onTextChanged: editor.textEdited(text)
            }
        }

        // ---- turn mode: selection bar, undo bar, the turns
        Rectangle {
            objectName: "transcriptTurnSelectionBar"
            Layout.fillWidth: true
            visible: editor.turnMode && editor.selectedCount > 0
            implicitHeight: selectionRow.implicitHeight + 16
            color: ComponentTheme.surfaceContainerHighest
            RowLayout {
                id: selectionRow
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: editor.selectionText
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: ComponentTheme.text
                    elide: Text.ElideRight
                }
                Button {
                    id: changeSpeakerButton
                    objectName: "transcript-change-speaker"
                    flat: true
                    text: L10n.t.transcriptChangeSpeaker
                    onClicked: speakerMenu.openFor(-1, changeSpeakerButton, -2)
                }
                Button {
                    objectName: "transcriptDeleteTurns"
                    flat: true
                    text: editor.deleteText
                    palette.buttonText: ComponentTheme.errorRed
                    onClicked: editor.deleteSelected()
                }
                Button {
                    objectName: "transcriptSelectionCancel"
                    flat: true
                    text: L10n.t.cancel
                    onClicked: editor.cancelSelection()
                }
            }
        }
        Rectangle {
            objectName: "transcriptTurnUndoBar"
            Layout.fillWidth: true
            visible: editor.turnMode && editor.undoText.length > 0
            implicitHeight: undoRow.implicitHeight + 16
            color: ComponentTheme.surfaceContainerHighest
            RowLayout {
                id: undoRow
                x: 12
                y: 8
                width: parent.width - 24
                Text {
                    Layout.fillWidth: true
                    text: editor.undoText
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.text
                    elide: Text.ElideRight
                }
                Button {
                    objectName: "transcriptUndo"
                    flat: true
                    text: L10n.t.transcriptUndoDelete
                    onClicked: editor.undo()
                }
            }
        }
        ListView {
            id: turns
            objectName: "transcriptTurnList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: editor.turnMode
            enabled: !editor.saving
            clip: true
            spacing: 12
            topMargin: 12
            bottomMargin: 12
            model: editor.rows
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: card
                required property var modelData
                required property int index
                readonly property color accent: "#DA927C"
                objectName: "transcript-turn-" + modelData.id
                x: 12
                width: turns.width - 24
                implicitHeight: cardColumn.implicitHeight + 16
                radius: 12
                color: modelData.selected ? Qt.rgba(accent.r, accent.g, accent.b, ComponentTheme.dark ? 0.22 : 0.14)
                     : modelData.splitNew ? Qt.rgba(accent.r, accent.g, accent.b, ComponentTheme.dark ? 0.11 : 0.07)
                     : ComponentTheme.surface
                border.width: modelData.selected || modelData.splitNew ? 1.5 : 0
                border.color: accent
                // Another row's split picker is open: this one waits, dimmed.
                readonly property bool waiting: editor.splittingRowId >= 0 && editor.splittingRowId !== modelData.id
                readonly property bool splitting: editor.splittingRowId === modelData.id
                opacity: waiting ? 0.4 : 1.0
                enabled: !waiting
                Column {
                    id: cardColumn
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 4
                    RowLayout {
                        width: parent.width
                        spacing: 4
                        CheckBox {
                            objectName: "transcriptTurnSelect" + card.modelData.id
                            checked: card.modelData.selected
                            onClicked: editor.toggleRow(card.modelData.id, false)
                        }
                        AbstractButton {
                            id: speakerButton
                            objectName: "transcript-turn-speaker-" + card.modelData.id
                            visible: !card.modelData.gap && !(nameField.visible && nameField.rowId === card.modelData.id)
                            implicitHeight: 44
                            implicitWidth: speakerContent.implicitWidth + 16
                            onClicked: speakerMenu.openFor(card.modelData.id, speakerButton, card.modelData.label)
                            readonly property color textColor: card.modelData.label >= 0
                                ? (ComponentTheme.dark ? Qt.lighter(card.modelData.color, 1.55) : Qt.darker(card.modelData.color, 1.15))
                                : ComponentTheme.textSecondary
                            contentItem: Row {
                                id: speakerContent
                                spacing: 4
                                Text {
                                    id: speakerText
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: card.modelData.label >= 0 ? card.modelData.speaker : L10n.t.transcriptAssignSpeaker
                                    textFormat: Text.PlainText
                                    font.pixelSize: 14
                                    font.weight: card.modelData.label >= 0 ? Font.DemiBold : Font.Normal
                                    color: speakerButton.textColor
                                }
                                // The menu's drop-down mark, from the icon font.
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: card.modelData.label >= 0
                                    text: "\uE06D"
                                    textFormat: Text.PlainText
                                    font.family: ComponentTheme.iconFontFamily
                                    font.pixelSize: 14
                                    color: speakerButton.textColor
                                }
                            }
                            background: null
                        }
                        Loader {
                            active: nameField.visible && nameField.rowId === card.modelData.id
                            Layout.fillWidth: active
                            sourceComponent: nameEditor
                        }
                        Text {
                            visible: card.modelData.time.length > 0
                            text: card.modelData.time
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ComponentTheme.textSecondary
                        }
                        Item { Layout.fillWidth: true }
                        MiniIconButton {
                            id: rowMenuButton
                            objectName: "transcriptTurnMenu" + card.modelData.id
                            iconText: "\uE0B7"
                            tooltip: L10n.t.transcriptTurnActions
                            // The caret is read before the menu takes the focus away.
                            onPressed: rowMenu.caret = turnText.activeFocus ? turnText.cursorPosition : -1
                            onClicked: rowMenu.popup(rowMenuButton)
                            Menu {
                                id: rowMenu
                                property int caret: -1
                                MenuItem {
                                    objectName: "transcriptTurnSplit" + card.modelData.id
                                    height: visible ? 48 : 0
                                    visible: card.modelData.canSplit
                                    readonly property bool atCaret: rowMenu.caret >= 0
                                                                    && editor.canSplitAt(card.modelData.id, rowMenu.caret)
                                    text: atCaret ? L10n.t.transcriptSplitAtCursor : L10n.t.transcriptSplitTurn
                                    onTriggered: {
                                        if (!atCaret) turns.forceActiveFocus()
                                        editor.startSplit(card.modelData.id, atCaret ? rowMenu.caret : -1)
                                    }
                                }
                                MenuItem {
                                    height: 48
                                    text: L10n.t.transcriptSelectAbove
                                    onTriggered: editor.selectThrough(card.modelData.id, false)
                                }
                                MenuItem {
                                    height: 48
                                    text: L10n.t.transcriptSelectBelow
                                    onTriggered: editor.selectThrough(card.modelData.id, true)
                                }
                            }
                        }
                    }
                    TurnTextField {
                        id: turnText
                        objectName: "transcript-turn-text-" + card.modelData.id
                        visible: !card.splitting
                        x: 12
                        width: parent.width - 12
                        turnText: card.modelData.text
                        onEdited: text => editor.updateText(card.modelData.id, text)
                    }
                    Loader {
                        x: 12
                        width: parent.width - 12
                        active: card.splitting
                        visible: active
                        sourceComponent: splitPicker
                        onLoaded: {
                            item.rowId = card.modelData.id
                            item.fill = Qt.rgba(card.accent.r, card.accent.g, card.accent.b, ComponentTheme.dark ? 0.22 : 0.14)
                            item.forceActiveFocus()
                        }
                    }
                }
            }
        }
    }

    // Top and bottom of a body taller than its view.
    Column {
        id: scrollButtons
        objectName: "transcriptEditScrollButtons"
        readonly property Flickable body: editor.turnMode ? turns : flatScroll.contentItem
        visible: body !== null && body.visible && body.contentHeight > body.height
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 30
        anchors.bottomMargin: 16
        spacing: 8
        NumberAnimation {
            id: scrollTo
            target: scrollButtons.body
            property: "contentY"
            duration: 300
            easing.type: Easing.OutCubic
        }
        function go(toBottom) {
            if (!body) return
            scrollTo.stop()
            scrollTo.to = toBottom ? Math.max(body.originY, body.contentHeight + body.originY - body.height + body.bottomMargin)
                                   : body.originY - body.topMargin
            scrollTo.start()
        }
        MiniIconButton {
            objectName: "transcript-edit-scroll-top"
            iconText: "\uE070"
            tooltip: L10n.t.tooltipScrollToTop
            onClicked: scrollButtons.go(false)
        }
        MiniIconButton {
            objectName: "transcript-edit-scroll-bottom"
            iconText: "\uE06D"
            tooltip: L10n.t.tooltipScrollToBottom
            onClicked: scrollButtons.go(true)
        }
    }

    // The split picker: the turn's words; a tap splits before the word (not the first one).
    Component {
        id: splitPicker
        FocusScope {
            id: picker
            objectName: "transcript-split-picker"
            property int rowId: -1
            property color fill: "transparent"
            readonly property var pieces: rowId >= 0 ? editor.splitPieces(rowId) : []
            implicitHeight: pickerColumn.implicitHeight
            Keys.onEscapePressed: event => {
                editor.cancelSplit()
                event.accepted = true
            }
            Column {
                id: pickerColumn
                width: parent.width
                spacing: 8
                Rectangle {
                    width: parent.width
                    implicitHeight: bannerRow.implicitHeight + 8
                    radius: 8
                    color: picker.fill
                    RowLayout {
                        id: bannerRow
                        x: 12
                        y: 4
                        width: parent.width - 16
                        Text {
                            Layout.fillWidth: true
                            text: L10n.t.transcriptSplitHint
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            font.weight: 600
                            color: ComponentTheme.text
                            Accessible.role: Accessible.StaticText
                        }
                        Button {
                            objectName: "transcript-split-cancel"
                            flat: true
                            text: L10n.t.cancel
                            onClicked: editor.cancelSplit()
                        }
                    }
                }
                Flow {
                    id: words
                    width: parent.width
                    Repeater {
                        model: picker.pieces
                        delegate: Item {
                            id: piece
                            required property var modelData
                            readonly property bool isBreak: modelData.kind === "break"
                            width: isBreak ? words.width : pieceText.implicitWidth + 4
                            height: isBreak ? 0 : Math.max(44, pieceText.implicitHeight)
                            Rectangle {
                                anchors.fill: parent
                                visible: pieceArea.enabled && pieceArea.containsMouse
                                radius: 6
                                color: picker.fill
                            }
                            Text {
                                id: pieceText
                                x: 2
                                anchors.verticalCenter: parent.verticalCenter
                                visible: !piece.isBreak
                                text: piece.modelData.text || ""
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                color: ComponentTheme.text
                            }
                            MouseArea {
                                id: pieceArea
                                objectName: piece.modelData.kind === "word" ? "transcript-split-word-" + piece.modelData.offset : ""
                                anchors.fill: parent
                                enabled: piece.modelData.kind === "word" && piece.modelData.pickable === true
                                hoverEnabled: enabled
                                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: enabled ? L10n.m.get("transcriptSplitBeforeWord", [pieceText.text.trim()]) : ""
                                onClicked: editor.splitAt(picker.rowId, piece.modelData.offset)
                            }
                        }
                    }
                }
            }
        }
    }

    // The name of a speaker made in this edit, typed in the header of the row it was made on.
    // A refused name keeps the field open with its error line until it is changed.
    QtObject {
        id: nameField
        property bool visible: false
        property int rowId: -1
        property int label: -1
        property string text: ""
        property bool fieldShown: false
        signal focusRequested()
        function start(row, newLabel) {
            rowId = row
            label = newLabel
            text = ""
            editor.clearNameInvalid()
            visible = true
        }
        function commit() {
            if (!visible) return true
            if (!editor.commitName(label, text)) return false
            visible = false
            return true
        }
    }
    Component {
        id: nameEditor
        ColumnLayout {
            spacing: 2
            Component.onCompleted: nameField.fieldShown = true
            Component.onDestruction: nameField.fieldShown = false
            TextField {
                id: nameInput
                objectName: "transcript-new-speaker-name"
                Layout.fillWidth: true
                Layout.maximumWidth: 260
                placeholderText: L10n.t.speakerNameFieldLabel
                selectByMouse: true
                text: nameField.text
                Component.onCompleted: forceActiveFocus()
                onTextChanged: nameField.text = text
                onTextEdited: editor.clearNameInvalid()
                onAccepted: nameField.commit()
                onActiveFocusChanged: if (!activeFocus) nameField.commit()
                Keys.onEscapePressed: event => {
                    nameField.text = ""
                    nameField.commit()
                    event.accepted = true
                }
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.width: 1.5
                    border.color: editor.nameInvalid ? ComponentTheme.errorRed : ComponentTheme.divider
                }
                Connections {
                    target: nameField
                    function onFocusRequested() { nameInput.forceActiveFocus() }
                }
            }
            Text {
                objectName: "transcript-new-speaker-name-error"
                visible: editor.nameInvalid
                text: L10n.t.speakerNameInvalidError
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.errorRed
            }
        }
    }

    // The speakers to move the rows to, then a new one.
    Menu {
        id: speakerMenu
        objectName: "transcriptSpeakerMenu"
        property int rowId: -1
        property int current: -2
        // The menu hands the focus back when it closes: a new speaker's name field takes it after.
        onClosed: if (nameField.visible) nameField.focusRequested()
        function openFor(row, control, label) {
            nameField.commit()
            rowId = row
            current = label
            popup(control, 0, control.height)
        }
        Repeater {
            model: editor.speakerChoices
            MenuItem {
                required property var modelData
                objectName: "transcript-speaker-choice-" + modelData.label
                height: 48
                text: modelData.name
                checkable: false
                indicator: Rectangle {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: modelData.color
                }
                leftPadding: 28
                Text {
                    objectName: "transcript-speaker-current-" + modelData.label
                    visible: speakerMenu.current === modelData.label
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uE06C"
                    textFormat: Text.PlainText
                    font.family: ComponentTheme.iconFontFamily
                    font.pixelSize: 18
                    color: ComponentTheme.text
                }
                onTriggered: editor.assignSpeaker(speakerMenu.rowId, modelData.label)
            }
        }
        MenuSeparator {}
        MenuItem {
            objectName: "transcript-speaker-new"
            height: 48
            text: L10n.t.transcriptNewSpeaker
            onTriggered: {
                const targetRow = speakerMenu.rowId >= 0 ? speakerMenu.rowId
                                 : (editor.rows.find(r => r.selected) || { id: -1 }).id
                const label = editor.assignSpeaker(speakerMenu.rowId, 0)
                if (label > 0 && targetRow >= 0) nameField.start(targetRow, label)
            }
        }
    }

    EditQuestionDialog {
        id: discard
        objectName: "transcriptDiscardChangesDialog"
        onConfirmed: root.finished(null)
    }
}
