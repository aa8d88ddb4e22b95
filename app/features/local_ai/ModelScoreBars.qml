import QtQuick
import QtQuick.Layouts
import Rozi

// Two five-step bars: quality (accent) and speed (teal), each announced as "<label>: n of 5".
ColumnLayout {
    id: root
    objectName: "modelScoreBars"
    property int qualityLevel: 1
    property int speedLevel: 1
    property string qualityLabel: L10n.t.localAiIntelligence
    readonly property color accentColor: ComponentTheme.dark ? "#F4C6A8" : "#E26515"
    readonly property color speedColor: ComponentTheme.dark ? "#7FD3D3" : "#1E8A8A"
    readonly property real labelWidth: Math.max(76, Math.ceil(Math.max(qualityMetrics.advanceWidth, speedMetrics.advanceWidth)))
    readonly property bool compact: width > 0 && width < 8 + labelWidth + 82
    spacing: compact ? 10 : 6

    TextMetrics { id: qualityMetrics; font.pixelSize: 12; text: root.qualityLabel }
    TextMetrics { id: speedMetrics; font.pixelSize: 12; text: L10n.t.localAiSpeed }

    Repeater {
        model: [{ label: root.qualityLabel, level: root.qualityLevel, color: root.accentColor },
                { label: L10n.t.localAiSpeed, level: root.speedLevel, color: root.speedColor }]
        delegate: GridLayout {
            id: row
            required property var modelData
            columns: root.compact ? 1 : 2
            columnSpacing: 8
            rowSpacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.label + ": " + L10n.m.get("modelScoreBarsValue", [modelData.level])
            Text {
                Layout.preferredWidth: root.compact ? -1 : root.labelWidth
                text: row.modelData.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
                Accessible.ignored: true
            }
            Row {
                spacing: 3
                Accessible.ignored: true
                Repeater {
                    model: 5
                    delegate: Rectangle {
                        required property int index
                        width: 14; height: 6; radius: 3
                        color: index < row.modelData.level ? row.modelData.color : ComponentTheme.divider
                    }
                }
            }
        }
    }
}
