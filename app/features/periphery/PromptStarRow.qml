import QtQuick
import Rozi

// Five stars that spin in one after another and settle upright (1.5 s); with reduced motion they
// stand filled at once.
Row {
    id: root
    objectName: "promptStarRow"
    property bool reduceMotion: false
    property real progress: reduceMotion ? 1 : 0

    Repeater {
        model: 5
        delegate: Item {
            required property int index
            readonly property real t: Math.max(0, Math.min(1, (root.progress - 0.1 * index) / 0.34))
            readonly property real scaleValue: t < 0.65 ? 1.4 * (1 - Math.pow(1 - t / 0.65, 2))
                                                        : 1.4 - 0.4 * (function(x) { return x < 0.5 ? 2 * x * x : 1 - Math.pow(-2 * x + 2, 2) / 2 })((t - 0.65) / 0.35)
            width: 34
            height: 30
            Text {
                anchors.centerIn: parent
                text: "\uE176"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 30
                color: Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.2)
            }
            Text {
                objectName: "promptStar" + index
                anchors.centerIn: parent
                text: "\uE176"
                textFormat: Text.PlainText
                font.family: ComponentTheme.iconFontFamily
                font.pixelSize: 30
                color: "#FFC107"
                opacity: Math.min(1, 3.3 * parent.t)
                scale: parent.scaleValue
                rotation: -360 * (1 - parent.t)
            }
        }
    }
    NumberAnimation {
        id: spin
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 1500
    }
    Timer {
        interval: 280
        running: !root.reduceMotion
        onTriggered: spin.start()
    }
}
