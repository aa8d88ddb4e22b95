import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// "Test on this device": starts and cancels the device self-test of the selected model, shows the
// running phase with the elapsed time, then the outcome with duration, speed and token counts.
// Removing the card cancels a running test.
ColumnLayout {
    id: root
    objectName: "localAiDeviceTestCard"
    property LocalAiDeviceTestModel model: LocalAiDeviceTestModel {}
    visible: model.shown
    spacing: 8

    readonly property color secondaryColor: ComponentTheme.textSecondary

    Text {
        Layout.fillWidth: true
        text: L10n.t.localAiDeviceTestWarning
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: root.secondaryColor
    }

    RowLayout {
        objectName: "localAiDeviceTestRunning"
        Layout.fillWidth: true
        visible: root.model.running
        spacing: 8
        BusyIndicator {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            running: root.model.running
        }
        Text {
            objectName: "localAiDeviceTestPhase"
            Layout.fillWidth: true
            text: root.model.phaseText
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "localAiDeviceTestCancel"
            visible: root.model.showCancel
            text: L10n.t.cancel
            onClicked: root.model.cancel()
        }
    }

    Button {
        objectName: "localAiDeviceTestButton"
        Layout.fillWidth: true
        visible: !root.model.running
        flat: false
        text: L10n.t.localAiDeviceTestButton
        onClicked: root.model.start()
    }

    Text {
        objectName: "localAiDeviceTestResult"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.model.resultText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: ComponentTheme.text
    }

    Text {
        objectName: "localAiDeviceTestNote"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.model.noteText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: root.secondaryColor
    }

    Text {
        objectName: "localAiDeviceTestElapsed"
        visible: root.model.running
        text: root.model.runningDurationText
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: root.secondaryColor
    }

    Flow {
        objectName: "localAiDeviceTestFigures"
        Layout.fillWidth: true
        visible: root.model.durationText.length > 0 || root.model.speedText.length > 0
        spacing: 12
        Text {
            visible: text.length > 0
            text: root.model.durationText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: root.secondaryColor
        }
        Text {
            visible: text.length > 0
            text: root.model.speedText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: root.secondaryColor
        }
    }

    Text {
        objectName: "localAiDeviceTestCounts"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.model.countsText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: root.secondaryColor
    }
}
