import QtQuick
import Rozi

// A recap or detailed notes as a read-only document sized to its content, laid out by the same
// safe Markdown fill (and style) as the session details screen. Links stay inert: no handler;
// images are never loaded and show as their alt text, or their address.
Item {
    id: root
    property string markdown: ""
    // "recap" shows the recap's display form; "notes" the text as it is.
    property string mode: "notes"
    implicitHeight: edit.height
    TextEdit {
        id: edit
        objectName: "sessionArtifactMarkdownText"
        width: root.width
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        font.pixelSize: 14
        color: ComponentTheme.text
        RichMarkdownFill {
            document: edit.textDocument
            recap: root.mode === "recap"
            imagesAsText: true
            ready: edit.width > 0
            markdown: root.markdown
        }
    }
}
