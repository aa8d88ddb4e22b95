import QtQuick
import QtQuick.Controls
import QtQuick.Particles
import Rozi

// The review request: the mascot, the number of sessions counting up, five stars, and the ask for
// a review on G2. "Yes, of course" bursts confetti (unless motion is reduced) and then answers
// "sure"; "Maybe later" answers "maybeLater". `answered` carries the choice.
Item {
    id: root
    objectName: "ratingPromptDialog"
    property bool ratedInStore: false
    property int sessionCount: 0
    property bool reduceMotion: false
    property bool pressed: false
    signal answered(string answer)
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 48

    function onSure() {
        if (root.pressed) return
        root.pressed = true
        if (root.reduceMotion) {
            root.answered("sure")
            return
        }
        confetti.burst(80)
        closing.start()
    }

    Timer {
        id: closing
        interval: 700
        onTriggered: root.answered("sure")
    }

    Column {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 0
        PromptMascot {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item { width: 1; height: root.sessionCount > 0 ? 4 : 0 }
        PromptHeroStat {
            visible: root.sessionCount > 0
            anchors.horizontalCenter: parent.horizontalCenter
            value: root.sessionCount
            caption: L10n.m.get("ratingPromptStatCaption", [root.sessionCount])
            reduceMotion: root.reduceMotion
        }
        Item { width: 1; height: 12 }
        PromptStarRow {
            anchors.horizontalCenter: parent.horizontalCenter
            reduceMotion: root.reduceMotion
        }
        Item { width: 1; height: 20 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: L10n.t.ratingPromptTitle
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: 600
            color: ComponentTheme.onSurface
        }
        Item { width: 1; height: 14 }
        Text {
            objectName: "ratingPromptBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.5
            text: root.ratedInStore ? L10n.t.ratingPromptBodyG2AfterStore : L10n.t.ratingPromptBodyG2
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: Qt.rgba(ComponentTheme.onSurface.r, ComponentTheme.onSurface.g, ComponentTheme.onSurface.b, 0.72)
        }
        Item { width: 1; height: 28 }
        Item {
            width: parent.width
            height: sureButton.implicitHeight
            RoziPrimaryButton {
                id: sureButton
                objectName: "ratingPromptSure"
                width: parent.width
                label: L10n.t.ratingPromptOpenStore
                onClicked: root.onSure()
            }
            // One burst of 80 stars over the button; clicks pass through.
            ParticleSystem {
                id: particles
                anchors.fill: parent
                Emitter {
                    id: confetti
                    objectName: "ratingPromptConfetti"
                    anchors.centerIn: parent
                    width: 1
                    height: 1
                    enabled: false
                    lifeSpan: 1400
                    size: 14
                    sizeVariation: 6
                    velocity: AngleDirection { angleVariation: 360; magnitude: 220; magnitudeVariation: 120 }
                    acceleration: PointDirection { y: 180 }
                }
                ItemParticle {
                    delegate: Text {
                        text: "\uE176"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 14
                        color: ["#FFC107", "#FFD54F", "#E26515", "#EB8B4F", "#FFFFFF"][Math.floor(Math.random() * 5)]
                    }
                }
            }
        }
        Item { width: 1; height: 8 }
        Button {
            objectName: "ratingPromptMaybeLater"
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
            text: L10n.t.ratingPromptMaybeLater
            font.pixelSize: 13
            onClicked: root.answered("maybeLater")
        }
    }
}
