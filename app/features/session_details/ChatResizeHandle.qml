import QtQuick
import Rozi

// The chat pane's resize handle: a 10-pixel strip with a column-resize cursor that shows a 4-pixel
// bar while hovered or dragged. A horizontal drag reports each movement's horizontal delta in
// logical pixels (`dragged`); its end or cancel reports `dragEnded`.
Item {
    id: root
    objectName: "chatResizeHandle"
    signal dragged(real dx)
    signal dragEnded()
    readonly property bool active: hover.hovered || drag.active
    width: 10

    Rectangle {
        anchors.centerIn: parent
        width: 4
        height: Math.min(48, parent.height)
        radius: 2
        color: ComponentTheme.cardBorder
        opacity: root.active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }
    HoverHandler { id: hover; cursorShape: Qt.SplitHCursor }
    DragHandler {
        id: drag
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        property real lastX: 0
        // The movement counts from the press, the part before the drag threshold included.
        onActiveChanged: {
            if (!active) {
                root.dragEnded()
                return
            }
            lastX = centroid.scenePressPosition.x
            const dx = centroid.scenePosition.x - lastX
            lastX = centroid.scenePosition.x
            if (dx !== 0) root.dragged(dx)
        }
        onCentroidChanged: {
            if (!active) return
            const x = centroid.scenePosition.x
            const dx = x - lastX
            lastX = x
            if (dx !== 0) root.dragged(dx)
        }
    }
}
