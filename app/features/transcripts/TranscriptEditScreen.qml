import QtQuick
import Rozi

// Stands in for the full-screen transcript editor until its own screen lands: the transcript
// read-only; Close ends it with no result, as a cancelled edit does.
ReadOnlyTextScreen {
    id: root
    objectName: "transcriptEditScreen"
    property string transcript: ""
    property var localId: null
    property string cloudId: ""
    property string transcriptSegments: ""
    property var speakerMap: null
    heading: L10n.t.transcript
    text: transcript
}
