import QtQuick
import Rozi

// Stands in for the full-screen recap editor until its own screen lands: the recap read-only;
// Close ends it with no result, as leaving without saving does.
ReadOnlyTextScreen {
    id: root
    objectName: "summaryEditScreen"
    property string recap: ""
    property var localId: null
    property string cloudId: ""
    heading: L10n.t.summary
    text: recap
}
