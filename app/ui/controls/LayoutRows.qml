import QtQuick
import QtQuick.Layouts

// The rows of a model that changes at run time, placed in a layout (a ColumnLayout's full width):
// the rows stand in this positioner, out of the layout's own reach. With Qt 6.4 a layout whose
// width changes after rows it held were replaced and freed reads a freed row and crashes, so
// a Repeater of such a model never sits directly in a layout. Each row is as wide as the list
// unless `fillRows` is false.
Column {
    id: root
    property alias model: repeater.model
    property alias delegate: repeater.delegate
    property bool fillRows: true
    readonly property alias count: repeater.count
    function itemAt(index) { return repeater.itemAt(index) }
    Layout.fillWidth: true
    // An empty list takes no place (nor the layout's spacing around it).
    visible: repeater.count > 0

    Repeater {
        id: repeater
        onItemAdded: (index, item) => {
            if (root.fillRows) item.width = Qt.binding(() => root.width)
        }
    }
}
