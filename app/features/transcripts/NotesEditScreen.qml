import QtQuick
import Rozi

// Stands in for the full-screen editor of the detailed notes until its own screen lands: the
// notes read-only; Close ends it with no result, as leaving without saving does.
ReadOnlyTextScreen {
    id: root
    objectName: "notesEditScreen"
    property string meetingMinutes: ""
    property var localId: null
    property string firestoreId: ""
    heading: L10n.t.detailedNotes
    text: meetingMinutes
}
