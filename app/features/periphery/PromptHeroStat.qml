import QtQuick
import Rozi

// The counting statistic of the engagement prompts: a large number that counts up (ease-out
// cubic over 1.3 s, starting 320 ms after it appears) above its caption. With reduced motion the
// full number shows at once.
Column {
    id: root
    objectName: "promptHeroStat"
    property int value: 0
    property string caption
    property bool reduceMotion: false
    property real letterSpacingNumber: -2
    property real letterSpacingCaption: 0.3
    property real progress: reduceMotion ? 1 : 0
    spacing: 4

    Text {
        objectName: "promptHeroStatNumber"
        anchors.horizontalCenter: parent.horizontalCenter
        text: Math.round(root.value * (1 - Math.pow(1 - root.progress, 3)))
        textFormat: Text.PlainText
        font.pixelSize: 76
        font.weight: 800
        font.letterSpacing: root.letterSpacingNumber
        lineHeight: 1
        color: ComponentTheme.primary
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.caption
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: 500
        font.letterSpacing: root.letterSpacingCaption
        color: Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.6)
    }
    NumberAnimation {
        id: counting
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 1300
    }
    Timer {
        interval: 320
        running: !root.reduceMotion
        onTriggered: counting.start()
    }
}
