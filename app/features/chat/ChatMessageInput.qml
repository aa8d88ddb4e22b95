import QtQuick
import QtQuick.Controls
import Rozi

// The chat's multi-line message field: Enter, Control+Enter and Command+Enter send non-blank text;
// Shift+Enter adds a line; nothing is sent while an input method is composing. Inside a
// PhotoPasteRegion the paste shortcut goes to the region first.
ScrollView {
    id: root
    property alias text: field.text
    property alias field: field
    property alias fieldObjectName: field.objectName
    property string placeholderText: L10n.t.howCanIHelp
    property int maxLines: 5
    property int minLines: 1
    property real fontSize: 14
    signal submitted(string text)

    readonly property real lineHeight: fontMetrics.height
    implicitHeight: Math.max(minLines * lineHeight, Math.min(maxLines * lineHeight, field.contentHeight)) + 24
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    FontMetrics { id: fontMetrics; font.pixelSize: root.fontSize }

    TextArea {
        id: field
        objectName: "chatMessageField"
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        placeholderText: root.placeholderText
        // A reader names the field by its hint, which a typed text hides.
        Accessible.name: root.placeholderText
        placeholderTextColor: ComponentTheme.onSurfaceVariant
        color: ComponentTheme.onSurface
        font.pixelSize: root.fontSize
        padding: 12
        background: null
        Keys.onPressed: event => {
            // Inside a photo paste region the paste shortcut may add a clipboard image instead.
            if (event.matches(StandardKey.Paste)) {
                for (let item = root.parent; item; item = item.parent) {
                    if (item.photoPasteRegion === true) {
                        item.keyPressed(event)
                        break
                    }
                }
                if (event.accepted) return
            }
            const action = ChatMessageActions.inputKeyAction(event.key, event.modifiers, field.inputMethodComposing, field.text)
            if (action === 0) return
            event.accepted = true
            if (action === 2) root.submitted(field.text)
        }
    }
}
