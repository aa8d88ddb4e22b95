import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One model in a picker: radio mark, title, facts, recommendation, details and status, with the
// availability label, the action and the remove action at the end (beside the content when the
// card is at least 480 wide, under it otherwise). `card` is a map of the local model panel's cards.
FocusScope {
    id: root
    objectName: "modelPickerCard"
    property var card: ({})
    // The download status shown as the card's body (a map of the panel's download status).
    property var downloadStatus: ({})
    readonly property bool selected: !!card.selected
    readonly property bool tappable: !!card.tappable
    readonly property bool wide: width >= 480
    readonly property string action: card.action || ""
    readonly property string availabilityLabel: card.availabilityLabel || ""
    readonly property bool extraInUse: selected && availabilityLabel.length > 0 && card.availability !== "inUse"
    readonly property bool hasTrailing: availabilityLabel.length > 0 || action.length > 0 || (card.removeLabel || "").length > 0
    signal tapped()
    signal actionClicked(string action)
    signal removeClicked()

    readonly property color accentColor: ComponentTheme.dark ? "#F4C6A8" : "#E26515"
    readonly property color positiveColor: ComponentTheme.dark ? "#7BD88F" : "#1B5E28"
    readonly property color inUseColor: ComponentTheme.dark ? "#F4C6A8" : "#A8490D"
    function toneColor(tone) {
        switch (tone) {
        case "good": return root.positiveColor
        case "warning": return ComponentTheme.dark ? "#F2C46B" : "#7A4B00"
        case "bad": return ComponentTheme.dark ? "#F2A39C" : "#8C1D18"
        case "download": return ComponentTheme.dark ? "#8AB4F8" : "#1A5FB4"
        case "memory": return ComponentTheme.dark ? "#C9A0F2" : "#6A3FA0"
        case "language": return ComponentTheme.dark ? "#F0A8D0" : "#A3336F"
        default: return Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b, 0.85)
        }
    }
    function toneIcon(tone) {
        switch (tone) {
        case "download": return "\uE0B2"
        case "memory": return "\uE445"
        case "good": return "\uE06C"
        case "warning": case "bad": return "\uE193"
        default: return ""
        }
    }

    implicitHeight: background.implicitHeight
    activeFocusOnTab: tappable
    Accessible.role: Accessible.RadioButton
    Accessible.name: card.title || ""
    Accessible.checked: selected
    Accessible.checkable: true
    Keys.onSpacePressed: if (root.tappable) root.tapped()
    Keys.onReturnPressed: if (root.tappable) root.tapped()

    Rectangle {
        id: background
        anchors.fill: parent
        implicitHeight: content.implicitHeight + 28
        color: {
            const base = root.selected ? (ComponentTheme.dark ? "#3A2A1E" : "#FFF5EE") : ComponentTheme.surface
            return root.activeFocus && root.tappable ? Qt.tint(base, Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b, 0.08)) : base
        }
        Behavior on color { ColorAnimation { duration: 200 } }
        Rectangle {
            visible: root.selected
            width: 3
            height: parent.height
            color: root.accentColor
        }
        TapHandler {
            enabled: root.tappable
            onTapped: root.tapped()
        }
        HoverHandler {
            id: hover
            cursorShape: root.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
        ToolTip.visible: hover.hovered && (root.card.tooltip || "").length > 0
        ToolTip.delay: 600
        ToolTip.text: root.card.tooltip || ""

        GridLayout {
            id: content
            x: root.selected ? 13 : 16
            y: 14
            width: parent.width - x - 16
            columns: root.wide ? 3 : 2
            columnSpacing: 12
            rowSpacing: 8

            // Radio mark, dashed while the model is not downloaded.
            Canvas {
                id: radio
                Layout.alignment: Qt.AlignTop
                implicitWidth: 20
                implicitHeight: 20
                readonly property bool dashed: root.card.availability === "notDownloaded"
                readonly property color markColor: root.selected ? root.accentColor
                    : Qt.rgba(ComponentTheme.text.r, ComponentTheme.text.g, ComponentTheme.text.b,
                              (dashed || !root.tappable) ? 0.45 : 0.6)
                onMarkColorChanged: requestPaint()
                onDashedChanged: requestPaint()
                Connections { target: root; function onSelectedChanged() { radio.requestPaint() } }
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const r = width / 2 - 1
                    ctx.strokeStyle = markColor
                    ctx.fillStyle = markColor
                    ctx.lineWidth = 2
                    if (dashed) {
                        for (let i = 0; i < 12; ++i) {
                            ctx.beginPath()
                            ctx.arc(width / 2, height / 2, r, i * 0.523598775, i * 0.523598775 + 0.28797932625)
                            ctx.stroke()
                        }
                    } else {
                        ctx.beginPath()
                        ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                        ctx.stroke()
                    }
                    if (root.selected) {
                        ctx.beginPath()
                        ctx.arc(width / 2, height / 2, r - 4, 0, 2 * Math.PI)
                        ctx.fill()
                    }
                }
            }

            // The content takes what the mark and the labels leave. Its width must not come from its
            // own rows: the title's Flow and the elided file name change their implicit width with the
            // width they are given, and the grid then laid itself out again inside its own pass until
            // it gave up ("Polish loop detected"), leaving the rows wrapped for an earlier width.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                spacing: 6
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: root.card.title || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: 600
                        color: ComponentTheme.text
                    }
                    Text {
                        visible: text.length > 0
                        text: root.card.subtitle || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: ComponentTheme.textSecondary
                        elide: Text.ElideMiddle
                        width: Math.min(implicitWidth, parent.width)
                    }
                    Rectangle {
                        visible: !!root.card.recommended
                        radius: 10
                        color: ComponentTheme.dark ? "#1E3B25" : "#DFF3E3"
                        implicitWidth: recRow.implicitWidth + 12
                        implicitHeight: recRow.implicitHeight + 4
                        width: implicitWidth
                        height: implicitHeight
                        Row {
                            id: recRow
                            anchors.centerIn: parent
                            spacing: 3
                            Text { text: "\uE176"; font.family: ComponentTheme.iconFontFamily; font.pixelSize: 11; color: root.positiveColor; textFormat: Text.PlainText }
                            Text { text: L10n.t.localAiRecommended; font.pixelSize: 11; color: root.positiveColor; textFormat: Text.PlainText }
                        }
                    }
                }
                Flow {
                    objectName: "modelPickerFacts"
                    Layout.fillWidth: true
                    visible: (root.card.chips || []).length > 0
                    spacing: 10
                    Repeater {
                        model: root.card.chips || []
                        delegate: Row {
                            required property var modelData
                            spacing: 4
                            Text {
                                visible: text.length > 0
                                text: root.toneIcon(modelData.tone)
                                textFormat: Text.PlainText
                                font.family: ComponentTheme.iconFontFamily
                                font.pixelSize: 14
                                color: root.toneColor(modelData.tone)
                            }
                            Text {
                                text: modelData.label
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.weight: (modelData.tone === "good" || modelData.tone === "warning" || modelData.tone === "bad") ? 600 : 400
                                color: (modelData.tone === "download" || modelData.tone === "memory" || modelData.tone === "language")
                                       ? ComponentTheme.text : root.toneColor(modelData.tone)
                            }
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: !!root.card.recommended && text.length > 0
                    text: root.card.recommendedLabel || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: root.positiveColor
                }
                // Why a listed model offers no download.
                Text {
                    objectName: "modelPickerNote"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.card.note || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: ComponentTheme.textSecondary
                }
                ModelScoreBars {
                    Layout.fillWidth: true
                    visible: root.card.qualityLevel !== undefined
                    qualityLevel: root.card.qualityLevel || 1
                    speedLevel: root.card.speedLevel || 1
                }
                Rectangle {
                    objectName: "modelTooTightWarning"
                    Layout.fillWidth: true
                    visible: (root.card.tooTightWarning || "").length > 0
                    radius: 8
                    color: ComponentTheme.dark ? "#3D3018" : "#FFF4DB"
                    implicitHeight: warnText.implicitHeight + 16
                    Text {
                        id: warnText
                        anchors.fill: parent
                        anchors.margins: 8
                        text: root.card.tooTightWarning || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.dark ? "#F2C46B" : "#7A4B00"
                    }
                }
                // The device self-test under the ready selected model.
                Loader {
                    objectName: "modelDeviceTest"
                    Layout.fillWidth: true
                    active: !!root.card.deviceTest
                    // The card's own rule, not item.visible: an item's visible follows its parent's, so
                    // reading it here would keep a once-hidden loader hidden for good.
                    visible: active && item !== null && item.model.shown
                    sourceComponent: LocalAiDeviceTestWidget {}
                }
                ColumnLayout {
                    objectName: "modelDownloadStatus"
                    Layout.fillWidth: true
                    visible: !!root.card.downloading
                    spacing: 4
                    Text {
                        text: root.downloadStatus.text || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.text
                    }
                    ProgressBar {
                        Layout.fillWidth: true
                        indeterminate: !root.downloadStatus.determinate
                        value: root.downloadStatus.progress || 0
                    }
                    Text {
                        objectName: "modelDownloadDetail"
                        visible: text.length > 0
                        text: root.downloadStatus.detail || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: root.downloadStatus.offUntilDone || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: ComponentTheme.textSecondary
                    }
                }
            }

            // Labels, the action and the remove action.
            GridLayout {
                objectName: "modelPickerTrailing"
                visible: root.hasTrailing
                Layout.alignment: root.wide ? (Qt.AlignTop | Qt.AlignRight) : Qt.AlignLeft
                Layout.column: root.wide ? 2 : 1
                Layout.row: root.wide ? 0 : 1
                Layout.maximumWidth: root.wide ? root.width / 2.5 : -1
                // Beside the content the labels keep their own width (at most 40 %), under it the row.
                Layout.fillWidth: !root.wide
                columns: root.wide ? 1 : 4
                rowSpacing: 4
                columnSpacing: 8
                Text {
                    objectName: "model-picker-in-use"
                    Layout.alignment: Qt.AlignRight
                    visible: root.extraInUse
                    text: L10n.t.modelPickerInUse
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: 600
                    color: root.inUseColor
                }
                Row {
                    objectName: "model-picker-availability"
                    Layout.alignment: Qt.AlignRight
                    visible: root.availabilityLabel.length > 0
                    spacing: 4
                    Text {
                        visible: root.card.availability !== "inUse"
                        text: "\uE06C"
                        textFormat: Text.PlainText
                        font.family: ComponentTheme.iconFontFamily
                        font.pixelSize: 13
                        color: root.positiveColor
                    }
                    Text {
                        text: root.availabilityLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: 600
                        color: root.card.availability === "inUse" ? root.inUseColor : root.positiveColor
                    }
                }
                Button {
                    objectName: root.action === "download" ? "local-ai-download-" + (root.card.key || "") : "modelPickerCancel"
                    Layout.alignment: Qt.AlignRight
                    visible: root.action.length > 0
                    enabled: root.card.actionEnabled !== false
                    text: root.action === "download" ? L10n.t.modelPickerActionDownload : L10n.t.cancel
                    onClicked: root.actionClicked(root.action)
                }
                ModelRemoveAction {
                    objectName: root.card.custom ? "local-ai-remove-" + (root.card.key || "") : "local-ai-delete-" + (root.card.key || "")
                    Layout.alignment: Qt.AlignRight
                    visible: (root.card.removeLabel || "").length > 0
                    label: root.card.removeLabel || ""
                    semanticLabel: root.card.removeTooltip || ""
                    onClicked: root.removeClicked()
                }
            }
        }
    }
}
