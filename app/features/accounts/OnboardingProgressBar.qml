import QtQuick
import QtQuick.Controls
import Rozi

// The onboarding flow's progress: a back control and a bar filled to the current step of all.
Item {
    id: bar
    property int step: 0
    property int stepCount: 7
    property bool showBack: true
    signal back()
    implicitHeight: 48

    ToolButton {
        id: backButton
        objectName: "onboardingBack"
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: L10n.t.back
        flat: true
        onClicked: bar.back()
    }
    Rectangle {
        id: track
        objectName: "onboardingProgress"
        readonly property real fraction: bar.stepCount > 0 ? Math.max(0, Math.min(1, bar.step / bar.stepCount)) : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 112
        anchors.rightMargin: 112
        anchors.verticalCenter: parent.verticalCenter
        height: 4
        radius: 2
        color: Qt.rgba(ComponentTheme.textSecondary.r, ComponentTheme.textSecondary.g, ComponentTheme.textSecondary.b, 0.2)
        Rectangle {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: parent.width * track.fraction
            radius: 2
            color: ComponentTheme.primary
            Behavior on width { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        }
    }
}
