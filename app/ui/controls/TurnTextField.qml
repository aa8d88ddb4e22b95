import QtQuick
import QtQuick.Controls
import Rozi

// The editable text of one transcript turn. It keeps its own text across rebuilds: a new turn text
// replaces the field's text only when it differs, so the cursor and selection survive.
TextArea {
    id: root
    textFormat: TextEdit.PlainText
    property string turnText
    signal edited(string text)
    placeholderText: L10n.t.editTranscriptHintText
    wrapMode: TextEdit.Wrap
    background: null
    color: ComponentTheme.text
    Component.onCompleted: text = turnText
    onTurnTextChanged: if (text !== turnText) text = turnText
    onTextChanged: if (text !== turnText) root.edited(text)
}
