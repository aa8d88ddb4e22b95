import QtQuick
import Rozi

// Fades and slides its content in after a delay, on the App's clock.
Item {
    id: root
    property int delayMs: 0
    property int durationMs: 450
    property real offsetY: 14
    readonly property real progress: fade.opacity
    default property alias content: inner.data
    implicitWidth: inner.childrenRect.width
    implicitHeight: inner.childrenRect.height
    FadeInController {
        id: fade
        delayMs: root.delayMs
        durationMs: root.durationMs
        offsetY: root.offsetY
    }
    Item {
        id: inner
        anchors.fill: parent
        opacity: fade.opacity
        transform: Translate { y: fade.translateY }
    }
}
