import QtQuick
import Rozi

// The Notes tab of the session details overlay: hosts the session notes tab with the values the
// overlay computes for it (notesTabInputs), and passes on the overlay's requests to open the
// notes' files.
Item {
    id: root
    objectName: "sessionDetailsNotesTab"
    // The overlay's state: a SessionDetailsOverlayScreen (C++), never null while shown.
    required property var overlay
    // The layout the tab is shown in: "narrow", "medium" or "wide" (overlay.layout).
    property string layoutName: overlay ? overlay.layout : "wide"
    readonly property var inputs: overlay ? overlay.notesTabInputs : ({})

    // Saves pending notes now.
    function flush() { notes.flush() }

    SessionNotesTab {
        id: notes
        anchors.fill: parent
        // Read in C++: the whole session map never becomes script values here.
        sessionSource: root.overlay
        liveHere: root.inputs.liveHere === true
        savingAllowed: root.inputs.savingAllowed === true
        cloudId: root.inputs.cloudId ?? null
        ownerId: root.inputs.ownerId ?? null
        editable: root.inputs.editable === true
        live: root.inputs.live === true
        notLiveHere: root.inputs.notLiveHere === true
        mobileLayout: root.inputs.mobileLayout === true
        filesOpenRequests: root.inputs.filesOpenRequests || 0
        onNotesMirrored: notes => { if (root.overlay) root.overlay.mirrorSessionNotes(notes) }
    }

    Connections {
        target: root.overlay
        function onNotesFilesOpenRequested() { notes.openFiles() }
        function onNotesFlushRequested() { notes.flush() }
    }
}
