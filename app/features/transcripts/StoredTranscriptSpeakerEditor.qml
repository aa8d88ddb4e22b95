import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// The open speaker chip's editor: the name field with save, "merge into" and "Hear this speaker".
Rectangle {
    id: editorFace
    objectName: "speakerEditor"
    // The transcript view: its model and its chip colours.
    required property Item view
    required property color speakerColor
    // The roster line's width, the room the name field may grow into.
    required property real rosterWidth
    // The name field once made, for refocusing after feedback.
    signal nameFieldReady(Item field)
    readonly property bool busy: editorFace.view.model ? editorFace.view.model.renameBusy : false
    readonly property bool canMerge: editorFace.view.model ? editorFace.view.model.mergeTargets.length > 0 : false
    readonly property bool canPlay: editorFace.view.model ? editorFace.view.model.canPlaySpeaker : false
    readonly property string feedback: editorFace.view.model ? editorFace.view.model.renameFeedback : ""
    implicitWidth: 8 + 13 + nameField.width + 40 * (1 + (canMerge ? 1 : 0) + (canPlay ? 1 : 0))
    implicitHeight: Math.max(28, ComponentTheme.textScale * 11 + 12)
    radius: 6
    color: editorFace.view.chipFill(speakerColor)
    border.width: 1
    border.color: feedback === "invalidName" || feedback === "saveError" ? ComponentTheme.errorRed
                : feedback === "duplicateName" ? ComponentTheme.primary : editorFace.view.alpha(speakerColor, 0.45)
    Keys.onEscapePressed: editorFace.view.model.cancelRename()
    Rectangle {
        x: 8 + 2.5
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: editorFace.speakerColor
    }
    TextMetrics {
        id: nameMetrics
        font.pixelSize: ComponentTheme.textScale * 11
        font.weight: Font.DemiBold
        text: nameField.text.length > 0 ? nameField.text : " "
    }
    TextField {
        id: nameField
        objectName: "speakerNameField"
        x: 8 + 13
        anchors.verticalCenter: parent.verticalCenter
        readonly property real room: editorFace.rosterWidth - 40 * (1 + (editorFace.canMerge ? 1 : 0) + (editorFace.canPlay ? 1 : 0)) - 8 - 13 - 2
        readonly property real upper: Math.min(240, Math.max(72, room))
        width: Math.max(Math.min(120, upper), Math.min(upper, nameMetrics.advanceWidth + 16))
        height: parent.height
        padding: 4
        enabled: !editorFace.busy
        placeholderText: L10n.t.speakerNameFieldLabel
        text: editorFace.view.model ? editorFace.view.model.editingName : ""
        font.pixelSize: ComponentTheme.textScale * 11
        font.weight: Font.DemiBold
        color: editorFace.view.chipText(editorFace.speakerColor)
        selectionColor: editorFace.view.alpha(editorFace.speakerColor, 0.25)
        selectedTextColor: editorFace.view.chipText(editorFace.speakerColor)
        background: Rectangle {
            color: "transparent"
            radius: 6
            border.width: nameField.activeFocus ? 1.5 : 0
            border.color: editorFace.speakerColor
        }
        Component.onCompleted: {
            forceActiveFocus()
            selectAll()
        }
        onTextEdited: editorFace.view.model.setEditingName(text)
        Keys.onReturnPressed: if (!editorFace.busy) editorFace.view.model.submitRename()
        Keys.onEnterPressed: if (!editorFace.busy) editorFace.view.model.submitRename()
        Keys.onEscapePressed: editorFace.view.model.cancelRename()
        onActiveFocusChanged: if (!activeFocus) Qt.callLater(() => {
            if (nameField && !nameField.activeFocus && !mergeMenu.visible && editorFace.view.model && !editorFace.view.model.renameBusy
                    && !editorFace.view.model.listeningToSpeaker) editorFace.view.model.cancelRename()
        })
    }
    Component.onCompleted: editorFace.nameFieldReady(nameField)
    Item {
        objectName: "speakerNameSave"
        anchors.right: parent.right
        width: 40
        height: parent.height
        Rectangle {
            anchors.centerIn: parent
            width: 20
            height: 20
            radius: 5
            color: editorFace.busy ? editorFace.view.alpha(editorFace.speakerColor, 0.12) : editorFace.speakerColor
            Text {
                visible: !editorFace.busy
                anchors.centerIn: parent
                text: "\uE06C"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 13
                color: "white"
            }
            BusyIndicator {
                objectName: "speakerRenameBusy"
                visible: editorFace.busy
                running: visible
                anchors.centerIn: parent
                width: 14
                height: 14
            }
        }
        TapHandler {
            enabled: !editorFace.busy
            onTapped: editorFace.view.model.submitRename()
        }
        ToolTip.visible: saveHover.hovered
        ToolTip.text: L10n.t.save
        HoverHandler { id: saveHover }
    }
    Item {
        objectName: "speakerMergeAction"
        visible: editorFace.canMerge
        anchors.right: parent.right
        anchors.rightMargin: 40
        width: 40
        height: parent.height
        Text {
            anchors.centerIn: parent
            text: "\uE1A4"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: editorFace.view.chipText(editorFace.speakerColor)
        }
        TapHandler {
            enabled: !editorFace.busy
            onTapped: mergeMenu.open()
        }
        ToolTip.visible: mergeHover.hovered
        ToolTip.text: L10n.t.speakerMergeIntoAction
        HoverHandler { id: mergeHover }
        Menu {
            id: mergeMenu
            objectName: "speakerMergeMenu"
            title: L10n.t.speakerMergeIntoAction
            y: parent.height
            onClosed: Qt.callLater(() => { if (nameField) nameField.forceActiveFocus() })
            Repeater {
                model: editorFace.view.model ? editorFace.view.model.mergeTargets : []
                delegate: MenuItem {
                    required property var modelData
                    objectName: "speakerMergeTarget" + modelData.label
                    text: modelData.name
                    onTriggered: editorFace.view.model.mergeInto(modelData.label)
                }
            }
        }
    }
    Item {
        id: playAction
        objectName: "speakerPlayTurns"
        visible: editorFace.canPlay
        anchors.right: parent.right
        anchors.rightMargin: editorFace.canMerge ? 80 : 40
        width: 40
        height: parent.height
        readonly property bool listening: editorFace.view.model ? editorFace.view.model.listeningToSpeaker : false
        Rectangle {
            visible: parent.listening
            anchors.centerIn: parent
            width: 24
            height: 24
            radius: 12
            color: editorFace.view.alpha(editorFace.speakerColor, 0.18)
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 2
                color: editorFace.view.chipText(editorFace.speakerColor)
            }
        }
        Text {
            visible: !parent.listening
            anchors.centerIn: parent
            text: "\uE13C"
            textFormat: Text.PlainText
            font.family: ComponentTheme.iconFontFamily
            font.pixelSize: 16
            color: editorFace.view.chipText(editorFace.speakerColor)
        }
        TapHandler {
            enabled: !editorFace.busy
            onTapped: editorFace.view.model.toggleSpeakerPlayback()
        }
        ToolTip.visible: playHover.hovered
        ToolTip.text: playAction.listening ? L10n.t.speakerPlaybackStop : L10n.t.speakerPlaybackHear
        HoverHandler { id: playHover }
    }
}
