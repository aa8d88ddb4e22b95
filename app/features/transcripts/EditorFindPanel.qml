import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The find panel of the full-screen editors: the query with its clear button and Find (Enter
// finds again, stepping to the next match), previous and next with the status, and Done. `finder`
// is the editor's C++ model (find, nextMatch, previousMatch, clearFind, closeFind, findStatus,
// canStep).
Rectangle {
    id: root
    objectName: "editorFindPanel"
    property var finder: null
    // Done was pressed: the screen hides the panel.
    signal doneRequested()

    function focusQuery() { query.forceActiveFocus() }
    function reset() { query.text = "" }

    implicitHeight: column.implicitHeight + 16
    color: ComponentTheme.surfaceContainerHighest

    ColumnLayout {
        id: column
        x: 16
        y: 8
        width: parent.width - 32
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: query
                objectName: "editorFindField"
                Layout.fillWidth: true
                placeholderText: L10n.t.findHintText
                selectByMouse: true
                rightPadding: clear.visible ? clear.width + 8 : padding
                onAccepted: if (root.finder) root.finder.find(text)
                MiniIconButton {
                    id: clear
                    objectName: "editorFindClear"
                    visible: query.text.length > 0
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    iconText: "\uE1B2"
                    tooltip: L10n.t.clear
                    onClicked: {
                        query.text = ""
                        if (root.finder) root.finder.clearFind()
                    }
                }
            }
            Button {
                objectName: "editorFindButton"
                highlighted: true
                text: L10n.t.findButtonLabel
                onClicked: if (root.finder) root.finder.find(query.text)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            MiniIconButton {
                objectName: "editorFindPrevious"
                enabled: root.finder ? root.finder.canStep : false
                opacity: enabled ? 1 : 0.38
                iconText: "\uE070"
                tooltip: L10n.t.previousMatchTooltip
                onClicked: root.finder.previousMatch()
            }
            Text {
                objectName: "editorFindStatus"
                text: root.finder ? root.finder.findStatus : L10n.t.noMatchesFound
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
            MiniIconButton {
                objectName: "editorFindNext"
                enabled: root.finder ? root.finder.canStep : false
                opacity: enabled ? 1 : 0.38
                iconText: "\uE06D"
                tooltip: L10n.t.nextMatchTooltip
                onClicked: root.finder.nextMatch()
            }
            Item { Layout.fillWidth: true }
            MiniIconButton {
                objectName: "editorFindDone"
                iconText: "\uE06C"
                tooltip: L10n.t.doneButtonLabel
                onClicked: root.doneRequested()
            }
        }
    }
}
