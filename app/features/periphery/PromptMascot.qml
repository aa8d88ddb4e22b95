import QtQuick
import Qt.labs.lottieqt

// The glasses-and-star mascot: once loaded it loops the stretch from 35/54 to 40/54 of the
// animation, always forwards, one pass taking 10/54 of the animation's duration. `still` holds it
// at 35/54 instead.
Item {
    id: root
    objectName: "promptMascot"
    property bool still: false
    implicitWidth: 120
    implicitHeight: 120

    LottieAnimation {
        id: mascot
        anchors.centerIn: parent
        width: 120
        height: 120
        source: "qrc:/Rozi/assets/images/rozi_glasses_star_loop_lottie.json"
        autoPlay: false
        loops: 1
        readonly property int frames: endFrame - startFrame
        readonly property int loopStart: startFrame + Math.round(frames * 35 / 54)
        property real sourceRate: 0
        onStatusChanged: {
            if (status !== LottieAnimation.Ready) return
            if (sourceRate === 0) sourceRate = frameRate
            if (root.still) {
                gotoAndStop(loopStart)
                return
            }
            pass.interval = Math.max(16, getDuration(false) * 10 / 54)
            // Half the file's speed: the 5/54 stretch then takes 10/54 of the duration.
            frameRate = sourceRate / 2
            gotoAndPlay(loopStart)
            pass.start()
        }
    }
    Timer {
        id: pass
        repeat: true
        onTriggered: mascot.gotoAndPlay(mascot.loopStart)
    }
}
