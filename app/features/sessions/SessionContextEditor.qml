import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The context editor: name, content with its character counter, whether the context is used for
// new sessions, and its files. Shows the state its opener hands over and closes when that state finishes;
// every rule is the state's (SessionContextEditorState). It never closes by itself: Escape, the
// close control and a tap outside all ask the state to close, which waits for a running save.
ResponsiveDialog {
    id: root
    objectName: "sessionContextEditor"
    property var dialogState: null
    // The opener whose requests this dialog shows (the first view to claim a request shows it).
    property var source: null
    // Whether this view takes requests now (its host is showing).
    property bool active: true
    barrierDismissible: false
    // Set while the dialog is destroyed with its window or host: the state then ends without this
    // dialog being closed again, which Qt Quick cannot do in the middle of its own tear-down.
    property bool ending: false

    function show(dialogState) {
        root.dialogState = dialogState
        nameField.text = dialogState.title
        contentArea.text = dialogState.content
        root.open()
    }
    Connections {
        target: root.source
        enabled: root.active
        function onDialogRequested(dialogState) { if (dialogState.claim()) root.show(dialogState) }
    }
    Connections {
        target: root.dialogState
        function onFinished() { if (!root.ending) root.close() }
        // A refused edit (past the length limit) puts the kept text back.
        function onChanged() {
            if (!root.dialogState) return
            if (nameField.text !== root.dialogState.title) nameField.text = root.dialogState.title
            if (contentArea.text !== root.dialogState.content) contentArea.text = root.dialogState.content
        }
    }
    onClosed: {
        if (dialogState) dialogState.abandon()
        dialogState = null
    }
    Component.onDestruction: {
        root.ending = true
        if (dialogState) dialogState.abandon()
    }

    Shortcut {
        sequence: "Escape"
        enabled: root.opened
        onActivated: if (root.dialogState) root.dialogState.close()
    }

    RoziModal {
        id: modal
        headline: root.dialogState && root.dialogState.editing ? L10n.t.editSessionContext : L10n.t.addSessionContext
        size: RoziModalSize.medium
        onDismissed: if (root.dialogState) root.dialogState.close()
        // Enter in the name, or Ctrl+Enter anywhere, saves as the Save button does.
        submitAction: function() { if (root.dialogState) root.dialogState.save() }

        ColumnLayout {
            id: fields
            x: 24
            width: parent.width - 48
            spacing: 16

            Text {
                Layout.fillWidth: true
                text: L10n.t.contextEditorIntro
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: ComponentTheme.textSecondary
            }
            RoziTextField {
                id: nameField
                objectName: "context-name-field"
                Layout.fillWidth: true
                label: L10n.t.contextNameLabel
                hintText: L10n.t.contextNameHint
                maxLength: 50
                onTextChanged: if (root.dialogState) root.dialogState.setTitle(text)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: L10n.t.contextContentLabel
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ComponentTheme.textSecondary
                }
                TextArea {
                    id: contentArea
                    objectName: "context-content-field"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 8 * font.pixelSize * 1.4 + topPadding + bottomPadding
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 14
                    color: ComponentTheme.text
                    background: Rectangle {
                        radius: 8
                        color: ComponentTheme.inputBackground
                        border.width: 1
                        border.color: contentArea.activeFocus ? ComponentTheme.focusAccent : ComponentTheme.outline
                    }
                    onTextChanged: if (root.dialogState) root.dialogState.setContent(text)
                    // The hint wraps over several lines (a text area's own placeholder is cut to one).
                    Text {
                        x: contentArea.leftPadding
                        y: contentArea.topPadding
                        width: contentArea.width - contentArea.leftPadding - contentArea.rightPadding
                        visible: contentArea.length === 0 && !contentArea.preeditText
                        text: L10n.t.contextContentHint
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: contentArea.font
                        color: Qt.rgba(ComponentTheme.onSurfaceVariant.r, ComponentTheme.onSurfaceVariant.g,
                                       ComponentTheme.onSurfaceVariant.b, 0.55)
                    }
                }
                Text {
                    objectName: "context-content-counter"
                    Layout.alignment: Qt.AlignRight
                    text: root.dialogState ? root.dialogState.counterText : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                }
            }
            RoziSwitchListTile {
                objectName: "context-default-switch"
                Layout.fillWidth: true
                title: L10n.t.contextUseForNewSessions
                subtitle: L10n.t.contextUseForNewSessionsSubtitle
                value: !!root.dialogState && root.dialogState.isDefault
                onToggled: function(value) { if (root.dialogState) root.dialogState.setIsDefault(value) }
            }
            // The context's files; attaching to a new context saves it first.
            // Files dropped on the section attach to the context (a new one is saved first);
            // while the editor is open the window leaves drops to it.
            AttachmentDropScope {
                objectName: "context-editor-files-drop"
                Layout.fillWidth: true
                implicitHeight: editorFiles.implicitHeight
                onPathsDropped: paths => editorFiles.attachPaths(paths)
                ContextAttachmentsSection {
                    id: editorFiles
                    objectName: "context-editor-files"
                    width: parent.width
                    parentKind: "context"
                    parentId: root.dialogState ? root.dialogState.savedContextId : ""
                    host: root.dialogState
                }
            }
            Item { Layout.preferredHeight: 8 }
        }

        footer: RowLayout {
            width: parent.width
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "context-cancel"
                flat: true
                text: L10n.t.cancel
                onClicked: if (root.dialogState) root.dialogState.close()
            }
            RoziPrimaryButton {
                objectName: "context-save"
                label: root.dialogState && root.dialogState.isSaving ? "" : L10n.t.save
                hasAction: !!root.dialogState && !root.dialogState.isSaving
                onClicked: root.dialogState.save()
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    visible: !!root.dialogState && root.dialogState.isSaving
                    running: visible
                }
            }
        }
    }
}
