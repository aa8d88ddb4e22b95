import QtQuick
import Rozi

// The full-screen editor of a session's recap (`recap`): ends with the saved text, or null when
// left without saving.
SessionTextEditScreen {
    id: root
    objectName: "summaryEditScreen"
    property string recap: ""
    property var localId: null
    property string cloudId: ""
    field: "recap"
    heading: L10n.t.editSummaryTitle
    hint: L10n.t.editSummaryHintText
    initialText: recap
    sessionLocalId: localId
    sessionCloudId: cloudId
    closeButtonName: "summary-editor-close"
}
