import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rozi

// One speech option of the picker: title, chips, description, scores, availability and the
// download or transfer state. Tapping chooses an installed option; Download fetches one.
Rectangle {
    id: root
    property var option: ({})
    signal chosen(string id)
    signal cancelRequested(string id)
    objectName: "speech-option-" + (option.id || "")
    // A tap chooses an installed model or a cloud service with a stored key; anything else goes
    // through the action button.
    readonly property bool tappable: option.tappable === true
    radius: 10
    color: ComponentTheme.dark ? "#242424" : "#FAFAFA"
    border.width: option.selected ? 2 : 1
    border.color: option.selected ? ComponentTheme.accent : (ComponentTheme.dark ? "#3A3A3A" : "#E4E4E4")
    implicitHeight: body.implicitHeight + 28
    Accessible.role: Accessible.RadioButton
    Accessible.name: option.title || ""
    Accessible.checked: option.selected === true

    MouseArea {
        anchors.fill: parent
        enabled: root.tappable
        cursorShape: root.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.chosen(root.option.id)
    }

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                width: 16; height: 16; radius: 8
                color: "transparent"
                border.width: 2
                border.color: root.option.selected ? ComponentTheme.accent : ComponentTheme.textSecondary
                opacity: root.option.installed ? 1 : 0.5
                Rectangle {
                    anchors.centerIn: parent
                    width: 8; height: 8; radius: 4
                    visible: root.option.selected === true
                    color: ComponentTheme.accent
                }
            }
            Text {
                Layout.fillWidth: true
                text: root.option.title || ""
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: 600
                color: ComponentTheme.text
                elide: Text.ElideRight
            }
            Text {
                visible: text.length > 0
                text: root.option.recommended ? L10n.t.localAiRecommended : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: 600
                color: ComponentTheme.accentText
            }
            Text {
                visible: text.length > 0
                text: root.option.availability || ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ComponentTheme.textSecondary
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            visible: chipRepeater.count > 0
            Repeater {
                id: chipRepeater
                model: [root.option.languageChip, root.option.sizeChip].filter(c => c && c.length > 0)
                delegate: Rectangle {
                    required property string modelData
                    objectName: modelData.indexOf("download") >= 0 ? "speech-option-size-" + (root.option.id || "") : ""
                    radius: 10
                    height: 22
                    width: chipText.implicitWidth + 16
                    color: ComponentTheme.dark ? "#333333" : "#EFEFEF"
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: parent.modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ComponentTheme.text
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.option.description || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: ComponentTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            visible: root.option.recommended === true
            text: "Best match for your meeting language"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ComponentTheme.textSecondary
        }
        Row {
            visible: (root.option.accuracy || 0) > 0
            spacing: 16
            Repeater {
                model: [{ label: "Accuracy", score: root.option.accuracy || 0 }, { label: "Speed", score: root.option.speed || 0 }]
                delegate: Row {
                    required property var modelData
                    spacing: 6
                    Text { text: modelData.label; font.pixelSize: 12; color: ComponentTheme.textSecondary; textFormat: Text.PlainText }
                    Row {
                        spacing: 2
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.name: modelData.score + " of 5"
                        Repeater {
                            model: 5
                            delegate: Rectangle {
                                required property int index
                                width: 10; height: 4; radius: 2
                                color: index < parent.parent.modelData.score ? ComponentTheme.accent : (ComponentTheme.dark ? "#444444" : "#DDDDDD")
                            }
                        }
                    }
                }
            }
        }
        BusyIndicator {
            objectName: "speech-option-checking-" + (root.option.id || "")
            visible: root.option.statusKind === "checking"
            running: visible
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.option.status || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: root.option.statusKind === "error" ? ComponentTheme.errorRed : ComponentTheme.textSecondary
        }
        ProgressBar {
            Layout.fillWidth: true
            visible: root.option.showProgress === true
            from: 0; to: 1
            value: root.option.progress >= 0 ? root.option.progress : 0
            indeterminate: !(root.option.progress >= 0)
        }
        Button {
            objectName: "speech-option-action-" + (root.option.id || "")
            visible: (root.option.action || "").length > 0
            // Cancel stays available while the option is busy; the other actions wait.
            enabled: root.option.actionKind === "cancel" || !root.option.busy
            flat: root.option.actionKind === "cancel" || root.option.action === "Retry"
            text: root.option.action || ""
            Accessible.name: text + ": " + (root.option.title || "")
            onClicked: root.option.actionKind === "cancel" ? root.cancelRequested(root.option.id) : root.chosen(root.option.id)
        }
    }
}
