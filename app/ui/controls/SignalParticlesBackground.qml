import QtQuick
import Rozi

// The animated dot field behind the splash, welcome and onboarding screens. With a run time (ms)
// the field freezes after it; without animations it does not move.
SignalParticlesItem {
    id: root
    property int runTimeMs: 0
    property bool animationsEnabled: true
    property bool stopped: false
    dark: ComponentTheme.dark
    enabled: false
    NumberAnimation on time {
        id: clock
        from: 0
        to: 120
        duration: 120000
        loops: Animation.Infinite
        running: root.animationsEnabled && !root.stopped
    }
    Timer {
        interval: root.runTimeMs
        running: root.runTimeMs > 0
        onTriggered: root.stopped = true
    }
}
