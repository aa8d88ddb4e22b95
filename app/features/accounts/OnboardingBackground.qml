import QtQuick
import Rozi

// The onboarding backdrop: a warm glow and the dot field behind the screen's content. Each step
// name it is given is recorded once as a shown step of the onboarding funnel while `active`;
// with `showThemeToggle` the light/dark toggle sits in the top-right corner.
Item {
    id: root
    property string stepName
    property string flow: "combined"
    property bool showThemeToggle: false
    property bool active: true
    default property alias content: holder.data
    property var recordedSteps: ({})

    function record() {
        if (!active || stepName.length === 0 || recordedSteps[stepName]) return
        recordedSteps[stepName] = true
        Accounts.onboardingStepShown(stepName, flow)
    }
    onActiveChanged: record()
    onStepNameChanged: record()
    Component.onCompleted: record()

    Rectangle {
        anchors.fill: parent
        color: AppFrame.palette.background
    }
    WarmBottomGlow {
        anchors.fill: parent
    }
    SignalParticlesBackground {
        anchors.fill: parent
        opacity: 0.6
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    ThemeToggleButton {
        objectName: "onboardingThemeToggle"
        visible: root.showThemeToggle
        z: 2
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
    }
}
