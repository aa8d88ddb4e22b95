import QtQuick
import Rozi

// The full-screen editor of a session's detailed notes (`meeting_minutes`): ends with the saved
// text, or null when left without saving.
SessionTextEditScreen {
    id: root
    objectName: "notesEditScreen"
    property string meetingMinutes: ""
    property var localId: null
    property string firestoreId: ""
    field: "meeting_minutes"
    heading: L10n.t.editNotesTitle
    hint: L10n.t.editNotesHintText
    initialText: meetingMinutes
    sessionLocalId: localId
    sessionCloudId: firestoreId
    closeButtonName: "notesEditorClose"
}
