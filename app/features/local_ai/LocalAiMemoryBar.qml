import QtQuick
import QtQuick.Layouts
import Rozi

// The memory available for local AI: system use, the selected model and what remains, with the
// model's fit (or the free memory) in the header. Shows nothing without a memory reading.
ColumnLayout {
    id: root
    objectName: "localAiMemoryBar"
    property var bar: ({})
    readonly property bool hasBar: bar && bar.legend !== undefined
    visible: hasBar
    spacing: 6

    function toneColor(tone) {
        switch (tone) {
        case "good": return "#2E9E5B"
        case "warning": return "#E0A030"
        case "bad": return "#D64545"
        default: return ComponentTheme.divider
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        Text { text: "\uE445"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 14; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
        Text {
            Layout.fillWidth: true
            text: L10n.t.localAiMemoryAvailable
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ComponentTheme.text
        }
        Text {
            objectName: "localAiMemoryCardFitLabel"
            text: root.hasBar ? root.bar.headerValue : ""
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: 600
            color: ComponentTheme.text
        }
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: 10
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: "transparent"
            clip: true
            Row {
                anchors.fill: parent
                Rectangle {
                    height: parent.height
                    width: root.hasBar ? parent.width * root.bar.systemWeight / 1000 : 0
                    color: ComponentTheme.dark ? "#5A5A5A" : "#B8B8B8"
                }
                Rectangle {
                    height: parent.height
                    width: root.hasBar ? parent.width * root.bar.modelWeight / 1000 : 0
                    color: ComponentTheme.accent
                }
                Rectangle {
                    height: parent.height
                    width: root.hasBar ? parent.width * root.bar.remainingWeight / 1000 : 0
                    color: root.hasBar ? root.toneColor(root.bar.remainingTone) : "transparent"
                }
            }
        }
    }
    Flow {
        Layout.fillWidth: true
        spacing: 12
        Repeater {
            model: root.hasBar ? root.bar.legend : []
            delegate: Text {
                required property var modelData
                text: modelData
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ComponentTheme.textSecondary
            }
        }
    }
}
