import QtQuick
import Rozi

// Fades and slides its content in after a delay.
Item {
    id: root
    property int delayMs: 0
    property int durationMs: 450
    property real offsetY: 14
    property real progress: 0
    default property alias content: inner.data
    implicitWidth: inner.childrenRect.width
    implicitHeight: inner.childrenRect.height
    Item {
        id: inner
        anchors.fill: parent
        opacity: root.progress
        transform: Translate { y: root.offsetY * (1 - root.progress) }
    }
    SequentialAnimation {
        running: true
        PauseAnimation { duration: root.delayMs }
        NumberAnimation { target: root; property: "progress"; to: 1; duration: root.durationMs; easing.type: Easing.OutCubic }
    }
}
