import QtQuick
import Rozi

// A diagonal highlight that sweeps across its content, once or repeatedly. Nothing but the
// content shows while animations are turned off.
Item {
    id: root
    property bool repeat: false
    property color glintColor: ComponentTheme.text
    property real peakAlpha: 0.1
    property int duration: 900
    property real radius: 8
    property bool animationsEnabled: true
    readonly property bool started: layer.started
    readonly property bool sweeping: layer.showing
    readonly property real progress: layer.progress
    default property alias content: inner.data
    implicitWidth: inner.childrenRect.width
    implicitHeight: inner.childrenRect.height
    Item { id: inner; anchors.fill: parent }
    GlintSweepItem {
        id: layer
        anchors.fill: parent
        enabled: false
        visible: showing
        repeat: root.repeat
        duration: root.duration
        glintColor: root.glintColor
        peakAlpha: root.peakAlpha
        radius: root.radius
        animationsEnabled: root.animationsEnabled
    }
}
