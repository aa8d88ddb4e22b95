import QtQuick
import Rozi

// The live input level: three rounded bars that rise and fall with the audio manager's level and
// lie flat while no real audio arrives. Without an audio manager an empty square keeps the place.
Item {
    id: root
    objectName: "audioLevelVisualizer"
    property color color: "white"
    property real size: 24
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    AudioLevelMeter { id: meter }

    Item {
        objectName: "audioLevelBars"
        anchors.fill: parent
        visible: meter.present && root.size > 0
        Accessible.role: Accessible.Indicator
        Accessible.name: "Audio input level indicator"
        Repeater {
            model: 3
            delegate: Rectangle {
                required property int index
                objectName: "audioLevelBar_" + index
                x: index * root.size * 0.4
                width: root.size * 0.2
                height: meter.barHeight(index, meter.level, meter.active, root.size)
                y: (root.size - height) / 2
                radius: width / 2
                color: root.color
            }
        }
    }
}
