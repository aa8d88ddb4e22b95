import QtQuick
import Rozi

// A diagonal highlight that sweeps across its content, once or repeatedly.
Item {
    id: root
    property bool repeat: false
    property color glintColor: ComponentTheme.text
    property real peakAlpha: 0.1
    property int duration: 900
    property real radius: 8
    property real progress: 0
    property bool finished: false
    default property alias content: inner.data
    implicitWidth: inner.childrenRect.width
    implicitHeight: inner.childrenRect.height
    Item { id: inner; anchors.fill: parent }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        enabled: false
        visible: !root.finished
        rotation: 0
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: Math.max(0, Math.min(1, root.progress - 0.15)); color: Qt.rgba(root.glintColor.r, root.glintColor.g, root.glintColor.b, 0) }
            GradientStop { position: Math.max(0, Math.min(1, root.progress)); color: Qt.rgba(root.glintColor.r, root.glintColor.g, root.glintColor.b, root.peakAlpha) }
            GradientStop { position: Math.max(0, Math.min(1, root.progress + 0.15)); color: Qt.rgba(root.glintColor.r, root.glintColor.g, root.glintColor.b, 0) }
        }
    }
    SequentialAnimation {
        running: true
        loops: root.repeat ? Animation.Infinite : 1
        NumberAnimation { target: root; property: "progress"; from: -0.2; to: 1.2; duration: root.repeat ? root.duration / 2 : root.duration; easing.type: Easing.InOutQuad }
        PauseAnimation { duration: root.repeat ? root.duration / 2 : 0 }
        onFinished: if (!root.repeat) root.finished = true
    }
}
