import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The body of the recap and detailed-notes editors: close, the title, the find toggle and Save
// (enabled only while the text differs from the one it opened with); the find panel; the text.
// Save writes through SessionTextEditor and ends the screen with the saved text; a failed write
// keeps the screen and its edits. Leaving with changes asks first ("Discard Changes?").
Rectangle {
    id: root
    // "recap" or "meeting_minutes".
    property string field: "meeting_minutes"
    property string heading: ""
    property string hint: ""
    property string initialText: ""
    property var sessionLocalId: null
    property string sessionCloudId: ""
    property string closeButtonName: "textEditorClose"
    // Emitted with the screen's result: the saved text, or null when left without saving.
    signal finished(var result)

    // The close button, Escape and any other way out.
    function requestClose() {
        if (editor.hasChanges) discard.open()
        else root.finished(null)
    }

    color: ComponentTheme.background
    focus: true
    Keys.onEscapePressed: requestClose()

    SessionTextEditor {
        id: editor
        field: root.field
        initialText: root.initialText
        localId: root.sessionLocalId
        firestoreId: root.sessionCloudId
        onSaved: text => root.finished(text)
        onSelectRequested: (start, end) => {
            if (start >= 0) {
                area.forceActiveFocus()
                area.select(start, end)
            } else {
                const base = area.selectionStart
                area.cursorPosition = base < 0 || base > area.length ? area.length : base
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            MiniIconButton {
                objectName: root.closeButtonName
                iconText: "\uE1B2"
                tooltip: L10n.t.close
                onClicked: root.requestClose()
            }
            Text {
                objectName: "textEditorTitle"
                Layout.fillWidth: true
                text: root.heading
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: ComponentTheme.text
            }
            MiniIconButton {
                objectName: "textEditorFindToggle"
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
                objectName: "textEditorSave"
                flat: true
                enabled: editor.hasChanges && !editor.saving
                text: L10n.t.save
                onClicked: editor.save()
            }
        }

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
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            TextArea {
                id: area
                objectName: "textEditorText"
                text: root.initialText
                placeholderText: root.hint
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                persistentSelection: true
                padding: 16
                font.pixelSize: 15
                color: ComponentTheme.text
                background: null
                onTextChanged: editor.textEdited(text, cursorPosition)
            }
        }
    }

    EditQuestionDialog {
        id: discard
        objectName: "discardChangesDialog"
        onConfirmed: root.finished(null)
    }
}
