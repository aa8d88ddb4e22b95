import QtQuick
import Rozi

// One turn of the stored transcript: the speaker and its time (a tap seeks there, as the list's
// keys do) over the selectable text.
Rectangle {
    id: turnItem
    // The transcript view: its model and its colour helper.
    required property Item view
    required property int index
    required property bool hasSpeaker
    required property string label
    required property string time
    required property bool seekable
    required property color speakerColor
    required property string text
    required property string labelHtml
    required property string textHtml
    required property bool playing
    // The transcript list's keys are on this turn: its focus ring shows.
    property bool keyFocused: false
    objectName: "storedTranscriptTurn" + index
    x: 16
    implicitHeight: turnColumn.implicitHeight
    color: playing ? turnItem.view.alpha(speakerColor, ComponentTheme.dark ? 0.2 : 0.1) : "transparent"
    radius: 4
    FocusFrame { objectName: "storedTranscriptTurnFocusRing"; visible: turnItem.keyFocused }
    Column {
        id: turnColumn
        width: parent.width
        spacing: 0
        Row {
            visible: turnItem.hasSpeaker
            spacing: 0
            Text {
                objectName: "storedTranscriptSpeaker"
                text: turnItem.labelHtml.length > 0 ? turnItem.labelHtml : turnItem.label
                textFormat: turnItem.labelHtml.length > 0 ? Text.RichText : Text.PlainText
                font.pixelSize: ComponentTheme.textScale * 16
                font.weight: Font.DemiBold
                font.letterSpacing: 0.2
                color: turnItem.speakerColor
            }
            Text {
                objectName: "storedTranscriptTime"
                visible: turnItem.time.length > 0 && turnItem.labelHtml.length === 0
                text: turnItem.time
                textFormat: Text.PlainText
                font.pixelSize: ComponentTheme.textScale * 16
                color: turnItem.view.alpha(ComponentTheme.onSurface, 0.65)
                TapHandler {
                    enabled: turnItem.seekable
                    onTapped: turnItem.view.model.seekToRow(turnItem.index)
                }
                HoverHandler { cursorShape: turnItem.seekable ? Qt.PointingHandCursor : Qt.IBeamCursor }
            }
        }
        TextEdit {
            objectName: "storedTranscriptTurnText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: turnItem.textHtml.length > 0 ? TextEdit.RichText : TextEdit.PlainText
            text: turnItem.textHtml.length > 0 ? turnItem.textHtml : turnItem.text
            font.pixelSize: ComponentTheme.textScale * 16
            color: ComponentTheme.onSurface
            selectionColor: turnItem.view.alpha(ComponentTheme.primary, 0.3)
            selectedTextColor: ComponentTheme.onSurface
        }
    }
}
