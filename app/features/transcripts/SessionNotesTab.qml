import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// Stands in for the session notes tab until its own view lands: the session's own notes
// (`session_notes`) read-only. It takes the whole set of inputs of the real tab, and its openFiles
// and flush, so that its hosts need no change when it is replaced; the editor, its autosave, the
// timestamp action and the attachments card are left out.
Item {
    id: root
    objectName: "sessionNotesTab"
    property var session: ({})
    property bool liveHere: false
    property bool savingAllowed: true
    property var cloudId: null
    property var ownerId: null
    property bool editable: true
    property bool live: false
    property bool notLiveHere: true
    property bool mobileLayout: false
    property int filesOpenRequests: 0
    // Set by openFiles(): the attachments card would show its file list.
    property bool filesExpanded: false
    readonly property string notes: session && typeof session.session_notes === "string" ? session.session_notes : ""

    // Expands the attachments card's file list.
    function openFiles() { filesExpanded = true }
    // Saves pending notes now; nothing is ever pending without the editor.
    function flush() {}

    onFilesOpenRequestsChanged: if (filesOpenRequests > 0) openFiles()

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        TextEdit {
            id: body
            objectName: "sessionNotesText"
            x: 16
            y: 16
            width: flick.width - 32
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.notes.length > 0 ? root.notes : L10n.t.sessionDetailsNoNotesYet
            font.pixelSize: 15
            color: root.notes.length > 0 ? ComponentTheme.text : ComponentTheme.textSecondary
        }
    }
}
